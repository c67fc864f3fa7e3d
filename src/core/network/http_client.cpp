#include "core/network/http_client.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <coroutine>
#include <utility>

namespace kav {

namespace {

constexpr qint64 kCappedReadBufferBytes = 256 * 1024;

struct CallState {
    bool done = false;
    HttpResponse response;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
};

// Resumes the awaiting coroutine from the event loop, never from inside a
// reply's signal: the coroutine may well destroy the client when it goes on.
struct CallAwaiter {
    std::shared_ptr<CallState> state;
    explicit CallAwaiter(std::shared_ptr<CallState> s)
        : state(std::move(s))
    {}
    CallAwaiter(const CallAwaiter &) = delete;
    CallAwaiter &operator=(const CallAwaiter &) = delete;
    ~CallAwaiter()
    {
        if (state)
            state->waiter = nullptr;
    }
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

bool isReplyLevelError(QNetworkReply::NetworkError e)
{
    // Codes 1-99 are failures of the connection itself (refused, closed, time-out,
    // cancel, TLS). Every other code comes with an HTTP status the server sent:
    // Qt maps 400 to a protocol error and 407 to a proxy error, not only to the
    // content (4xx) and server (5xx) ranges.
    const int code = int(e);
    return code == 0 || code >= 100;
}

int limitOf(const std::optional<int> &requestValue, const std::optional<int> &clientValue)
{
    if (requestValue)
        return *requestValue;
    return clientValue.value_or(0);
}

QByteArray quotedParam(const QString &text)
{
    QByteArray b = text.toUtf8();
    b.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return '"' + b + '"';
}

} // namespace

// One request in flight: its reply, its phase timers and its completion.
class HttpCall : public QObject {
public:
    enum class Phase { Connecting, Sending, Receiving };

    HttpCall(HttpClient *client, HttpRequest request, QUrl url, QString filePath, std::shared_ptr<CallState> state)
        : QObject(client)
        , m_client(client)
        , m_request(std::move(request))
        , m_url(std::move(url))
        , m_filePath(std::move(filePath))
        , m_state(std::move(state))
    {
        for (QTimer *t : {&m_connectTimer, &m_sendTimer, &m_receiveTimer, &m_totalTimer}) {
            t->setSingleShot(true);
            t->setTimerType(Qt::PreciseTimer);
        }
        m_connectLimit = limitOf(m_request.connectTimeoutMs, client->options().connectTimeoutMs);
        m_sendLimit = limitOf(m_request.sendTimeoutMs, client->options().sendTimeoutMs);
        m_receiveLimit = limitOf(m_request.receiveTimeoutMs, client->options().receiveTimeoutMs);
        m_bodyLimit =
            m_request.maxBodyBytes.value_or(client->options().maxBodyBytes.value_or(HttpClient::kDefaultMaxBodyBytes));
        connect(&m_connectTimer, &QTimer::timeout, this,
                [this] { fail(Reason::ConnectTimeout, QStringLiteral("Sunucuya bağlantı zaman aşımına uğradı.")); });
        connect(&m_sendTimer, &QTimer::timeout, this,
                [this] { fail(Reason::SendTimeout, QStringLiteral("İstek gönderimi zaman aşımına uğradı.")); });
        connect(&m_receiveTimer, &QTimer::timeout, this,
                [this] { fail(Reason::ReceiveTimeout, QStringLiteral("Sunucu yanıtı zaman aşımına uğradı.")); });
        m_totalLimit = limitOf(m_request.totalTimeoutMs, client->options().totalTimeoutMs);
        m_totalMessage = !m_request.totalTimeoutMessage.isEmpty() ? m_request.totalTimeoutMessage
                         : !client->options().totalTimeoutMessage.isEmpty()
                             ? client->options().totalTimeoutMessage
                             : QStringLiteral("İstek zaman aşımına uğradı.");
        connect(&m_totalTimer, &QTimer::timeout, this, [this] { fail(Reason::TotalTimeout, m_totalMessage); });
    }

    ~HttpCall() override { detach(); }

