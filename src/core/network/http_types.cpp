/*
 * Holds the plain values that go into and come out of an HTTP request, and the token that cancels
 * one. The factories fill a request, and the chained setters add to it and return the same object.
 * The token keeps its subscribers by id and runs them at most once, on the first cancel.
 */
#include "core/network/http_types.h"

#include "core/support/errors.h"

namespace kav {

void CancelToken::cancel(const QString &reason)
{
    if (m_cancelled)
        return;
    // The flag and the reason are set before any callback runs, so a callback can read both, and
    // one that calls cancel() again returns at once with the first reason kept.
    m_cancelled = true;
    m_reason = reason;
    // A callback may unsubscribe others; take them all first.
    auto callbacks = std::move(m_callbacks);
    // A moved-from map has no promised content, so it is emptied explicitly. An unsubscribe() made
    // during the walk then finds nothing, and the callback it names still runs.
    m_callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}

int CancelToken::subscribe(std::function<void()> callback)
{
    // Ids start at 1 and are not reused, so a late unsubscribe() cannot remove someone else's
    // callback. A callback added after cancel() is stored but not called.
    int id = ++m_nextId;
    m_callbacks.emplace(id, std::move(callback));
    return id;
}

void CancelToken::unsubscribe(int id)
{
    m_callbacks.erase(id);
}

MultipartField MultipartField::text(QByteArray name, const QString &value)
{
    MultipartField f;
    f.name = std::move(name);
    f.value = value.toUtf8();
    return f;
}

MultipartField MultipartField::file(QByteArray name, QString filePath, QString fileName, QByteArray contentType)
{
    MultipartField f;
    f.name = std::move(name);
    f.filePath = std::move(filePath);
    f.fileName = std::move(fileName);
    f.contentType = std::move(contentType);
    return f;
}

HttpRequest HttpRequest::get(QString url)
{
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

HttpRequest HttpRequest::del(QString url)
{
    HttpRequest r;
    r.method = "DELETE";
    r.url = std::move(url);
    return r;
}

HttpRequest HttpRequest::postJson(QString url, const Json &body)
{
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = QByteArray::fromStdString(body.dump());
    r.headers.append(
        qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")));
    return r;
}

HttpRequest HttpRequest::putJson(QString url, const Json &body)
{
    HttpRequest r = postJson(std::move(url), body);
    r.method = "PUT";
    return r;
}

HttpRequest &HttpRequest::header(QByteArray name, QByteArray value)
{
    // Appends without replacing: a name set twice stays in the list twice, and
    // HttpResponse::header() would find the first of such a pair.
    headers.append(qMakePair(std::move(name), std::move(value)));
    return *this;
}

HttpRequest &HttpRequest::bearer(const QString &token)
{
    return header("Authorization", "Bearer " + token.toUtf8());
}

HttpRequest &HttpRequest::param(QString name, QString value)
{
    query.append({std::move(name), std::move(value)});
    return *this;
}

std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

Json HttpResponse::json() const
{
    if (body.trimmed().isEmpty())
        return Json();
    try {
        return parseOutsideJson(std::string_view(body.constData(), std::size_t(body.size())));
    } catch (const Json::exception &e) {
        throw FormatError(QStringLiteral("Sunucu yanıtı okunamadı: ") + QString::fromUtf8(e.what()));
    } catch (const JsonTooDeepError &e) {
        throw FormatError(QStringLiteral("Sunucu yanıtı okunamadı: ") + e.message());
    }
}

} // namespace kav
