#pragma once

#include "core/database/live_query.h"
#include "core/support/free_heap.h"
#include "core/support/work_pool.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace kav {

// One watched stream of the database as screens see it: loading until the first
// event, then the latest data or the latest error. Rebuilding drops the old stream
// and subscribes a new one, so watchers see loading again before the new data.
class StreamProviderBase : public QObject {
    Q_OBJECT
public:
    enum class Status { Loading, Data, Error };
    Q_ENUM(Status)

    using QObject::QObject;
    ~StreamProviderBase() override;

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::Loading; }
    bool hasData() const { return m_status == Status::Data; }
    bool hasError() const { return m_status == Status::Error; }
    std::exception_ptr error() const { return m_error; }
    QString errorMessage() const;
    // Streams subscribed so far (the first build counts), for tests and diagnostics.
    int builds() const { return m_builds; }

    // Cancels the current stream and subscribes anew; nothing while released.
    virtual void rebuild() = 0;

    // A stream too costly to keep for nobody: once the last object that keeps it is gone,
    // it stops watching and lets its value go (after the current event, so a page replaced
    // by its like keeps it), freed on a pool thread; the next `keepFor` subscribes anew.
    // Its consumers must keep it. `changes` announces the writes: while none names one of
    // the stream's tables and another holder still has the value, the next `keepFor` takes
    // that value back and reads nothing until one does.
    void setReleasedWhenUnkept(db::DatabaseExecutor *changes);
    // Keeps the stream for as long as `owner` lives; subscribes anew if it was released.
    void keepFor(QObject *owner);
    bool isReleased() const { return m_released; }

Q_SIGNALS:
    // Every state change: loading after a rebuild, each data event, each error.
    void changed();
    // A released stream was kept again and reads its value anew.
    void readingAnew();

protected:
    // Takes the new stream, drops the old one and starts it.
    void attach(db::LiveQueryBase *query);
    virtual void takeValue() = 0;
    virtual void clearValue() = 0;
    // On release: keeps a weak reference to the value and has the last strong one freed
    // on a pool thread once `query` is gone.
    virtual void letValueGo(QObject *query) = 0;
    // Holds the value as released, if another holder kept it; false when it is gone.
    virtual bool holdReleasedValue() = 0;
    // Makes the held value the stream's.
    virtual void restoreHeldValue() = 0;
    virtual void forgetReleasedValue() = 0;

private:
    void onData();
    void onError();
    void releaseIfUnkept();
    void onTablesAnnounced(const QSet<QString> &tables);

    QPointer<db::LiveQueryBase> m_query;
    QSet<QObject *> m_keepers;
    QPointer<db::DatabaseExecutor> m_changes;
    // The tables of the released stream, and whether one was written since.
    QSet<QString> m_releasedTables;
    bool m_releasedValueCurrent = false;
    // A stream that took its value back starts watching at the first write to its tables.
    bool m_deferStart = false;
    bool m_startDeferred = false;
    bool m_releasedWhenUnkept = false;
    bool m_released = false;
    Status m_status = Status::Loading;
    std::exception_ptr m_error;
    int m_builds = 0;
};

template <typename T> class StreamProvider : public StreamProviderBase {
public:
    // Builds the stream; the provider owns what it returns.
    using Factory = std::function<db::LiveQuery<T> *()>;

    explicit StreamProvider(Factory factory, QObject *parent = nullptr)
        : StreamProviderBase(parent)
        , m_factory(std::move(factory))
    {
        rebuild();
    }
    ~StreamProvider() override { letGoOnPool(std::exchange(m_value, nullptr)); }

    // The latest data, shared with the stream and every other holder; null while
    // loading or after an error.
    const std::shared_ptr<const T> &value() const { return m_value; }

    void rebuild() override
    {
        if (isReleased()) {
            // What was released belongs to what the stream watched before.
            forgetReleasedValue();
            return;
        }
        db::LiveQuery<T> *query = m_factory();
        m_live = query;
        attach(query);
    }

protected:
    // A large value takes a while to free: the old one goes on a pool thread.
    void takeValue() override { replaceLettingGoOnPool(m_value, m_live ? m_live->value() : nullptr); }
    void clearValue() override { letGoOnPool(std::exchange(m_value, nullptr)); }
    void letValueGo(QObject *query) override
    {
        m_releasedValue = m_value;
        QObject::connect(query, &QObject::destroyed, [last = m_value]() mutable {
            if (last)
                workPool()->start([last = std::move(last)]() mutable {
                    last.reset();
                    releaseFreeHeapSoon();
                });
        });
    }
    bool holdReleasedValue() override
    {
        m_heldValue = m_releasedValue.lock();
        m_releasedValue.reset();
        return bool(m_heldValue);
    }
    void restoreHeldValue() override { m_value = std::move(m_heldValue); }
    void forgetReleasedValue() override { m_releasedValue.reset(); }

private:
    Factory m_factory;
    QPointer<db::LiveQuery<T>> m_live;
    std::shared_ptr<const T> m_value;
    std::weak_ptr<const T> m_releasedValue;
    std::shared_ptr<const T> m_heldValue;
};

} // namespace kav