    void start(QNetworkAccessManager *manager)
    {
        if (m_request.cancelToken) {
            if (m_request.cancelToken->isCancelled()) {
                failCancelled(m_request.cancelToken->reason());
                return;
            }
            m_cancelId = m_request.cancelToken->subscribe([this] { failCancelled(m_request.cancelToken->reason()); });
        }
        if (!m_filePath.isEmpty()) {
            m_file.setFileName(m_filePath);
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                completeWith(std::make_exception_ptr(
                    AppError(QStringLiteral("Dosya yazılamadı: %1 (%2)").arg(m_filePath, m_file.errorString()))));
                return;
            }
            m_fileCreated = true;
        }
        m_manager = manager;
        open();
        arm(m_totalTimer, m_totalLimit);
    }

    void cancelFromClient() { failCancelled(QStringLiteral("İstemci kapatıldı.")); }

private:
    using Reason = HttpNoReplyError::Reason;

    // One hop: the request to m_url. Redirects are followed here, hop by hop: Qt 6.4
    // loses its way in a chain of them (a second hop finishes as a reply with status
    // 100 and no error), and each target must be checked before anything goes to it.
    void open()
    {
        QNetworkRequest req(m_url);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        bool hasContentType = false;
        bool hasAcceptEncoding = false;
        for (const auto &[name, value] : m_request.headers) {
            req.setRawHeader(name, value);
            hasContentType |= name.compare("Content-Type", Qt::CaseInsensitive) == 0;
            hasAcceptEncoding |= name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
        }
        // Qt drops the Content-Length of a body it decompresses and then takes a close
        // part-way through that body for its end: a cut reply would pass as whole. A body
        // sent as it is keeps its length, and Qt fails it when the connection ends short.
        if (!hasAcceptEncoding)
            req.setRawHeader("Accept-Encoding", "identity");

        QNetworkReply *reply = nullptr;
        if (!m_request.multipart.empty()) {
            QHttpMultiPart *multipart = nullptr;
            try {
                multipart = buildMultipart();
            } catch (...) {
                completeWith(std::current_exception());
                return;
            }
            reply = m_manager->sendCustomRequest(req, m_request.method, multipart);
            multipart->setParent(reply);
        } else {
            if (!m_request.body.isEmpty() && !hasContentType)
                req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
            // Without any data: Qt announces requestSent only for requests that have none.
            reply = m_request.body.isEmpty() ? m_manager->sendCustomRequest(req, m_request.method)
                                             : m_manager->sendCustomRequest(req, m_request.method, m_request.body);
        }
        m_reply = reply;
        // A capped download reads at the pace it is written, so that Qt never takes in
        // much more than the cap before the call fails and drops the connection.
        if (!m_filePath.isEmpty() && m_request.maxFileBytes)
            reply->setReadBufferSize(kCappedReadBufferBytes);
        wire();
        m_phase = Phase::Connecting;
        m_sendTimer.stop();
        m_receiveTimer.stop();
        arm(m_connectTimer, m_connectLimit);
    }

