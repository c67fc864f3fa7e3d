/*
 * Exercises HttpClient over loopback sockets and checks both the replies it hands back and the
 * type, reason and text of its failures. Most tests use the HttpClientTest fixture, whose SetUp
 * registers routes on a new DevServer, starts it, and then takes the base address and fills the
 * blob that several routes serve. A test builds a client through client(), awaits the send or
 * download task or passes it to failureOf, and often compares the outcome with the server's
 * request log. Where a test needs exact bytes, a slow reader or no answer at all, it uses one of
 * the raw socket helpers instead; two of these serve from their own thread, which their
 * destructors stop and join.
 */
#include "core/network/http_client.h"
#include "devserver/server.h"

#include "support/test_util.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QUrlQuery>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kav;
using kav::test::await;
using Reason = HttpNoReplyError::Reason;

namespace {

// SetUp seeds the server with this account and login() signs in with it, so both sides must read
// the same pair.
constexpr const char *kAdminEmail = "admin@kavrion.test";
constexpr const char *kAdminPassword = "Baslangic!2026";

// A loopback listener that never accepts. Its queue is filled first when `full`,
// so later connection attempts get no answer at all; otherwise connections
// complete but nothing ever reads what is sent.
class SilentListener {
public:
    // No thread serves this socket: all its behaviour comes from the kernel's accept queue, which
    // is why accept is not called anywhere in the class.
    explicit SilentListener(bool full)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing the address leaves the port at 0, which makes bind pick a free one, so tests
        // running side by side do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_fd, full ? 0 : 8);
        // getsockname overwrites the address with the port the kernel chose; the filler
        // connections below reuse the same struct and so need this step first.
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        if (full) {
            // With a backlog of 0, three attempts are more than Linux queues for a listener that
            // accepts nothing. Later handshakes are then dropped rather than refused, so a client
            // sees silence and not an error. The pause after the loop lets the queue fill before a
            // test connects.
            for (int i = 0; i < 3; ++i) {
                // Non-blocking, because a blocking connect to a queue that is already full would
                // hang the constructor itself.
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
                // The descriptors stay open for the object's life: they are what keeps the queue
                // occupied.
                m_fillers.push_back(fd);
            }
            ::usleep(100 * 1000);
        }
    }
    ~SilentListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_fd);
    }
    QString url(const QString &path = QStringLiteral("/")) const
    {
        // A numeric loopback address needs no name lookup, so the time a test measures goes into
        // the connection alone.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// A listening socket on a free loopback port; a receive window of 0 leaves the system's.
int listenOnLoopback(int &port, int receiveWindow = 0)
{
    // The caller owns the returned descriptor and has to close it; the port comes back through the
    // reference.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The size has to be set before listen: accepted sockets inherit it, and the window scale is
    // agreed during the handshake, before accept returns.
    if (receiveWindow > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(fd, 8);
    // The port was left at 0 for bind, so the real one is known only after asking for it here.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// A loopback server that answers every request with exactly the bytes given,
// then closes: a reply can be cut wherever a test wants. Like a real server it
// sends the deflated form only to a client that lists deflate as acceptable.
// With `answerAfterMs` it answers a moment after the request, as across a network.
class RawReplyServer {
public:
    // The socket already listens before the thread starts, so url() can be used as soon as the
    // constructor returns: a client that connects early simply waits in the queue.
    explicit RawReplyServer(QByteArray reply, QByteArray deflatedReply = {}, int answerAfterMs = 0)
        : m_reply(std::move(reply))
        , m_deflatedReply(std::move(deflatedReply))
        , m_answerAfterMs(answerAfterMs)
    {
        m_fd = listenOnLoopback(m_port);
        // The thread is started last, in the constructor's body, when every member that serve()
        // reads has been initialised.
        m_thread = std::thread([this] { serve(); });
    }
    ~RawReplyServer()
    {
        // The order matters: raise the flag, join, then close. Closing first would leave the
        // thread polling a descriptor that is gone or already reused. An idle thread notices the
        // flag within one 50 ms poll.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    QString url(const QString &path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

private:
    // Handles one connection at a time and one request on each, closing after the reply, so a
    // client that retries or comes back opens a new connection and gets the same bytes again.
    void serve()
    {
        while (!m_stop) {
            // A bare accept would block until a client came and the destructor's join would hang
            // with it; polling for 50 ms at a time gives the loop a chance to see m_stop.
            pollfd listening{m_fd, POLLIN, 0};
            if (::poll(&listening, 1, 50) <= 0)
                continue;
            const int fd = ::accept(m_fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            // The whole request is read first: unread bytes would turn the close into a reset.
            QByteArray request;
            char buffer[4096];
            // A request may arrive in several pieces, so reading goes on to the blank line that
            // ends the headers. That is the whole request for a GET; a body after it would not be
            // waited for.
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            // The delay falls between reading the request and the first reply byte, so the client
            // has finished sending by the time the answer starts.
            if (m_answerAfterMs > 0)
                ::usleep(m_answerAfterMs * 1000);
            // Stays empty when the client sends no such header, which selects the plain reply
            // below. The line is lowercased before the comparison because header names are
            // case-insensitive.
            QByteArray acceptable;
            for (const QByteArray &line : request.split('\n')) {
                if (line.toLower().startsWith("accept-encoding:"))
                    acceptable = line.toLower();
            }
            // Both conditions are needed: a case without a deflated form gets the plain bytes even
            // from a client that would accept deflate.
            const QByteArray &reply =
                !m_deflatedReply.isEmpty() && acceptable.contains("deflate") ? m_deflatedReply : m_reply;
            // send may take only part of a large reply, so the loop continues from what was
            // accepted. MSG_NOSIGNAL turns a client that has gone into an error result instead of
            // a SIGPIPE, which would end the whole test process.
            for (qsizetype sent = 0; sent < reply.size();) {
                const ssize_t n = ::send(fd, reply.constData() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    QByteArray m_reply;
    QByteArray m_deflatedReply;
    int m_answerAfterMs = 0;
    int m_fd = -1;
    int m_port = 0;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on its
    // own.
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// A loopback server for one request that takes its time by steps, not by the clock:
// it reads the first `pacedSteps` pieces of 256 KiB of the body one step apart, the rest
// at once, then answers 201 with `pacedSteps` bytes of body one step apart. Each phase so
// lasts at least pacedSteps steps, while the client waits little longer than a step
// for any progress (its socket takes more once a third of its buffer has gone).
class PacedServer {
public:
    // With 50 ms and 50 steps, for example, the first 50 pieces (12.5 MiB) take at least 2.5 s to
    // read, and the 50 reply bytes take at least another 2.5 s to send.
    PacedServer(int stepMs, int pacedSteps)
        : m_stepMs(stepMs)
        , m_pacedSteps(pacedSteps)
    {
        // A fixed window, so that what our side buffers stays far below the body.
        m_fd = listenOnLoopback(m_port, 256 * 1024);
        m_thread = std::thread([this] { serve(); });
    }
    ~PacedServer()
    {
        // Both paced loops test this flag as well, so a test that ends early does not have to sit
        // through the remaining steps.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/upload").arg(m_port); }
    // May be called while the upload is still running, since the counter is atomic; it counts body
    // bytes and leaves out the headers.
    qint64 bodyBytesRead() const { return m_read; }
    // Must match what serve() sends: the same step count sets the announced length, the number of
    // bytes sent and this expected value.
    QByteArray reply() const { return QByteArray(m_pacedSteps, 'r'); }

private:
    // Also the size of the read buffer, so one recv can never ask for more than the buffer holds.
    static constexpr qint64 kPiece = 256 * 1024;

    void pause() const { std::this_thread::sleep_for(std::chrono::milliseconds(m_stepMs)); }

    // Serves a single connection and then ends, so one object is good for one request; a second
    // client would connect but get no answer.
    void serve()
    {
        int fd = -1;
        while (!m_stop && fd < 0) {
            pollfd listening{m_fd, POLLIN, 0};
            if (::poll(&listening, 1, 50) > 0)
                fd = ::accept(m_fd, nullptr, nullptr);
        }
        // The destructor may stop the server before any client came, and then there is nothing to
        // answer or close.
        if (fd < 0)
            return;
        QByteArray head;
        std::vector<char> buffer(kPiece);
        while (!head.contains("\r\n\r\n")) {
            // One byte at a time, so that the read stops exactly at the blank line. A larger read
            // could swallow the start of the body, and m_read would then fall short of the
            // announced length.
            const ssize_t n = ::recv(fd, buffer.data(), 1, 0);
            if (n <= 0)
                break;
            head.append(buffer.data(), n);
        }
        qint64 length = 0;
        // 15 is the length of "content-length:", so "Content-Length: 33554432" leaves " 33554432",
        // which is trimmed and parsed. Without the header the length stays 0 and the body loop is
        // skipped.
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // A 32 MiB body makes 128 pieces: with 50 paced steps the first 50 are each followed by a
        // pause and the other 78 are read as fast as they come.
        for (int step = 0; m_read < length && !m_stop; ++step) {
            // MSG_WAITALL makes each recv wait for a full piece, so a step stands for 256 KiB and
            // not for whatever happened to arrive. The minimum trims the last piece, as asking for
            // bytes beyond the body would block.
            const ssize_t n =
                ::recv(fd, buffer.data(), std::size_t(std::min<qint64>(kPiece, length - m_read)), MSG_WAITALL);
            if (n <= 0)
                break;
            m_read += n;
            if (step < m_pacedSteps)
                pause();
        }
        // The full length is announced at once and the bytes follow slowly, so the client knows
        // that more is due and has to keep waiting for it.
        const QByteArray status = "HTTP/1.1 201 Created\r\nContent-Length: " + QByteArray::number(m_pacedSteps) +
                                  "\r\nConnection: close\r\n\r\n";
        ::send(fd, status.constData(), std::size_t(status.size()), MSG_NOSIGNAL);
        // The pause comes before each byte, so even the first one is a step behind the headers.
        for (int step = 0; step < m_pacedSteps && !m_stop; ++step) {
            pause();
            ::send(fd, "r", 1, MSG_NOSIGNAL);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    int m_stepMs;
    int m_pacedSteps;
    int m_fd = -1;
    int m_port = 0;
    // Written by the server thread and read by the test through bodyBytesRead(), hence atomic.
    std::atomic<qint64> m_read = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// GoogleTest builds a new fixture for each test, so the faults, request log and routes of one test
// cannot reach another.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devserver::DevServer::Options o;
        o.firstAdmin = devserver::FirstAdmin{kAdminEmail, kAdminPassword, "Yönetici"};
        o.passwordCost = devserver::PasswordCost::TestOnlyMinimum;
        o.keepAliveTimeoutSeconds = 1;
        server = std::make_unique<devserver::DevServer>(o);
        // The handler captures the fixture and reads blob when a request comes, so it can be
        // registered before blob is filled at the end of SetUp.
        server->route("GET", "/test/blob", [this](const httplib::Request &, httplib::Response &res) {
            res.status = 200;
            res.set_content(blob.toStdString(), "image/png");
        });
        // Here "detail" is an array where the other error replies carry text, for the test of how
        // such a value is presented.
        server->route("GET", "/test/list-detail", [](const httplib::Request &, httplib::Response &res) {
            devserver::DevServer::sendJson(res, 422, Json{{"detail", Json::array({"a", 1})}});
        });
        // The base address is asked for inside the handler, which runs after start(), when the
        // server's port is settled.
        server->route("GET", "/test/redirect-here", [this](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(server->baseUrl() + "/test/blob");
        });
        // Echoing the header makes it visible in the reply body whether a token survived a
        // redirect; a request without one gets an empty body.
        server->route("GET", "/test/echo-auth", [](const httplib::Request &req, httplib::Response &res) {
            res.status = 200;
            res.set_content(req.get_header_value("Authorization"), "text/plain");
        });
        server->route("GET", "/test/redirect-same", [this](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(server->baseUrl() + "/test/echo-auth");
        });
        // The same server under another host name: another origin.
        server->route("GET", "/test/redirect-other", [this](const httplib::Request &, httplib::Response &res) {
            // Only the host is replaced, so the port still leads to this same process and its log
            // shows whether the client went there.
            QUrl other(QString::fromStdString(server->baseUrl() + "/test/echo-auth"));
            other.setHost(QStringLiteral("localhost"));
            res.set_redirect(other.toString().toStdString());
        });
        // A body that never ends, with the status asked for: 2 MiB at once, then a piece
        // every 20 ms until the client goes (or for a minute). A client that waited for
        // its end would never finish, however fast the machine.
        server->route("GET", "/test/endless", [](const httplib::Request &req, httplib::Response &res) {
            res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
            // The provider runs again for each piece after this handler has returned, so the count
            // lives on the heap, shared by the lambda and its copies.
            auto pieces = std::make_shared<int>(0);
            res.set_chunked_content_provider("application/json", [pieces](std::size_t, httplib::DataSink &sink) {
                static const std::string chunk(64 * 1024, 'x');
                // 32 pieces of 64 KiB make the 2 MiB burst, and 3000 more at 20 ms make the
                // minute. Returning false aborts the reply without a closing chunk, so even then
                // the client does not see a proper end.
                if (*pieces >= 32 + 3000 || !sink.write(chunk.data(), chunk.size()))
                    return false;
                if (++*pieces > 32)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return true;
            });
        });
        // "/test/hops?n=N" sends N redirects before the blob; "/test/loop" always itself.
        server->route("GET", "/test/hops", [this](const httplib::Request &req, httplib::Response &res) {
            // Counts down in the address itself: n=2 redirects to n=1, that to n=0, and n=0 serves
            // the blob, so N redirects cost N+1 requests.
            const int n = std::stoi(req.get_param_value("n"));
            if (n == 0)
                res.set_content(blob.toStdString(), "image/png");
            else
                res.set_redirect(server->baseUrl() + "/test/hops?n=" + std::to_string(n - 1));
        });
        // Registered for both methods, so whichever one the client uses after being redirected, it
        // meets the loop again.
        for (const char *method : {"GET", "POST"})
            server->route(method, "/test/loop", [this](const httplib::Request &, httplib::Response &res) {
                res.set_redirect(server->baseUrl() + "/test/loop");
            });
        // A reply that never stops trickling: one byte every 50 ms, for a minute at most.
        server->route("POST", "/test/trickle", [](const httplib::Request &, httplib::Response &res) {
            auto sent = std::make_shared<int>(0);
            res.set_chunked_content_provider("application/json", [sent](std::size_t, httplib::DataSink &sink) {
                // The first byte goes out without a delay, so the client sees the body begin at
                // once and the waiting lies between bytes.
                if (*sent > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // At 50 ms a byte, 1200 steps make the minute. The bytes are blanks, which JSON
                // allows before a value, so the content gives no reason to fail early.
                return ++*sent < 1200 && sink.write(" ", 1);
            });
        });
        // The target is plain HTTP outside loopback, which the client has to refuse by its address
        // alone, without trying to connect.
        server->route("GET", "/test/redirect", [](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("http://198.51.100.7/elsewhere");
        });
        server->start();
        // Read after start() because the address includes the port.
        base = QString::fromStdString(server->baseUrl());
        // 300 KiB is more than one network read usually delivers. The pattern repeats every 251
        // bytes, a prime, so a block lost or swapped at a power-of-two boundary shows up in the
        // comparison. It also contains zero bytes and bytes that are not text.
        blob.resize(300 * 1024);
        for (int i = 0; i < blob.size(); ++i)
            blob[i] = char((i * 31) % 251);
    }

    // Fills in the fixture's server only where no base address is given, so a test can pass
    // QString() as the first option and set just the limits after it.
    std::unique_ptr<HttpClient> client(HttpClient::Options o = {})
    {
        if (o.baseUrl.isEmpty())
            o.baseUrl = base;
        return std::make_unique<HttpClient>(o);
    }

    // This is a real request, so it appears in the server's log ahead of whatever the test sends
    // next. A failed log-in throws and ends the test there.
    QString login(HttpClient &c)
    {
        Json body = {{"email", kAdminEmail}, {"password", kAdminPassword}, {"device_id", "d-1"}, {"device_name", "x"}};
        HttpResponse r = await(c.send(HttpRequest::postJson(QStringLiteral("/api/v1/auth/login"), body)));
        return QString::fromStdString(r.json()["access_token"].get<std::string>());
    }

    // Takes the task by value, so a stored task has to be moved in. Only an E is caught: another
    // exception type passes through and fails the test with its own message. The throw at the end
    // stands outside the try block, so a request that succeeded cannot be mistaken for the
    // expected failure.
    template <typename E> E failureOf(QCoro::Task<HttpResponse> task)
    {
        try {
            await(std::move(task));
        } catch (const E &e) {
            return e;
        }
        throw std::runtime_error("the request did not fail as expected");
    }

    std::unique_ptr<devserver::DevServer> server;
    QString base;
    QByteArray blob;
};

TEST_F(HttpClientTest, JsonRequestWithPerRequestHeadersAndQuery)
{
    auto c = client();
    QString token = login(*c);
    HttpRequest me = HttpRequest::get(QStringLiteral("/api/v1/auth/me"));
    // The value holds a blank and an ampersand on purpose: left unescaped, the ampersand would
    // begin a second query parameter.
    me.bearer(token).header("X-Kavrion-Test", "yes").param(QStringLiteral("q"), QStringLiteral("a b&c"));
    HttpResponse r = await(c->send(me));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["email"], kAdminEmail);
    // Asked for in lower case here and as "Content-Type" in the download test, so the lookup has
    // to ignore case.
    EXPECT_EQ(r.header("content-type").value_or(""), "application/json");

    auto log = server->requests();
    // Exactly two entries, the log-in and then the request itself, so the indexes below are fixed
    // and any extra request fails the test.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(Json::parse(log[0].body)["email"], kAdminEmail);
    EXPECT_EQ(log[1].header("Authorization"), "Bearer " + token.toStdString());
    EXPECT_EQ(log[1].header("X-Kavrion-Test"), "yes");
    EXPECT_EQ(log[1].query, "q=a%20b%26c");
}

TEST_F(HttpClientTest, ErrorStatusCarriesStatusAndBody)
{
    // The mix covers statuses that Qt reports under different network errors, such as 403, 407 and
    // 500; each has to reach the caller as an HttpStatusError with its number intact.
    struct Case {
        std::optional<std::string> detail;
        int status;
    } cases[] = {{"Bu e-posta zaten kayıtlı.", 409},
                 {std::nullopt, 409},
                 {"Yetkiniz yok.", 403},
                 {"Mevcut şifre hatalı.", 400},
                 {"Vekil sunucu.", 407},
                 {std::nullopt, 500},
                 {"Bakımda.", 503}};
    auto c = client();
    for (const auto &tc : cases) {
        // Removes the previous round's fault, so each case is answered by its own fault alone.
        server->clearFaults();
        devserver::Fault f;
        f.status = tc.status;
        f.detail = tc.detail;
        server->setFault("GET", "/api/v1/auth/accounts", f);
        auto e = failureOf<HttpStatusError>(c->send(HttpRequest::get(QStringLiteral("/api/v1/auth/accounts"))));
        EXPECT_EQ(e.status(), tc.status);
        if (tc.detail) {
            EXPECT_EQ(e.detail(), QString::fromStdString(*tc.detail));
            EXPECT_EQ(e.jsonBody()->at("detail"), *tc.detail);
        } else {
            // With no detail the body is empty, and the accessor must then report no value rather
            // than an empty text.
            EXPECT_FALSE(e.detail().has_value());
            EXPECT_TRUE(e.body().isEmpty());
        }
    }
}

TEST_F(HttpClientTest, QueryValuesArriveExactlyAsGiven)
{
    auto c = client();
    // Plus, slash and equals sign are the base64 characters with a meaning of their own in a
    // query, as an opaque cursor may well contain them.
    const QString cursor = QStringLiteral("eyJh+b/c==");
    // The literal "%2B" must arrive as those three characters. If the percent sign were not
    // escaped in turn, the server would decode it to a plus.
    const QString reason = QStringLiteral("100%2B & ağ=1");
    await(c->send(HttpRequest::get(QStringLiteral("/test/blob"))
                      .param(QStringLiteral("cursor"), cursor)
                      .param(QStringLiteral("reason"), reason)));
    const auto log = server->requests();
    ASSERT_FALSE(log.empty());
    // QUrlQuery leaves a plus as it stands, while form decoding reads it as a blank. The
    // comparisons below would therefore pass with a raw plus in the query, which is why the last
    // line looks for one separately.
    const QUrlQuery received(QString::fromStdString(log.back().query));
    EXPECT_EQ(received.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded), cursor);
    EXPECT_EQ(received.queryItemValue(QStringLiteral("reason"), QUrl::FullyDecoded), reason);
    EXPECT_EQ(QString::fromStdString(log.back().query).count(QLatin1Char('+')), 0) << "a raw + reads as a blank";
}

TEST_F(HttpClientTest, DetailThatIsNotTextIsGivenAsJson)
{
    auto c = client();
    auto e = failureOf<HttpStatusError>(c->send(HttpRequest::get(QStringLiteral("/test/list-detail"))));
    // A value that is not a string comes back as compact JSON, with no blanks between the
    // elements.
    EXPECT_EQ(e.detail(), QStringLiteral("[\"a\",1]"));
}

TEST_F(HttpClientTest, DroppedConnectionIsNoReply)
{
    devserver::Fault f;
    f.dropConnection = true;
    server->setFault("POST", "/api/v1/auth/login", f);
    auto c = client();
    auto e = failureOf<HttpNoReplyError>(
        c->send(HttpRequest::postJson(QStringLiteral("/api/v1/auth/login"), Json{{"email", "x"}})));
    EXPECT_EQ(e.reason(), Reason::Connection);
    // The server's thread may write its log entry after the client has already seen the connection
    // drop, so the test waits for the entry before reading it.
    ASSERT_TRUE(kav::test::waitUntil([&] { return !server->requests().empty(); }));
    // Status 0 in the log stands for a request that was received but given no answer.
    EXPECT_EQ(server->requests().front().status, 0);
}

TEST_F(HttpClientTest, MalformedBodyIsAReplyWhoseJsonFails)
{
    devserver::Fault f;
    f.malformedBody = true;
    server->setFault("GET", "/api/v1/auth/accounts", f);
    auto c = client();
    HttpResponse r = await(c->send(HttpRequest::get(QStringLiteral("/api/v1/auth/accounts"))));
    // The exchange itself succeeded, so send() returns normally; parsing happens when json() is
    // called, and that is where the error belongs.
    EXPECT_EQ(r.status, 200);
    EXPECT_THROW(r.json(), FormatError);
}

// Needs no server: the replies and errors are built by hand, which lets the test choose their
// bodies freely.
TEST(HttpReplyJson, NestingIsTakenUpToTheLimitAndRefusedPastIt)
{
    // A depth of 3 gives "[[[]]]": well-formed JSON whose only difficulty is its nesting.
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    const auto detailBody = [](const QByteArray &value) { return "{\"detail\":" + value + "}"; };
    HttpResponse reply;
    reply.status = 200;

    reply.body = nested(kMaxOutsideJsonDepth);
    Json value = reply.json();
    // Starting at level 1, the loop steps down limit-1 times and lands on the innermost array,
    // which is empty. Each child is copied out before the assignment replaces its parent.
    for (int level = 1; level < kMaxOutsideJsonDepth; ++level)
        value = Json(value.at(0));
    EXPECT_EQ(value, Json::array());
    // The object around the value is a level of its own, so the value gets one level less: 1 + 127
    // makes the 128 that the message below names.
    const QByteArray deepestDetail = detailBody(nested(kMaxOutsideJsonDepth - 1));
    EXPECT_EQ(HttpStatusError(422, deepestDetail, {}, "GET", QUrl()).detail(),
              QString::fromLatin1(nested(kMaxOutsideJsonDepth - 1)));

    // One level past the limit, and a depth that overflowed a thread's stack once copied.
    for (const int depth : {kMaxOutsideJsonDepth + 1, 100000}) {
        SCOPED_TRACE(depth);
        reply.body = nested(depth);
        try {
            reply.json();
            ADD_FAILURE() << "taken";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("Sunucu yanıtı okunamadı: JSON verisi 128 düzeyden daha derin iç içe geçmiş."));
        }
        // Building the error must not throw, although its body cannot be parsed: detail and JSON
        // are then absent and the message falls back to the bare status.
        const HttpStatusError error(422, detailBody(nested(depth - 1)), {}, "GET", QUrl());
        EXPECT_EQ(error.detail(), std::nullopt);
        EXPECT_EQ(error.jsonBody(), std::nullopt);
        EXPECT_EQ(error.message(), QStringLiteral("Sunucu hatası (HTTP 422)"));
    }
}

TEST_F(HttpClientTest, FaultWithCountAppliesThatManyTimes)
{
    devserver::Fault f;
    f.status = 503;
    // The first request uses up the fault and gets 503; the second reaches the real route and gets
    // 200.
    f.times = 1;
    server->setFault("GET", "/api/v1/auth/accounts", f);
    auto c = client();
    EXPECT_EQ(failureOf<HttpStatusError>(c->send(HttpRequest::get(QStringLiteral("/api/v1/auth/accounts")))).status(),
              503);
    EXPECT_EQ(await(c->send(HttpRequest::get(QStringLiteral("/api/v1/auth/accounts")))).status, 200);
}

// Each limit is the only short one in its case, so the failure must name it.
TEST_F(HttpClientTest, EachTimeOutFiresAtItsOwnLimit)
{
    // The two listeners fail at different stages: here the connection itself does not complete,
    // while the other one connects and then leaves what is sent unread.
    SilentListener unreachable(true);
    SilentListener deaf(false);
    devserver::Fault slow;
    // 4 s lies far above the 300 ms limits, so the reply cannot win the race, and far below the 15
    // s ones, so those cannot be what ends the request.
    slow.delayMs = 4000;
    server->setFault("GET", "/api/v1/auth/accounts", slow);
    const QString slowUrl = base + QStringLiteral("/api/v1/auth/accounts");
    const int longMs = 15000;

    struct Case {
        const char *name;
        QString url;
        // For the send case this is 48 MiB, far beyond what the two sockets buffer, so writing has
        // to stall once their buffers are full.
        QByteArray body;
        int connect, send, receive;
        std::optional<int> total;
        Reason expected;
    } cases[] = {
        {"connect", unreachable.url(), {}, 300, longMs, longMs, {}, Reason::ConnectTimeout},
        {"send", deaf.url(), QByteArray(48 * 1024 * 1024, 'x'), longMs, 300, longMs, {}, Reason::SendTimeout},
        {"receive", slowUrl, {}, longMs, longMs, 300, {}, Reason::ReceiveTimeout},
        {"total", slowUrl, {}, longMs, longMs, longMs, 300, Reason::TotalTimeout},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Positional options: base address, then the connect, send and receive limits. The empty
        // address is replaced in client(), though the cases use absolute ones anyway.
        auto c = client({QString(), tc.connect, tc.send, tc.receive});
        HttpRequest r;
        r.url = tc.url;
        if (!tc.body.isEmpty()) {
            r.method = "POST";
            r.body = tc.body;
        }
        // Empty in the first three cases, so no total limit from the request competes with the one
        // under test.
        r.totalTimeoutMs = tc.total;
        if (tc.total)
            r.totalTimeoutMessage = QStringLiteral("Oturum kontrolü zaman aşımı.");
        auto e = failureOf<HttpNoReplyError>(c->send(r));
        EXPECT_EQ(e.reason(), tc.expected);
        EXPECT_TRUE(e.isTimeout());
        if (tc.total)
            EXPECT_EQ(e.message(), QStringLiteral("Oturum kontrolü zaman aşımı."));
    }
}

TEST_F(HttpClientTest, LargeUploadCompletesWithinShortIdleLimits)
{
    // Sending and receiving each last 50 steps of 50 ms, above the idle limit of 2 s, while
    // progress never waits much longer than a step: only limits restarted by it let it through.
    PacedServer paced(50, 50);
    auto c = client({QString(), 2000, 2000, 2000});
    HttpRequest r;
    r.method = "PUT";
    // An absolute address takes precedence over the client's base, so this request goes to the
    // paced server and not to the fixture's.
    r.url = paced.url();
    // Far more than the paced 12.5 MiB and what the two sockets hold (at most 4.5 MiB).
    r.body = QByteArray(32 * 1024 * 1024, 'k');
    const HttpResponse reply = await(c->send(r), 120000);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, paced.reply());
    // The paced server answers 201 even if the body breaks off early, so the status alone would
    // not show that the upload was complete.
    EXPECT_EQ(paced.bodyBytesRead(), r.body.size());
}

TEST_F(HttpClientTest, PerRequestTimeOutReplacesTheClients)
{
    devserver::Fault slow;
    slow.delayMs = 4000;
    server->setFault("GET", "/api/v1/auth/session", slow);
    auto c = client({QString(), 15000, 15000, 15000});
    HttpRequest r = HttpRequest::get(QStringLiteral("/api/v1/auth/session"));
    // The reply comes after 4 s, within the client's 15 s. If the request's own value were
    // ignored, the request would succeed and failureOf would report that.
    r.receiveTimeoutMs = 200;
    EXPECT_EQ(failureOf<HttpNoReplyError>(c->send(r)).reason(), Reason::ReceiveTimeout);
}

TEST_F(HttpClientTest, CancelTokenEndsTheRequestWithItsReason)
{
    devserver::Fault slow;
    slow.delayMs = 4000;
    server->setFault("GET", "/api/v1/auth/accounts", slow);
    auto c = client();
    auto token = CancelToken::create();
    HttpRequest r = HttpRequest::get(QStringLiteral("/api/v1/auth/accounts"));
    r.cancelToken = token;
    auto task = c->send(r);
    // Lets the event loop get the request under way, so that the cancel below meets one in flight;
    // the assertion after it rules out a task that has already ended.
    kav::test::drainEvents();
    ASSERT_FALSE(task.isReady());
    token->cancel(QStringLiteral("Giriş zaman aşımı"));
    // The task is moved because a coroutine task has one owner and failureOf takes it over.
    auto e = failureOf<HttpNoReplyError>(std::move(task));
    EXPECT_EQ(e.reason(), Reason::Cancelled);
    EXPECT_EQ(e.message(), QStringLiteral("Giriş zaman aşımı"));
}

TEST_F(HttpClientTest, AlreadyCancelledTokenNeverConnects)
{
    auto c = client();
    HttpRequest r = HttpRequest::get(QStringLiteral("/api/v1/auth/accounts"));
    r.cancelToken = CancelToken::create();
    // Cancelled before send() sees it, and without a message of its own.
    r.cancelToken->cancel();
    EXPECT_EQ(failureOf<HttpNoReplyError>(c->send(r)).reason(), Reason::Cancelled);
    // Gives a connection that was wrongly begun the chance to show up in the log; without this the
    // empty log would prove little.
    kav::test::drainEvents();
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpClientTest, CloseCancelsRequestsInFlightAndRefusesNewOnes)
{
    devserver::Fault slow;
    slow.delayMs = 4000;
    server->setFault("GET", "/api/v1/auth/accounts", slow);
    auto c = client();
    auto task = c->send(HttpRequest::get(QStringLiteral("/api/v1/auth/accounts")));
    kav::test::drainEvents();
    // Closing ends the pending task with an error instead of leaving its awaiter waiting for good.
    c->close();
    EXPECT_EQ(failureOf<HttpNoReplyError>(std::move(task)).reason(), Reason::Cancelled);
    // The path has no route, so a request that did go out would fail with a status error, not as
    // cancelled.
    EXPECT_EQ(failureOf<HttpNoReplyError>(c->send(HttpRequest::get(QStringLiteral("/x")))).reason(), Reason::Cancelled);
}

TEST_F(HttpClientTest, OnlyHttpsOrLoopbackAddressesAreAllowed)
{
    // The allowed ones are HTTPS to any host and plain HTTP to loopback: the entire 127.x.x.x
    // range, "localhost" and the IPv6 form. The refused ones include private networks, other
    // schemes even on loopback, and a host that merely begins with "localhost", which a prefix
    // comparison would let through.
    struct Case {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://api.kavrion.example/", true},
        {"http://127.0.0.1:8765/", true},
        {"http://127.9.3.1/", true},
        {"http://localhost:80/", true},
        {"http://[::1]:9/", true},
        {"http://api.kavrion.example/", false},
        {"http://10.0.0.1/", false},
        {"http://192.168.1.5/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"http://localhost.evil.example/", false},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(HttpClient::isAllowedAddress(QUrl(QString::fromLatin1(tc.url))), tc.allowed) << tc.url;
}

TEST_F(HttpClientTest, PlainHttpToOtherHostIsRefusedBeforeAnyConnection)
{
    HttpClient::Options insecure;
    insecure.baseUrl = QStringLiteral("http://api.kavrion.example/");
    EXPECT_THROW(HttpClient{insecure}, InsecureAddressError);

    // Built without a base address, so the constructor has nothing to refuse and the check has to
    // happen in send().
    HttpClient c;
    auto task = c.send(HttpRequest::get(QStringLiteral("http://api.kavrion.example/api/v1/auth/me")));
    // Refused synchronously: the task is over before the event loop ever ran.
    EXPECT_TRUE(task.isReady());
    // The error is kept inside the finished task and surfaces on awaiting it, not at the call to
    // send().
    EXPECT_THROW(await(std::move(task)), InsecureAddressError);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToAllowedAddresses)
{
    auto c = client();
    EXPECT_THROW(await(c->send(HttpRequest::get(QStringLiteral("/test/redirect")))), InsecureAddressError);
    // The allowed redirect is checked as well, so a client that refused every redirect could not
    // pass.
    EXPECT_EQ(await(c->send(HttpRequest::get(QStringLiteral("/test/redirect-here")))).body, blob);
}

TEST_F(HttpClientTest, ATokenFollowsARedirectOnlyWithinItsOrigin)
{
    auto c = client();
    // The same request with or without credentials, so the token is the only difference between
    // the cases.
    auto get = [](const char *path, bool withToken) {
        HttpRequest r = HttpRequest::get(QString::fromLatin1(path));
        if (withToken)
            r.bearer(QStringLiteral("secret-token"));
        return r;
    };
    // The second route's echo proves that the header was sent again after the redirect, not just
    // that the redirect was followed.
    EXPECT_EQ(await(c->send(get("/test/redirect-same", true))).body, QByteArray("Bearer secret-token"));
    // Without credentials there is nothing to leak: the redirect is followed.
    EXPECT_EQ(await(c->send(get("/test/redirect-other", false))).body, QByteArray());

    // The requests above are in the log too, so what counts is the difference. One more entry
    // means that the redirect's target was not asked, since it would land in this same log.
    const auto before = server->requests().size();
    const auto refused = failureOf<HttpNoReplyError>(c->send(get("/test/redirect-other", true)));
    EXPECT_EQ(refused.reason(), Reason::Redirect);
    // The message shows only the origin of the target: the base address with its host replaced,
    // without the path of the echo route.
    QUrl other(base);
    other.setHost(QStringLiteral("localhost"));
    EXPECT_EQ(refused.message(),
              QStringLiteral("Sunucu isteği başka bir adrese yönlendirdi: ") + other.toDisplayString());
    const auto log = server->requests();
    ASSERT_EQ(log.size(), before + 1) << "the other origin was never asked";
    EXPECT_EQ(log.back().path, "/test/redirect-other");
}

TEST_F(HttpClientTest, ARedirectLoopFailsAsSuchAfterTheLastRedirectFollowed)
{
    auto c = client();
    // The boundary from the permitted side: exactly kMaxRedirects hops still deliver the blob.
    EXPECT_EQ(await(c->send(HttpRequest::get(QStringLiteral("/test/hops?n=%1").arg(HttpClient::kMaxRedirects)))).body,
              blob);

    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        // Each method is counted from an empty log, so the total below belongs to this round
        // alone.
        server->clearRequests();
        HttpRequest request = post
                                  ? HttpRequest::postJson(QStringLiteral("/test/loop"), Json{{"events", Json::array()}})
                                  : HttpRequest::get(QStringLiteral("/test/loop"));
        // The loop stays within one origin, so the token does not stop the first redirect and the
        // count is what ends the request.
        const auto error = failureOf<HttpNoReplyError>(c->send(request.bearer(QStringLiteral("secret-token"))));
        EXPECT_EQ(error.reason(), Reason::TooManyRedirects);
        EXPECT_EQ(error.message(), QStringLiteral("Sunucu isteği çok fazla kez yönlendirdi (yönlendirme döngüsü)."));
        // The first request plus one for each redirect followed; the redirect in the last reply is
        // counted but not followed.
        EXPECT_EQ(server->requests().size(), std::size_t(HttpClient::kMaxRedirects + 1));
    }
}

TEST_F(HttpClientTest, ATricklingReplyEndsAtTheTotalLimit)
{
    // Every idle limit is long and each byte restarts the receive one: only the total ends it.
    HttpClient::Options o;
    o.connectTimeoutMs = o.sendTimeoutMs = o.receiveTimeoutMs = 15000;
    o.totalTimeoutMs = 400;
    o.totalTimeoutMessage = QStringLiteral("Sunucu yanıtı zaman sınırı içinde tamamlanmadı.");
    auto c = client(o);
    // A POST, because the trickling route is registered for that method alone.
    const HttpRequest request = HttpRequest::postJson(QStringLiteral("/test/trickle"), Json::object());
    auto error = failureOf<HttpNoReplyError>(c->send(request));
    EXPECT_EQ(error.reason(), Reason::TotalTimeout);
    EXPECT_EQ(error.message(), o.totalTimeoutMessage);

    // A request's own limit and message replace the client's.
    HttpRequest own = request;
    // Sent through the same client, whose 400 ms limit is still in place, so the message shows
    // which of the two applied.
    own.totalTimeoutMs = 300;
    own.totalTimeoutMessage = QStringLiteral("Kendi sınırı.");
    error = failureOf<HttpNoReplyError>(c->send(own));
    EXPECT_EQ(error.reason(), Reason::TotalTimeout);
    EXPECT_EQ(error.message(), QStringLiteral("Kendi sınırı."));
}

TEST_F(HttpClientTest, ABodyAboveItsLimitFailsWithoutBeingReadWhole)
{
    // The size SetUp gives blob; a limit of one byte less, 307199 against 307200, is the smallest
    // excess possible.
    const qint64 blobSize = 300 * 1024;
    const struct {
        const char *name;
        const char *path;
        // One of the two limits is set in each case, so the failure can be traced to it. The
        // endless cases use 1 MiB, which the 2 MiB burst passes at once, without waiting for the
        // paced pieces.
        std::optional<qint64> requestLimit;
        std::optional<qint64> clientLimit;
        bool download;
    } cases[] = {
        {"announced length above the request's limit", "/test/blob", blobSize - 1, std::nullopt, false},
        {"announced length above the client's limit", "/test/blob", std::nullopt, blobSize - 1, false},
        {"endless reply", "/test/endless", qint64(1024 * 1024), std::nullopt, false},
        {"endless error body", "/test/endless?status=500", qint64(1024 * 1024), std::nullopt, false},
        {"endless error body of a download", "/test/endless?status=502", qint64(1024 * 1024), std::nullopt, true},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient::Options o;
        o.maxBodyBytes = c.clientLimit;
        auto http = client(o);
        HttpRequest request = HttpRequest::get(QString::fromLatin1(c.path));
        request.maxBodyBytes = c.requestLimit;
        try {
            // Downloads join in only with an error status, since an error body is kept in memory
            // even when the reply was meant for a file.
            await(c.download ? http->download(request, dir.filePath(QStringLiteral("out"))) : http->send(request));
            ADD_FAILURE() << "the reply was taken whole";
        } catch (const HttpNoReplyError &error) {
            // For the error statuses too the size is what gets reported: an HttpStatusError would
            // not be caught here and would fail the test.
            EXPECT_EQ(error.reason(), Reason::TooLarge);
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Sunucu yanıtı çok büyük: en fazla ")))
                << error.message().toStdString();
        }
    }

    // At the limit exactly, and a download to a file, which holds nothing in memory.
    HttpRequest exact = HttpRequest::get(QStringLiteral("/test/blob"));
    exact.maxBodyBytes = blobSize;
    // The temporary client lives to the end of the full expression and so outlasts the await
    // inside it.
    EXPECT_EQ(await(client()->send(exact)).body, blob);
    HttpRequest toFile = HttpRequest::get(QStringLiteral("/test/blob"));
    // A limit of a single byte does not stop a successful download, because it applies to bodies
    // held in memory.
    toFile.maxBodyBytes = 1;
    await(client()->download(toFile, dir.filePath(QStringLiteral("blob"))));
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("blob"))).size(), blobSize);
}

TEST_F(HttpClientTest, ByteReplyAndStreamedDownloadWithProgress)
{
    auto c = client();
    HttpResponse bytes = await(c->send(HttpRequest::get(QStringLiteral("/test/blob"))));
    EXPECT_EQ(bytes.body, blob);

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("photo.partial"));
    std::vector<std::pair<qint64, qint64>> progress;
    HttpRequest r = HttpRequest::get(QStringLiteral("/test/blob"));
    // Captures the local vector by reference, which holds because the request is awaited to its
    // end before the vector goes away.
    r.onReceiveProgress = [&](qint64 received, qint64 total) { progress.emplace_back(received, total); };
    HttpResponse file = await(c->download(r, path));
    EXPECT_EQ(file.status, 200);
    // The bytes went to the file, so the reply carries just the status and headers.
    EXPECT_TRUE(file.body.isEmpty());
    EXPECT_EQ(file.header("Content-Type").value_or(""), "image/png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), blob);
    ASSERT_FALSE(progress.empty());
    // The last report has to be the complete one, with both numbers at 307200.
    EXPECT_EQ(progress.back(), std::make_pair(qint64(blob.size()), qint64(blob.size())));
    // Equal neighbours are accepted, as two reports may name the same count, but the count must
    // not go back.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].first, progress[i].first);
}

TEST_F(HttpClientTest, DownloadWithErrorStatusKeepsTheBodyInTheError)
{
    devserver::Fault f;
    f.status = 404;
    f.detail = "Fotoğraf bulunamadı.";
    server->setFault("GET", "/test/blob", f);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("photo"));
    auto c = client();
    auto e = failureOf<HttpStatusError>(c->download(HttpRequest::get(QStringLiteral("/test/blob")), path));
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.detail(), QStringLiteral("Fotoğraf bulunamadı."));
    // QFileInfo gives size 0 both for an empty file and for a missing one, so this accepts either,
    // as long as the error text did not end up in the file.
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST_F(HttpClientTest, MultipartUploadSendsFieldsAndFileInOrder)
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ogrenci.jpg"));
    // The length is passed explicitly because the data contains zero bytes, at which a plain C
    // string would end; 20 also takes in the literal's own closing zero.
    QByteArray photo("\xFF\xD8\xFF\xE0 jpeg bytes \x00\x01\x02", 20);
    {
        // The inner block closes the file, which flushes it, before the upload opens it again.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(photo);
    }
    devserver::Fault accepted;
    // A fault is used here to give a successful answer, so the upload needs no stored student.
    accepted.status = 201;
    server->setFault("POST", "/api/v1/students/s-1/photo", accepted);
    auto c = client();
    HttpRequest r;
    r.method = "POST";
    r.url = QStringLiteral("/api/v1/students/s-1/photo");
    r.multipart = {MultipartField::text("event_id", QStringLiteral("e-1")),
                   MultipartField::text("device_id", QStringLiteral("d-ş")), MultipartField::file("file", path)};
    std::vector<qint64> sent;
    r.onSendProgress = [&](qint64 done, qint64) { sent.push_back(done); };
    EXPECT_EQ(await(c->send(r)).status, 201);

    auto log = server->requests();
    ASSERT_EQ(log.size(), 1u);
    // rfind limited to position 0 works as a starts-with test; the boundary after the prefix
    // varies and is left unchecked.
    EXPECT_EQ(log[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    const auto &parts = log[0].parts;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "event_id");
    EXPECT_EQ(parts[0].content, "e-1");
    EXPECT_EQ(parts[1].name, "device_id");
    EXPECT_EQ(parts[1].content, "d-ş");
    EXPECT_EQ(parts[2].name, "file");
    // Only the file's own name is sent, not the directory it was read from.
    EXPECT_EQ(parts[2].fileName, "ogrenci.jpg");
    // No type was given for the file, and none is derived from its .jpg ending.
    EXPECT_EQ(parts[2].contentType, "application/octet-stream");
    EXPECT_EQ(parts[2].content, photo.toStdString());
    ASSERT_FALSE(sent.empty());
    // Progress counts the whole encoded body, with its fields, part headers and boundaries, so the
    // last value exceeds the photo's size.
    EXPECT_GT(sent.back(), photo.size());
}

TEST_F(HttpClientTest, MissingUploadFileFailsWithoutSending)
{
    auto c = client();
    HttpRequest r;
    r.method = "POST";
    r.url = QStringLiteral("/api/v1/students/s-1/photo");
    r.multipart = {MultipartField::file("file", QStringLiteral("/nonexistent/photo.jpg"))};
    // The failure is local, from opening the file, and must come before any connection; the empty
    // log below confirms that.
    EXPECT_THROW(await(c->send(r)), AppError);
    kav::test::drainEvents();
    EXPECT_TRUE(server->requests().empty());
}

// A body counts only when it arrived whole: by its last chunk, by its announced
// length, or, with neither, by the close that ends it.
TEST(HttpClientCutReplyTest, AReplyCutShortIsNeverTakenWhole)
{
    QByteArray body = "{\"students\":[";
    // The multiplier scatters the numbers (0, 7919, 5831, ...) without repeating one, so the text
    // compresses less well and half of its deflated form is still a sizeable piece.
    for (int i = 0; i < 4000; ++i)
        body += "{\"id\":\"s-" + QByteArray::number(i * 7919 % 10007) + "\"},";
    body += "{}]}";
    // A third of the body, used both as the first chunk of complete replies and as the part that
    // arrives in cut ones.
    const QByteArray head = body.left(body.size() / 3);
    const QByteArray deflated = qCompress(body, 9).mid(4); // without qCompress's length prefix
    const QByteArray json = "Content-Type: application/json\r\n";
    // Writes each part with its size in hex, so 300 bytes are announced as "12c". Empty parts are
    // skipped because a chunk of size 0 would mark the end of the body; leaving out that mark is
    // how a cut between chunks is made.
    auto chunked = [&](int status, const QByteArray &first, const QByteArray &second, bool last) {
        QByteArray r =
            "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n";
        for (const QByteArray &part : {first, second}) {
            if (!part.isEmpty())
                r += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        if (last)
            r += "0\r\n\r\n";
        return r;
    };
    // The announced length is independent of the bytes sent, so a mismatch can be produced at
    // will.
    auto withLength = [&](int status, qint64 length, const QByteArray &sent, const QByteArray &extra = {}) {
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + json + extra +
               "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" + sent;
    };
    auto deflatedWithLength = [&](const QByteArray &sent) {
        return withLength(200, deflated.size(), sent, "Content-Encoding: deflate\r\n");
    };
    // With neither a length nor chunks a cut cannot be told from the end, so this form appears
    // only in cases that are complete.
    auto closeDelimited = [&](const QByteArray &version, const QByteArray &sent) {
        return version + " 200 OK\r\n" + json + "Connection: close\r\n\r\n" + sent;
    };
    // A chunk announced whole whose bytes stop part-way.
    const QByteArray cutInsideAChunk = "HTTP/1.1 200 X\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n" +
                                       QByteArray::number(body.size(), 16) + "\r\n" + head;

    // These match the three ways a round can end below: a returned reply, an HttpStatusError or an
    // HttpNoReplyError.
    enum class Outcome { Whole, StatusError, Cut };
    const struct {
        const char *name;
        QByteArray reply;
        // When set, the case holds for a client that asks for deflate and for one that does not,
        // since both forms are complete or both are cut.
        QByteArray deflatedReply;
        Outcome outcome;
        // Left at 0 for the cut cases, where no status reaches the caller.
        int status;
    } cases[] = {
        {"complete chunked", chunked(200, head, body.mid(head.size()), true), {}, Outcome::Whole, 200},
        {"chunked cut between chunks", chunked(200, head, {}, false), {}, Outcome::Cut, 0},
        {"chunked cut inside a chunk", cutInsideAChunk, {}, Outcome::Cut, 0},
        {"complete length", withLength(200, body.size(), body), {}, Outcome::Whole, 200},
        {"length longer than the bytes sent", withLength(200, body.size(), head), {}, Outcome::Cut, 0},
        {"length announced, no body sent", withLength(200, body.size(), {}), {}, Outcome::Cut, 0},
        {"close-delimited, HTTP/1.1", closeDelimited("HTTP/1.1", body), {}, Outcome::Whole, 200},
        {"close-delimited, HTTP/1.0", closeDelimited("HTTP/1.0", body), {}, Outcome::Whole, 200},
        {"complete, deflated if asked", withLength(200, body.size(), body), deflatedWithLength(deflated),
         Outcome::Whole, 200},
        {"cut short of its length, deflated if asked", withLength(200, body.size(), head),
         deflatedWithLength(deflated.left(deflated.size() / 2)), Outcome::Cut, 0},
        {"complete chunked error body", chunked(503, head, body.mid(head.size()), true), {}, Outcome::StatusError, 503},
        {"chunked error body cut", chunked(503, head, {}, false), {}, Outcome::Cut, 0},
        {"error body shorter than its length", withLength(404, body.size(), head), {}, Outcome::Cut, 0},
        {"error body cut short of its length, deflated if asked", withLength(502, body.size(), head),
         "HTTP/1.1 502 X\r\n" + json + "Content-Encoding: deflate\r\nContent-Length: " +
             QByteArray::number(deflated.size()) + "\r\n\r\n" + deflated.left(deflated.size() / 2),
         Outcome::Cut, 0},
    };
    QTemporaryDir dir;
    // One client for all rounds, without a base address, so a broken connection in one case must
    // not spoil the next.
    HttpClient http;
    for (const auto &tc : cases) {
        for (const bool toFile : {false, true}) {
            SCOPED_TRACE(std::string(tc.name) + (toFile ? ", to a file" : ", in memory"));
            // Qt 6.4 may take a chunked body cut right after an answer that came before it
            // had done with sending its request for whole; nothing in its reply tells.
            RawReplyServer raw(tc.reply, tc.deflatedReply, 20);
            const QString path = dir.filePath(QStringLiteral("download.partial"));
            const HttpRequest request = HttpRequest::get(raw.url(QStringLiteral("/page")));
            try {
                const HttpResponse r = await(toFile ? http.download(request, path) : http.send(request));
                QByteArray received = r.body;
                // A download is judged by what is in the file, so both variants go through the
                // same comparison with the full body.
                if (toFile) {
                    EXPECT_TRUE(r.body.isEmpty());
                    QFile f(path);
                    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
                    received = f.readAll();
                }
                // Returning normally is itself the error for the other outcomes; the sizes in the
                // message show how much was passed off as whole.
                if (tc.outcome != Outcome::Whole) {
                    ADD_FAILURE() << "taken as a whole reply: " << received.size() << " of " << body.size() << " bytes";
                } else {
                    EXPECT_EQ(r.status, tc.status);
                    EXPECT_EQ(received.size(), body.size());
                    EXPECT_EQ(received, body);
                }
            } catch (const HttpStatusError &e) {
                EXPECT_EQ(tc.outcome, Outcome::StatusError) << "an error status with " << e.body().size() << " bytes";
                EXPECT_EQ(e.status(), tc.status);
                // An error body is held to the same rule: it has to be complete, and it arrives in
                // the error even when the request was a download.
                EXPECT_EQ(e.body(), body);
            } catch (const HttpNoReplyError &e) {
                EXPECT_EQ(tc.outcome, Outcome::Cut) << e.message().toStdString();
                // A cut reply counts as a lost connection, even though a status line and headers
                // had already arrived.
                EXPECT_EQ(e.reason(), Reason::Connection);
                EXPECT_EQ(e.message().toStdString(), "Sunucu yanıtı yarıda kesildi.");
            }
            // Holds for complete error replies as well as cut ones: after any failure there is no
            // partial file that could pass for a finished download.
            if (tc.outcome != Outcome::Whole)
                EXPECT_FALSE(QFile::exists(path)) << "a failed download left its file";
            // The path is shared by all rounds, so it is cleared here; otherwise a file from one
            // round could fail the check in the next.
            QFile::remove(path);
        }
    }
}

} // namespace
