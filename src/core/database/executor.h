#pragma once

#include "core/database/connection.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace kav::db {

// One worker thread owning one SQLite connection. Jobs run strictly one after
// another in the order they were submitted; each job's result (or exception) is
// handed back to the awaiting coroutine on the thread that owns the executor.
//
// The connection opens lazily, on the worker, at the first job:
//   resolve the path (a failure there fails every later job),
//   open the file, run the setup hook (a failure closes the file; the next job opens anew),
//   run the migration hook (a failure fails every later job).
class DatabaseExecutor : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The database file; ":memory:" for a private in-memory database. May throw.
        std::function<QString()> resolvePath;
        // Runs on the raw connection after the file is opened, before migrations.
        std::function<void(Connection &)> setup;
        // SQLite failures about the file (damaged, cannot be opened or written) while it is
        // opened, set up or migrated become a DatabaseFileError that explains them, and so
        // does a job's failure that finds the file damaged (past the pages an open reads).
        // Once the file is found damaged the connection writes nothing more to it (with or
        // without this), and a write it refuses fails as that damage.
        bool explainFileProblems = false;
    };

    explicit DatabaseExecutor(Options options, QObject *parent = nullptr);
    ~DatabaseExecutor() override;

    static std::unique_ptr<DatabaseExecutor> inMemory(QObject *parent = nullptr);
    static std::unique_ptr<DatabaseExecutor> onFile(const QString &path, QObject *parent = nullptr);

    // The database object's migration strategy; set before the first job.
    void setMigration(std::function<void(Connection &)> migration);

    // Submits fn(Connection&) as one job. The job is submitted when run() is
    // called (tasks start eagerly), so submission order is call order. fn, and
    // what it captured, is destroyed after the result is handed over: on the
    // worker when no other job waits, else on the owning thread.
    template <typename F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F, Connection &>>;

    // Ends the connection and the worker; later jobs fail.
    QCoro::Task<> close();
    // Stops the worker once its queued jobs are done and hands every awaiter its
    // result now, on the calling (owning) thread; jobs submitted from then on fail
    // at once. Runs again from the destructor: no awaiter is left suspended.
    void shutdown();
    bool isClosed() const { return m_closed; }

    // Reports tables as changed from the owning thread (explicit notifications).
    void announce(const QSet<QString> &tables);

    // A job's failure as its awaiter gets it: one that found the file damaged, or a write
    // refused since, explained (see Options::explainFileProblems), any other as it is.
    // Called on the worker.
    std::exception_ptr jobFailure(std::exception_ptr error) const;

Q_SIGNALS:
    // Delivered once per outermost commit (or explicit notice), on the owning thread.
    void tablesChanged(const QSet<QString> &tables);

private:
    using Job = std::function<void(Connection *conn, std::exception_ptr openError)>;
    template <typename R> struct JobState {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr error;
        std::coroutine_handle<> handle;
    };
    template <typename R> struct Awaiter;

    void post(Job job, std::function<void()> completion);
    struct Item;
    // Queues `item` under `lock`, then releases it and wakes the worker if it sleeps.
    void enqueue(Item item, std::unique_lock<std::mutex> &lock);
    // Queues a completion for the owning thread, in the order given, after
    // the announcements of the commits its job made. `finished`, the job that
    // ran, is freed by one thread or the other (see there).
    void deliver(std::function<void()> completion, QList<QSet<QString>> announced = {}, Job finished = {});
    void deliverNext();
    void workerLoop();
    // Returns once there is work or after a short while without.
    void spinForWork();
    Connection *ensureOpen();
    void closeConnection();

    Options m_options;
    std::function<void(Connection &)> m_migration;

    // Worker-side state.
    std::unique_ptr<Connection> m_conn;
    std::exception_ptr m_permanentError;

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    struct Item {
        Job job;
        std::function<void()> completion;
        bool needsConnection = true;
    };
    std::deque<Item> m_queue;
    // Completions waiting for the owning thread. Kept here, not only in posted
    // events, because ~QObject drops the events still posted to it.
    struct Done {
        // The tables of each outermost commit of the job, announced first.
        // One hand-over per job: each one wakes the owning thread.
        QList<QSet<QString>> announced;
        std::function<void()> completion;
        // The job that ran, when the owner's thread is to free it.
        Job finished;
    };
    std::deque<Done> m_done;
    // Commits of the running job not yet handed over (worker only).
    QList<QSet<QString>> m_announced;
    bool m_stopping = false;
    // Whether the worker sleeps on m_cv: only then does a submission notify it.
    bool m_workerSleeping = false;
    // Whether the queue holds a job or the worker is to stop; the worker's
    // spin before sleeping reads it without the mutex.
    std::atomic<bool> m_hasWork{false};
    bool m_closed = false;
};

template <typename R> struct DatabaseExecutor::Awaiter {
    DatabaseExecutor *executor;
    std::function<R(Connection &)> fn;
    std::shared_ptr<JobState<R>> state = std::make_shared<JobState<R>>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        state->handle = handle;
        auto st = state;
        auto f = std::move(fn);
        executor->post(
            [st, f = std::move(f), ex = executor](Connection *conn, std::exception_ptr openError) {
                try {
                    if (openError)
                        std::rethrow_exception(openError);
                    if constexpr (std::is_void_v<R>) {
                        f(*conn);
                        st->value = true;
                    } else {
                        st->value.emplace(f(*conn));
                    }
                } catch (...) {
                    st->error = openError ? std::current_exception() : ex->jobFailure(std::current_exception());
                }
            },
            [st] { st->handle.resume(); });
    }
    R await_resume()
    {
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*state->value);
    }
};

template <typename F> auto DatabaseExecutor::run(F fn) -> QCoro::Task<std::invoke_result_t<F, Connection &>>
{
    using R = std::invoke_result_t<F, Connection &>;
    // A named awaiter: GCC 12 mishandles non-trivial temporaries in a co_await operand.
    Awaiter<R> awaiter{this, std::function<R(Connection &)>(std::move(fn))};
    if constexpr (std::is_void_v<R>)
        co_await awaiter;
    else
        co_return co_await awaiter;
}

} // namespace kav::db
