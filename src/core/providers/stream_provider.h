#pragma once

#include "core/database/live_query.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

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
    // by its like keeps it); the next `keepFor` subscribes anew. Its consumers must keep it.
    void setReleasedWhenUnkept(bool released) { m_releasedWhenUnkept = released; }
    // Keeps the stream for as long as `owner` lives; subscribes anew if it was released.
    void keepFor(QObject *owner);
    bool isReleased() const { return m_released; }

Q_SIGNALS:
    // Every state change: loading after a rebuild, each data event, each error.
    void changed();

protected:
    // Takes the new stream, drops the old one and starts it.
    void attach(db::LiveQueryBase *query);
    virtual void takeValue() = 0;
    virtual void clearValue() = 0;

private:
    void onData();
    void onError();
    void releaseIfUnkept();

    QPointer<db::LiveQueryBase> m_query;
    QSet<QObject *> m_keepers;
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

    // The latest data, shared with the stream and every other holder; null while
    // loading or after an error.
    const std::shared_ptr<const T> &value() const { return m_value; }

    void rebuild() override
    {
        if (isReleased())
            return;
        db::LiveQuery<T> *query = m_factory();
        m_live = query;
        attach(query);
    }

protected:
    void takeValue() override { m_value = m_live ? m_live->value() : nullptr; }
    void clearValue() override { m_value.reset(); }

private:
    Factory m_factory;
    QPointer<db::LiveQuery<T>> m_live;
    std::shared_ptr<const T> m_value;
};

} // namespace kav
