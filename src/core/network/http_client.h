#pragma once

#include "core/network/http_error.h"
#include "core/network/http_types.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace kav {

class HttpCall;

// The one HTTP client of the system, over Qt Network. Each owner keeps its own
// client for its lifetime. Failures are HttpStatusError (a reply with an error
// status and its body) or HttpNoReplyError (no usable reply). Only HTTPS
// addresses are accepted, and plain HTTP for loopback hosts.
//
// A body counts only when it arrived whole (its last chunk, its announced length,
// or, with neither, the close that ends it); one cut short fails as no reply.
// Replies are asked for uncompressed (see HttpCall::start).
//
// Time-outs: connect runs until the connection is up (TLS included); send until
// the request is written, restarted by every chunk sent; receive from then on,
// restarted by every chunk received; total over the whole request, whatever
// trickles. 0 or none means no limit.
class HttpClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty: every request names its whole address.
        QString baseUrl;
        std::optional<int> connectTimeoutMs;
        std::optional<int> sendTimeoutMs;
        std::optional<int> receiveTimeoutMs;
        // Limit of a body held in memory; none: kDefaultMaxBodyBytes.
        std::optional<qint64> maxBodyBytes;
        // An overall limit on each request, and the message of its failure; a
        // request's own replace them.
        std::optional<int> totalTimeoutMs;
        QString totalTimeoutMessage;
    };

    // Well above a pulled page or a student photo, far below what would hurt.
    static constexpr qint64 kDefaultMaxBodyBytes = qint64(32) * 1024 * 1024;
    // Redirects followed for one request; one more fails it as a redirect loop.
    static constexpr int kMaxRedirects = 10;

    // Throws InsecureAddressError for a refused base address.
    explicit HttpClient(Options options = {}, QObject *parent = nullptr);
    ~HttpClient() override;

    const Options &options() const { return m_options; }

    // The reply held in memory. Non-2xx statuses fail with HttpStatusError.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // A 2xx body is streamed into filePath (created or truncated) and the returned
    // response has no body; an error status keeps its body in the HttpStatusError.
    // A failed download removes the file it wrote.
    QCoro::Task<HttpResponse> download(HttpRequest request, QString filePath);

    // Cancels every request in flight; later requests fail at once.
    void close();
    bool isClosed() const { return m_closed; }

    // The address a request goes to (query included). Throws InsecureAddressError.
    QUrl resolve(const HttpRequest &request) const;
    // HTTPS, or HTTP to localhost / a loopback address.
    static bool isAllowedAddress(const QUrl &url);
    // A size as the client's messages give it ("32,0 MB").
    static QString byteSizeText(qint64 bytes);

private:
    friend class HttpCall;
    QCoro::Task<HttpResponse> start(HttpRequest request, QString filePath);
    void forget(HttpCall *call);

    Options m_options;
    QNetworkAccessManager *m_manager = nullptr;
    QSet<HttpCall *> m_calls;
    bool m_closed = false;
};

} // namespace kav
