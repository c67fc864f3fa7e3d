#pragma once

#include "core/support/errors.h"
#include "core/support/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <optional>

namespace kav {

// Any failure of an HTTP request. Callers tell the two kinds apart: a reply that
// came back with an error status, and no usable reply at all.
class HttpError : public AppError {
public:
    HttpError(QString message, QByteArray method, QUrl url);
    const QByteArray &method() const noexcept { return m_method; }
    const QUrl &url() const noexcept { return m_url; }

private:
    QByteArray m_method;
    QUrl m_url;
};

// The server answered with a status outside 200..299.
class HttpStatusError : public HttpError {
public:
    HttpStatusError(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers, QByteArray method,
                    QUrl url);
    int status() const noexcept { return m_status; }
    const QByteArray &body() const noexcept { return m_body; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const noexcept { return m_headers; }
    // The body as JSON; none when it is empty or not JSON.
    std::optional<Json> jsonBody() const;
    // Text form of `detail` when the body is a JSON object with a non-null `detail`:
    // a string as it is, any other value as compact JSON.
    std::optional<QString> detail() const;

private:
    int m_status;
    QByteArray m_body;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

// No usable reply: refused or dropped connection, unknown host, TLS failure,
// malformed reply, one of the time-outs, a refused redirect or a redirect loop, a body above its
// limit, or cancellation.
class HttpNoReplyError : public HttpError {
public:
    enum class Reason {
        Connection,
        HostNotFound,
        ConnectTimeout,
        SendTimeout,
        ReceiveTimeout,
        TotalTimeout,
        Cancelled,
        // A redirect to another origin of a request that carries credentials.
        Redirect,
        // More redirects than the client follows (a loop, as a rule).
        TooManyRedirects,
        // A body above the request's size limit.
        TooLarge,
        Other,
    };
    HttpNoReplyError(Reason reason, QString message, QByteArray method, QUrl url);
    Reason reason() const noexcept { return m_reason; }
    bool isTimeout() const noexcept;

private:
    Reason m_reason;
};

// A plain-HTTP address whose host is not a loopback address; refused before connecting.
class InsecureAddressError : public ArgumentError {
public:
    explicit InsecureAddressError(const QUrl &url);
};

} // namespace kav
