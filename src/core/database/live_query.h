#pragma once

#include "core/database/executor.h"
#include "core/support/free_heap.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kav::db {

// A query that runs when started and again after every announcement naming one
// of its tables. Runs never overlap: notices during a run schedule exactly one
// more run. Every completed run is delivered (changed() or failed()), and the
// query stays alive after an error.
//
// With a generation source, a run that started under another generation than
// it ended with is repeated, so a result computed for a previous actor is never
// delivered.
class LiveQueryBase : public QObject {
    Q_OBJECT
public:
    LiveQueryBase(DatabaseExecutor *source, QSet<QString> tables, std::function<qint64()> generation, QObject *parent);
    ~LiveQueryBase() override;

    // Subscribes and runs once; later calls do nothing.
    void start();
    // Schedules one more run (as a table notice would).
    void refresh();

    bool hasValue() const { return m_hasValue; }
    bool hasError() const { return bool(m_error); }
    std::exception_ptr error() const { return m_error; }
    QString errorMessage() const;
    const QSet<QString> &tables() const { return m_tables; }
    // Runs begun so far (each generation retry counts), for diagnostics and tests.
    int runCount() const { return m_runCount; }
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void changed();
    void failed(const QString &message);

protected:
    // Computes one result into the staging slot; must not touch `this` after suspending.
    virtual QCoro::Task<> compute() = 0;
    // Moves the staged result into place.
    virtual void publish() = 0;

private:
    void onTablesChanged(const QSet<QString> &tables);
    QCoro::Task<> runLoop();

    QPointer<DatabaseExecutor> m_source;
    QSet<QString> m_tables;
    std::function<qint64()> m_generation;
    std::exception_ptr m_error;
    bool m_started = false;
    bool m_running = false;
    bool m_pending = false;
    bool m_hasValue = false;
    int m_runCount = 0;
};

template <typename T> class LiveQuery : public LiveQueryBase {
public:
    using Query = std::function<QCoro::Task<T>()>;
    // A query that hands out the shared value itself, so the worker may keep a weak
    // reference to it and build the next one from it.
    using SharedQuery = std::function<QCoro::Task<std::shared_ptr<const T>>()>;

    LiveQuery(DatabaseExecutor *source, QSet<QString> tables, Query query, std::function<qint64()> generation = {},
              QObject *parent = nullptr)
        : LiveQuery(source, std::move(tables), wrap(std::move(query)), std::move(generation), parent)
    {}
    LiveQuery(DatabaseExecutor *source, QSet<QString> tables, SharedQuery query,
              std::function<qint64()> generation = {}, QObject *parent = nullptr)
        : LiveQueryBase(source, std::move(tables), std::move(generation), parent)
        , m_query(std::move(query))
        , m_staged(std::make_shared<std::shared_ptr<const T>>())
    {}

    // The last delivered value (null before the first successful run). It is shared,
    // never copied: every holder keeps it alive and a later run publishes a new one.
    const std::shared_ptr<const T> &value() const { return m_value; }
    // A large value takes a while to free: not on the UI thread.
    ~LiveQuery() override { letGoOnPool(std::exchange(m_value, nullptr)); }

protected:
    QCoro::Task<> compute() override { return computeInto(m_query, m_staged); }
    void publish() override { replaceLettingGoOnPool(m_value, std::exchange(*m_staged, nullptr)); }

private:
    // A free coroutine: the query and the slot live in its own frame, so the
    // object may be destroyed while it runs.
    static QCoro::Task<> computeInto(SharedQuery query, std::shared_ptr<std::shared_ptr<const T>> slot)
    {
        *slot = co_await query();
    }

    static SharedQuery wrap(Query query)
    {
        return [query = std::move(query)]() -> QCoro::Task<std::shared_ptr<const T>> {
            co_return std::make_shared<const T>(co_await query());
        };
    }

    SharedQuery m_query;
    std::shared_ptr<std::shared_ptr<const T>> m_staged;
    std::shared_ptr<const T> m_value;
};

// The shared value, or an empty one when there is none.
template <typename T> const T &orEmpty(const std::shared_ptr<const T> &value)
{
    static const T empty{};
    return value ? *value : empty;
}

} // namespace kav::db
