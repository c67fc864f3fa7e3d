/*
 * Turns a failed HTTP exchange into exceptions that carry the request's method and address. For an
 * error status the reply body is parsed once to build the message, then again on each later call
 * for the JSON or its detail, because only the raw bytes are kept. A body that does not parse
 * costs the detail, not the error itself.
 */
#include "core/network/http_error.h"

namespace kav {

HttpError::HttpError(QString message, QByteArray method, QUrl url)
    : AppError(std::move(message))
    , m_method(std::move(method))
    , m_url(std::move(url))
{}

namespace {

// This runs while another error is being built, so both kinds of parse failure end as none instead
// of replacing that error.
std::optional<Json> parseJson(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return std::nullopt;
    try {
        return parseOutsideJson(std::string_view(body.constData(), std::size_t(body.size())));
    } catch (const Json::exception &) {
        return std::nullopt;
    } catch (const JsonTooDeepError &) {
        return std::nullopt;
    }
}

std::optional<QString> detailOf(const QByteArray &body)
{
    auto json = parseJson(body);
    if (!json || !json->is_object())
        return std::nullopt;
    auto it = json->find("detail");
    if (it == json->end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QString statusMessage(int status, const QByteArray &body)
{
    QString text = QStringLiteral("Sunucu hatası (HTTP %1)").arg(status);
    // Status 404 with the body {"detail":"Yok"} gives "Sunucu hatası (HTTP 404): Yok". The detail
    // is appended, not passed to arg(), so a % in it stays as it is.
    if (auto detail = detailOf(body))
        text += QStringLiteral(": ") + *detail;
    return text;
}

} // namespace

// The base class is initialised before the members, so statusMessage() still sees the whole body
// before it is moved into m_body.
HttpStatusError::HttpStatusError(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers,
                                 QByteArray method, QUrl url)
    : HttpError(statusMessage(status, body), std::move(method), std::move(url))
    , m_status(status)
    , m_body(std::move(body))
    , m_headers(std::move(headers))
{}

std::optional<Json> HttpStatusError::jsonBody() const
{
    return parseJson(m_body);
}

std::optional<QString> HttpStatusError::detail() const
{
    return detailOf(m_body);
}

HttpNoReplyError::HttpNoReplyError(Reason reason, QString message, QByteArray method, QUrl url)
    : HttpError(std::move(message), std::move(method), std::move(url))
    , m_reason(reason)
{}

bool HttpNoReplyError::isTimeout() const noexcept
{
    return m_reason == Reason::ConnectTimeout || m_reason == Reason::SendTimeout ||
           m_reason == Reason::ReceiveTimeout || m_reason == Reason::TotalTimeout;
}

InsecureAddressError::InsecureAddressError(const QUrl &url)
    : ArgumentError(QStringLiteral("Güvenli olmayan adres reddedildi (HTTPS gerekir): %1")
                        .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)))
{}

} // namespace kav