    // Follows a 3xx reply with a Location; false when the reply is none.
    bool followRedirect(int status)
    {
        static const QSet<int> kRedirects{301, 302, 303, 307, 308};
        const QByteArray location = m_reply->rawHeader("Location");
        if (!kRedirects.contains(status) || location.isEmpty())
            return false;
        const QUrl target = m_url.resolved(QUrl::fromEncoded(location));
        if (++m_redirects > HttpClient::kMaxRedirects) {
            fail(Reason::TooManyRedirects,
                 QStringLiteral("Sunucu isteği çok fazla kez yönlendirdi (yönlendirme döngüsü)."));
        } else if (!HttpClient::isAllowedAddress(target)) {
            completeWith(std::make_exception_ptr(InsecureAddressError(target)));
        } else if (carriesCredentials() && !sameOrigin(m_url, target)) {
            // Every header would go again, the token included, to the new host.
            // Only the origin is named: a path or query may hold a key.
            const QUrl origin =
                target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
            fail(Reason::Redirect,
                 QStringLiteral("Sunucu isteği başka bir adrese yönlendirdi: %1").arg(origin.toDisplayString()));
        } else {
            // As Qt did: 307 and 308 repeat the request, the others go on as GET
            // (HEAD stays HEAD) without a body.
            if (status != 307 && status != 308) {
                if (m_request.method != "HEAD")
                    m_request.method = "GET";
                m_request.body.clear();
                m_request.multipart.clear();
                m_request.headers.removeIf(
                    [](const auto &header) { return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
            }
            dropReply();
            m_body.clear();
            m_url = target;
            open();
        }
        return true;
    }

    QHttpMultiPart *buildMultipart()
    {
        auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        for (const auto &field : m_request.multipart) {
            QHttpPart part;
            QByteArray disposition = "form-data; name=" + quotedParam(QString::fromUtf8(field.name));
            if (field.isFile()) {
                QString fileName = field.fileName.isEmpty() ? QFileInfo(field.filePath).fileName() : field.fileName;
                disposition += "; filename=" + quotedParam(fileName);
                part.setHeader(QNetworkRequest::ContentTypeHeader, field.contentType.isEmpty()
                                                                       ? QByteArrayLiteral("application/octet-stream")
                                                                       : field.contentType);
                auto *file = new QFile(field.filePath, multipart.get());
                if (!file->open(QIODevice::ReadOnly))
                    throw AppError(QStringLiteral("Dosya okunamadı: %1 (%2)").arg(field.filePath, file->errorString()));
                part.setBodyDevice(file);
            } else {
                part.setBody(field.value);
            }
            part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
            multipart->append(part);
        }
        return multipart.release();
    }

    void wire()
    {
        QNetworkReply *r = m_reply;
        connect(r, &QNetworkReply::encrypted, this, [this] { markConnected(); });
        connect(r, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            // Qt resets the upload progress to 0/0 once the reply is in.
            if (sent == 0 && total == 0)
                return;
            if (sent > 0)
                markConnected();
            if (m_phase == Phase::Sending) {
                // Progress counts what the socket handed on; the last byte ends sending.
                if (total > 0 && sent >= total)
                    markReceiving();
                else
                    arm(m_sendTimer, m_sendLimit);
            }
            if (m_request.onSendProgress)
                m_request.onSendProgress(sent, total);
        });
        // With a body Qt says "sent" once the body is buffered, long before it left.
        connect(r, &QNetworkReply::requestSent, this, [this] {
            if (!hasBody())
                markReceiving();
        });
        connect(r, &QNetworkReply::metaDataChanged, this, [this] {
            markReceiving();
            // An announced length above the limit fails before any of it is read.
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (!length.isValid())
                return;
            if (streamsToFile() ? m_request.maxFileBytes && length.toLongLong() > *m_request.maxFileBytes
                                : length.toLongLong() > m_bodyLimit)
                failTooLarge();
        });
        connect(r, &QNetworkReply::readyRead, this, [this] {
            markReceiving();
            consume();
        });
        connect(r, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            markReceiving();
            if (m_request.onReceiveProgress)
                m_request.onReceiveProgress(received, total);
        });
        connect(r, &QNetworkReply::finished, this, [this] { finished(); });
    }

    void arm(QTimer &timer, int limit)
    {
        if (limit > 0)
            timer.start(limit);
        else
            timer.stop();
    }

    void markConnected()
    {
        if (m_phase != Phase::Connecting)
            return;
        m_connectTimer.stop();
        m_phase = Phase::Sending;
        arm(m_sendTimer, m_sendLimit);
    }

    void markReceiving()
    {
        markConnected();
        if (m_phase == Phase::Sending) {
            m_sendTimer.stop();
            m_phase = Phase::Receiving;
        }
        arm(m_receiveTimer, m_receiveLimit);
    }

    bool hasBody() const { return !m_request.body.isEmpty() || !m_request.multipart.empty(); }

