#include "core/database/executor.h"

#include "core/database/database_file_error.h"
#include "core/database/private_files.h"
#include "core/support/errors.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <utility>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace kav::db {

namespace {

// A caller awaiting one job after another (a user's registrations, the
// synchronisation's steps) submits the next within tens of microseconds of the
// last result. The worker watches a flag that long before it sleeps: a job that
// comes in time then needs no wake-up, which spares both threads the system
// calls that make up almost half of a round trip.
constexpr std::chrono::microseconds kSpinBeforeSleep{60};

inline void cpuRelax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(_M_IX86) || defined(_M_X64)
    _mm_pause();
#endif
}

using FileProblem = std::optional<QString> (*)(const SqliteError &, bool written);

// An SQLite failure that `problem` finds to be about the file itself becomes the sentence
// that explains it; none: every failure stays as it is. Once a failure on `conn` finds the
// file damaged, the connection writes nothing more to it, and a write it refuses fails as
// that damage.
std::exception_ptr explained(std::exception_ptr error, FileProblem problem, Connection *conn)
{
    try {
        std::rethrow_exception(error);
    } catch (const SqliteError &e) {
        if (conn && isDamage(e))
            refuseWrites(*conn, e.message());
        if (!problem)
            return error;
        const bool written = conn && conn->local<FileWrites>().committed;
        if (conn && isRefusedWrite(*conn, e))
            return std::make_exception_ptr(
                DatabaseFileError(damagedFileText(written), conn->local<FileWrites>().damage));
        if (const std::optional<QString> text = problem(e, written))
            return std::make_exception_ptr(DatabaseFileError(*text, e.message()));
    } catch (...) {
    }
    return error;
}

} // namespace

DatabaseExecutor::DatabaseExecutor(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_thread = std::thread([this] { workerLoop(); });
}

DatabaseExecutor::~DatabaseExecutor()
{
    shutdown();
}

void DatabaseExecutor::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_hasWork.store(true, std::memory_order_release);
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // A resumed awaiter may submit more work; it fails at once and lands here too.
    // Announcements are left out: the owner is going away, as are the events
    // that used to carry them.
    for (;;) {
        Done done;
        {
            std::lock_guard lock(m_mutex);
            if (m_done.empty())
                break;
            done = std::move(m_done.front());
            m_done.pop_front();
        }
        if (done.completion)
            done.completion();
    }
}

void DatabaseExecutor::deliver(std::function<void()> completion, QList<QSet<QString>> announced, Job finished)
{
    {
        std::lock_guard lock(m_mutex);
        // Whichever thread would otherwise wait frees the finished job and what it
        // captured: the owner's while more jobs are queued, else the worker's,
        // once this hand-over is on its way.
        Job toOwner = m_queue.empty() ? Job() : std::move(finished);
        m_done.push_back(Done{std::move(announced), std::move(completion), std::move(toOwner)});
    }
    QMetaObject::invokeMethod(this, &DatabaseExecutor::deliverNext, Qt::QueuedConnection);
}

void DatabaseExecutor::deliverNext()
{
    Done done;
    {
        std::lock_guard lock(m_mutex);
        if (m_done.empty())
            return; // already handed over by shutdown()
        done = std::move(m_done.front());
        m_done.pop_front();
    }
    for (const QSet<QString> &tables : std::as_const(done.announced))
        Q_EMIT tablesChanged(tables);
    if (done.completion)
        done.completion();
}

std::unique_ptr<DatabaseExecutor> DatabaseExecutor::inMemory(QObject *parent)
{
    return std::make_unique<DatabaseExecutor>(Options{[] { return QStringLiteral(":memory:"); }, {}}, parent);
}

std::unique_ptr<DatabaseExecutor> DatabaseExecutor::onFile(const QString &path, QObject *parent)
{
    return std::make_unique<DatabaseExecutor>(Options{[path] { return path; }, {}}, parent);
}

void DatabaseExecutor::setMigration(std::function<void(Connection &)> migration)
{
    m_migration = std::move(migration);
}

void DatabaseExecutor::post(Job job, std::function<void()> completion)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_stopping && !m_closed) {
            enqueue(Item{std::move(job), std::move(completion), true}, lock);
            return;
        }
    }
    // Closed: fail the job without touching the worker.
    job(nullptr, std::make_exception_ptr(StateError(QStringLiteral("Veritabanı kapatıldı."))));
    deliver(std::move(completion));
}

