/*
 * Manages personnel over the back-end's admin users endpoint and hands the resulting list to a
 * callback given at construction. Save, delete and restore each get a token, send their request
 * and then have refresh fetch the whole list, so local data comes from the server's reply and not
 * from the edit itself. The operations are coroutines that hold a QPointer to the repository and
 * test it after a wait, before touching members again.
 */
#include "core/management/personnel_repository.h"

#include "build_settings.h"
#include "core/auth/auth_repository.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"

#include <QPointer>
#include <QUrl>

namespace kav {

namespace {

Json nullableJson(const QString &text)
{
    const auto value = nullableText(text);
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json textArray(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(text.toStdString());
    return array;
}

// A failed request shows the server's `detail`, else the operation's sentence.
StateError requestFailure(const HttpError &error, const QString &fallback)
{
    if (auto status = dynamic_cast<const HttpStatusError *>(&error))
        if (auto detail = status->detail())
            return StateError(*detail);
    return StateError(fallback);
}

// Called after a co_await and before the next member access: the repository may be destroyed while
// a coroutine waits, and the throw ends the operation there.
void requireAlive(const QPointer<PersonnelRepository> &self)
{
    if (!self)
        throw StateError(QStringLiteral("Personel işlemi yarıda kaldı."));
}

// The back-end's list with the keys the user ticked added and those cleared removed, in
// its order; a key the back-end dropped meanwhile comes back only when ticked anew.
QStringList rebased(const QStringList &server, const QStringList &opened, const QStringList &edited)
{
    // With server a, b, d, opened a, b, c and edited a, c, e, the result is a, d, e: b was
    // cleared, d is new on the server, and c was dropped there and not ticked anew.
    QStringList out;
    for (const QString &key : server)
        if ((edited.contains(key) || !opened.contains(key)) && !out.contains(key))
            out << key;
    for (const QString &key : edited)
        if (!opened.contains(key) && !out.contains(key))
            out << key;
    return out;
}

// None for a missing key, a non-array or a non-string item, so a partly readable list is never
// taken for the whole.
std::optional<QStringList> textList(const Json &user, const char *key)
{
    const auto it = user.find(key);
    if (it == user.end() || !it->is_array())
        return std::nullopt;
    QStringList out;
    for (const Json &item : *it) {
        if (!item.is_string())
            return std::nullopt;
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

const QString kListFailed = QStringLiteral("Personel listesi alınamadı.");
const QString kSaveFailed = QStringLiteral("Personel kaydedilemedi.");
const QString kDeleteFailed = QStringLiteral("Personel silinemedi.");

} // namespace

Json PersonnelInput::toJson() const
{
    Json body = Json::object();
    body["full_name"] = fullName.trimmed().toStdString();
    body["email"] = email.trimmed().toLower().toStdString();
    body["title"] = nullableJson(title);
    body["tc"] = nullableJson(tc);
    body["phone"] = nullableJson(phone);
    // An empty password goes out as null; a given one is sent untrimmed, unlike the name and
    // email.
    body["password"] = password.isEmpty() ? Json(nullptr) : Json(password.toStdString());
    body["branch_ids"] = textArray(branchIds);
    body["permissions"] = textArray(permissions);
    body["is_active"] = isActive;
    return body;
}

PersonnelRepository::PersonnelRepository(ReplacePersonnel replacePersonnel, QObject *parent)
    : PersonnelRepository(std::move(replacePersonnel), Options(), parent)
{}

PersonnelRepository::PersonnelRepository(ReplacePersonnel replacePersonnel, Options options, QObject *parent)
    : QObject(parent)
    , m_replacePersonnel(std::move(replacePersonnel))
    , m_options(std::move(options))
    , m_client(new HttpClient({}, this))
{
    // Refused here, so refresh can call it unchecked.
    if (!m_replacePersonnel)
        throw ArgumentError(QStringLiteral("Personel listesinin yazılacağı yer eksik."));
    if (m_options.baseUrl.isEmpty())
        m_options.baseUrl = QString::fromLatin1(build::apiBaseUrl);
    if (!m_options.readToken)
        m_options.readToken = [] { return AuthRepository::readToken(); };
}

PersonnelRepository::~PersonnelRepository() = default;

QString PersonnelRepository::usersUrl(const QString &suffix) const
{
    QString base = m_options.baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/api/v1/admin/users") + suffix;
}

// Touches no member after its wait, so callers do the alive check.
QCoro::Task<QString> PersonnelRepository::requireToken()
{
    const std::optional<QString> token = co_await m_options.readToken();
    if (!token || token->isEmpty())
        throw StateError(QStringLiteral("Personel yönetimi için çevrimiçi oturum gereklidir."));
    co_return *token;
}

// The strings come by value because the coroutine keeps them across its wait; `failure` lets each
// caller word the error for its own operation.
QCoro::Task<Json> PersonnelRepository::fetchList(QString token, QString failure)
{
    HttpResponse response;
    try {
        response = co_await m_client->send(HttpRequest::get(usersUrl()).bearer(token));
    } catch (const HttpError &e) {
        throw requestFailure(e, failure);
    }
    Json list = response.json();
    // An empty array passes; anything but an array of objects throws before the stored list can be
    // replaced.
    if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const Json &item) { return item.is_object(); }))
        throw FormatError(QStringLiteral("Personel listesi okunamadı."));
    co_return list;
}

// Needs both id and openedWith set. Replaces the edit's two lists with the rebased ones; if no
// listed user has the id, the edit's own lists stand.
void PersonnelRepository::applyToServerRights(PersonnelInput &user, const Json &list)
{
    const std::string id = user.id->toStdString();
    for (const Json &listed : list) {
        const auto listedId = listed.find("id");
        if (listedId == listed.end() || *listedId != id)
            continue;
        const auto branches = textList(listed, "branch_ids");
        const auto permissions = textList(listed, "permissions");
        // Going on with an unreadable list could strip rights, as the save sends whole lists.
        if (!branches || !permissions)
            throw FormatError(QStringLiteral("Personel listesi okunamadı."));
        user.branchIds = rebased(*branches, user.openedWith->branchIds, user.branchIds);
        user.permissions = rebased(*permissions, user.openedWith->permissions, user.permissions);
        return;
    }
}

// The token is read anew even when another operation calls this, and the callback runs last, with
// no member used after it.
QCoro::Task<> PersonnelRepository::refresh()
{
    QPointer<PersonnelRepository> self(this);
    const QString token = co_await requireToken();
    requireAlive(self);
    Json list = co_await fetchList(token, kListFailed);
    requireAlive(self);
    co_await m_replacePersonnel(std::move(list));
}

QCoro::Task<> PersonnelRepository::save(PersonnelInput user)
{
    QPointer<PersonnelRepository> self(this);
    const QString token = co_await requireToken();
    requireAlive(self);
    // An edit sends whole lists: made from the back-end's own, a rename keeps every right.
    if (user.id && user.openedWith) {
        const Json list = co_await fetchList(token, kSaveFailed);
        requireAlive(self);
        applyToServerRights(user, list);
    }
    const Json body = user.toJson();
    // An id makes it an update by PUT, none a creation by POST. Encoding keeps the id one path
    // segment: "a/b" becomes "a%2Fb".
    HttpRequest request =
        user.id ? HttpRequest::putJson(
                      usersUrl(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(*user.id))), body)
                : HttpRequest::postJson(usersUrl(), body);
    try {
        co_await m_client->send(request.bearer(token));
    } catch (const HttpError &e) {
        throw requestFailure(e, kSaveFailed);
    }
    requireAlive(self);
    // The server has taken the write by now, so an AppError from refresh is turned into
    // PersonnelRefreshError, which callers can tell from a failed save.
    std::optional<QString> refreshFailure;
    try {
        co_await refresh();
    } catch (const AppError &e) {
        refreshFailure = e.message();
    }
    if (refreshFailure)
        throw PersonnelRefreshError(*refreshFailure);
}

// An error from the closing refresh passes through as it is, after the deletion has been accepted.
QCoro::Task<> PersonnelRepository::deleteUser(QString userId)
{
    QPointer<PersonnelRepository> self(this);
    const QString token = co_await requireToken();
    requireAlive(self);
    HttpRequest request =
        HttpRequest::del(usersUrl(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(userId))));
    try {
        co_await m_client->send(request.bearer(token));
    } catch (const HttpError &e) {
        throw requestFailure(e, kDeleteFailed);
    }
    requireAlive(self);
    co_await refresh();
}

// An HttpError from the POST reaches the caller as thrown, with no fallback sentence put in its
// place.
QCoro::Task<> PersonnelRepository::restore(QString userId)
{
    QPointer<PersonnelRepository> self(this);
    const QString token = co_await requireToken();
    requireAlive(self);
    HttpRequest request;
    request.method = "POST";
    request.url =
        usersUrl(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(userId)) + QStringLiteral("/restore"));
    // No body, but its length said: a server would otherwise wait for one.
    request.header("Content-Length", "0");
    co_await m_client->send(request.bearer(token));
    requireAlive(self);
    co_await refresh();
}

} // namespace kav