    bool carriesCredentials() const
    {
        for (const auto &header : m_request.headers) {
            const QByteArray &name = header.first;
            if (name.compare("Authorization", Qt::CaseInsensitive) == 0 ||
                name.compare("Cookie", Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    static bool sameOrigin(const QUrl &a, const QUrl &b)
    {
        auto port = [](const QUrl &u) {
            return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
        };
        return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
               a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
    }

    bool streamsToFile() const
    {
        if (!m_file.isOpen())
            return false;
        QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
    }

    void consume()
    {
        if (m_state->done || !m_reply)
            return;
        QByteArray chunk = m_reply->readAll();
        if (chunk.isEmpty())
            return;
        if (streamsToFile()) {
            if (m_request.maxFileBytes && m_fileBytes + chunk.size() > *m_request.maxFileBytes) {
                failTooLarge();
                return;
            }
            if (m_file.write(chunk) != chunk.size())
                completeWith(std::make_exception_ptr(
                    AppError(QStringLiteral("Dosya yazılamadı: %1 (%2)").arg(m_filePath, m_file.errorString()))));
            m_fileBytes += chunk.size();
        } else if (m_body.size() + chunk.size() > m_bodyLimit) {
            failTooLarge();
        } else {
            m_body += chunk;
        }
    }

    // Qt (6.4) now and then finishes a reply cut short of its announced length as
    // whole, when the answer and the close came before it had done with sending the
    // request; so the count is checked here. A chunked body gives nothing to count.
    bool cutShortOfItsLength(int status) const
    {
        if (m_request.method == "HEAD" || status == 204 || status == 304)
            return false;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return false;
        const qint64 received = streamsToFile() ? m_fileBytes : qint64(m_body.size());
        return received < length.toLongLong();
    }

    void failCut() { fail(Reason::Connection, QStringLiteral("Sunucu yanıtı yarıda kesildi.")); }

    void failTooLarge()
    {
        const qint64 limit = streamsToFile() ? m_request.maxFileBytes.value_or(0) : m_bodyLimit;
        fail(Reason::TooLarge,
             QStringLiteral("Sunucu yanıtı çok büyük: en fazla %1 kabul edilir.").arg(HttpClient::byteSizeText(limit)));
    }

    void finished()
    {
        if (m_state->done)
            return;
        consume();
        if (m_state->done)
            return;
        QNetworkReply::NetworkError error = m_reply->error();
        QVariant statusAttr = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (error == QNetworkReply::RemoteHostClosedError && statusAttr.isValid()) {
            // The status came, the body ended before its last chunk or its announced length.
            failCut();
            return;
        }
        if (!isReplyLevelError(error) || !statusAttr.isValid()) {
            Reason reason = Reason::Connection;
            if (error == QNetworkReply::HostNotFoundError)
                reason = Reason::HostNotFound;
            else if (error == QNetworkReply::OperationCanceledError)
                reason = Reason::Cancelled;
            else if (int(error) >= 301 && int(error) <= 399)
                reason = Reason::Other;
            fail(reason, QStringLiteral("Sunucuya ulaşılamadı: %1").arg(m_reply->errorString()));
            return;
        }
        int status = statusAttr.toInt();
        if (followRedirect(status))
            return;
        HttpHeaders headers = m_reply->rawHeaderPairs();
        if (cutShortOfItsLength(status)) {
            failCut();
            return;
        }
        if (status < 200 || status > 299) {
            completeWith(std::make_exception_ptr(
                HttpStatusError(status, std::move(m_body), std::move(headers), m_request.method, m_url)));
            return;
        }
        if (m_file.isOpen()) {
            if (!m_file.flush()) {
                completeWith(std::make_exception_ptr(
                    AppError(QStringLiteral("Dosya yazılamadı: %1 (%2)").arg(m_filePath, m_file.errorString()))));
                return;
            }
            m_file.close();
        }
        m_state->response.status = status;
        m_state->response.headers = std::move(headers);
        m_state->response.body = std::move(m_body);
        completeWith(nullptr);
    }

    void fail(Reason reason, const QString &message)
    {
        completeWith(std::make_exception_ptr(HttpNoReplyError(reason, message, m_request.method, m_url)));
    }

    void failCancelled(const QString &reason)
    {
        fail(Reason::Cancelled, reason.isEmpty() ? QStringLiteral("İstek iptal edildi.") : reason);
    }

    // Stops everything about the reply; the call object itself goes later.
    void detach()
    {
        for (QTimer *t : {&m_connectTimer, &m_sendTimer, &m_receiveTimer, &m_totalTimer})
            t->stop();
        if (m_request.cancelToken && m_cancelId) {
            m_request.cancelToken->unsubscribe(m_cancelId);
            m_cancelId = 0;
        }
        dropReply();
        if (m_file.isOpen())
            m_file.close();
    }

    void dropReply()
    {
        if (!m_reply)
            return;
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }

    void completeWith(std::exception_ptr error)
    {
        if (m_state->done)
            return;
        m_state->done = true;
        m_state->error = std::move(error);
        detach();
        // What a failed download wrote is only part of a file.
        if (m_state->error && m_fileCreated)
            QFile::remove(m_filePath);
        std::shared_ptr<CallState> state = m_state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                if (auto h = std::exchange(state->waiter, nullptr))
                    h.resume();
            },
            Qt::QueuedConnection);
        if (m_client) {
            m_client->forget(this);
            m_client = nullptr;
        }
        deleteLater();
    }

    HttpClient *m_client;
    HttpRequest m_request;
    QUrl m_url;
    QString m_filePath;
    std::shared_ptr<CallState> m_state;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    bool m_fileCreated = false;
    qint64 m_fileBytes = 0;
    QByteArray m_body;
    Phase m_phase = Phase::Connecting;
    int m_connectLimit = 0;
    int m_sendLimit = 0;
    int m_receiveLimit = 0;
    int m_totalLimit = 0;
    QString m_totalMessage;
    int m_redirects = 0;
    QNetworkAccessManager *m_manager = nullptr;
    int m_cancelId = 0;
    qint64 m_bodyLimit = 0;
    QTimer m_connectTimer;
    QTimer m_sendTimer;
    QTimer m_receiveTimer;
    QTimer m_totalTimer;
};

HttpClient::HttpClient(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.baseUrl.isEmpty()) {
        QUrl base(m_options.baseUrl);
        if (!isAllowedAddress(base))
            throw InsecureAddressError(base);
    }
}

HttpClient::~HttpClient()
{
    close();
}

void HttpClient::close()
{
    m_closed = true;
    const auto calls = m_calls;
    for (HttpCall *call : calls)
        call->cancelFromClient();
    m_calls.clear();
}

void HttpClient::forget(HttpCall *call)
{
    m_calls.remove(call);
}

bool HttpClient::isAllowedAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QString HttpClient::byteSizeText(qint64 bytes)
{
    return QLocale(QLocale::Turkish).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QUrl HttpClient::resolve(const HttpRequest &request) const
{
    QString text = request.url;
    QUrl url(text);
    if (url.scheme().isEmpty()) {
        if (m_options.baseUrl.isEmpty())
            throw ArgumentError(QStringLiteral("İstek adresi eksik: %1").arg(text));
        QString base = m_options.baseUrl;
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        if (!text.startsWith(QLatin1Char('/')))
            text.prepend(QLatin1Char('/'));
        url = QUrl(base + text);
    }
    if (!request.query.isEmpty()) {
        // Every reserved character is encoded: QUrlQuery leaves "+" as it is, which
        // servers read as a blank, and would turn a literal "%2B" into "+".
        QString query = url.query(QUrl::FullyEncoded);
        for (const auto &[name, value] : request.query) {
            if (!query.isEmpty())
                query += QLatin1Char('&');
            query += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
        url.setQuery(query, QUrl::StrictMode);
    }
    if (!isAllowedAddress(url))
        throw InsecureAddressError(url);
    return url;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    return start(std::move(request), {});
}

QCoro::Task<HttpResponse> HttpClient::download(HttpRequest request, QString filePath)
{
    return start(std::move(request), std::move(filePath));
}

QCoro::Task<HttpResponse> HttpClient::start(HttpRequest request, QString filePath)
{
    // Checked before anything connects.
    QUrl url = resolve(request);
    if (m_closed)
        throw HttpNoReplyError(HttpNoReplyError::Reason::Cancelled, QStringLiteral("İstemci kapatıldı."),
                               request.method, url);
    auto state = std::make_shared<CallState>();
    auto *call = new HttpCall(this, std::move(request), url, std::move(filePath), state);
    m_calls.insert(call);
    // Made at the first call: a client built for a window's first frame costs nothing yet.
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    call->start(m_manager);
    co_await CallAwaiter(state);
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->response);
}

} // namespace kav