void DatabaseExecutor::enqueue(Item item, std::unique_lock<std::mutex> &lock)
{
    m_queue.push_back(std::move(item));
    m_hasWork.store(true, std::memory_order_release);
    const bool sleeping = m_workerSleeping;
    lock.unlock();
    if (sleeping)
        m_cv.notify_one();
}

void DatabaseExecutor::spinForWork()
{
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (!m_hasWork.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= until)
            return;
        for (int i = 0; i < 64; ++i)
            cpuRelax();
    }
}

void DatabaseExecutor::workerLoop()
{
    for (;;) {
        Item item;
        {
            spinForWork();
            std::unique_lock lock(m_mutex);
            if (!m_stopping && m_queue.empty()) {
                m_workerSleeping = true;
                m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                m_workerSleeping = false;
            }
            if (m_queue.empty()) {
                break;
            }
            item = std::move(m_queue.front());
            m_queue.pop_front();
            m_hasWork.store(m_stopping || !m_queue.empty(), std::memory_order_relaxed);
        }
        Connection *conn = nullptr;
        std::exception_ptr openError;
        if (item.job) {
            if (item.needsConnection) {
                try {
                    conn = ensureOpen();
                } catch (...) {
                    openError = std::current_exception();
                }
            }
            item.job(conn, openError);
        }
        if (item.completion || !m_announced.isEmpty())
            deliver(std::move(item.completion), std::exchange(m_announced, {}), std::move(item.job));
    }
    closeConnection();
}

Connection *DatabaseExecutor::ensureOpen()
{
    const FileProblem openProblem = m_options.explainFileProblems ? &databaseFileProblem : nullptr;
    if (m_permanentError)
        std::rethrow_exception(m_permanentError);
    if (m_conn)
        return m_conn.get();

    QString path;
    try {
        path = m_options.resolvePath ? m_options.resolvePath() : QStringLiteral(":memory:");
    } catch (...) {
        m_permanentError = std::current_exception();
        throw;
    }
    if (path != QLatin1String(":memory:")) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!makePrivateFolder(dir))
            throw StateError(QStringLiteral("Veritabanı klasörü oluşturulamadı: ") + dir);
        // A new file is made private before SQLite writes to it; its journal files take
        // its rights. Whatever keeps it from being made, SQLite's open reports.
        if (!QFileInfo::exists(path)) {
            try {
                createPrivateFile(path);
            } catch (const AppError &) {
            }
        }
    }
    sqlite3 *raw = nullptr;
    const QByteArray utf8 = path.toUtf8();
    const int rc = sqlite3_open_v2(utf8.constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        sqlite3_close_v2(raw);
        std::rethrow_exception(explained(std::make_exception_ptr(SqliteError(message, rc)), openProblem, nullptr));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    auto conn = std::make_unique<Connection>(raw);
    // Handed over with the job's completion, in commit order.
    conn->setCommitListener([this](const QSet<QString> &tables) { m_announced.push_back(tables); });
    try {
        if (m_options.setup)
            m_options.setup(*conn);
    } catch (...) {
        std::exception_ptr error = explained(std::current_exception(), openProblem, conn.get());
        conn.reset();
        sqlite3_close_v2(raw);
        std::rethrow_exception(error);
    }
    m_conn = std::move(conn);
    try {
        if (m_migration)
            m_migration(*m_conn);
    } catch (...) {
        // The connection keeps the error: every later job fails with it.
        m_permanentError = explained(std::current_exception(), openProblem, m_conn.get());
        std::rethrow_exception(m_permanentError);
    }
    return m_conn.get();
}

void DatabaseExecutor::closeConnection()
{
    if (!m_conn)
        return;
    sqlite3 *raw = m_conn->handle();
    m_conn.reset();
    sqlite3_close_v2(raw);
}

QCoro::Task<> DatabaseExecutor::close()
{
    struct CloseAwaiter {
        DatabaseExecutor *ex;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            std::unique_lock lock(ex->m_mutex);
            // Does not open a connection just to close it.
            ex->enqueue(Item{[ex = ex](Connection *, std::exception_ptr) { ex->closeConnection(); },
                             [h] { h.resume(); }, false},
                        lock);
        }
        void await_resume() const noexcept {}
    };
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_stopping)
            co_return;
        m_closed = true;
    }
    co_await CloseAwaiter{this};
}

std::exception_ptr DatabaseExecutor::jobFailure(std::exception_ptr error) const
{
    return explained(std::move(error), m_options.explainFileProblems ? &damagedFileProblem : nullptr, m_conn.get());
}

void DatabaseExecutor::announce(const QSet<QString> &tables)
{
    if (!tables.isEmpty())
        Q_EMIT tablesChanged(tables);
}

} // namespace kav::db
