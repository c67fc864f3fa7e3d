#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace kav {

// A timer whose time base is a Clock, so tests run the periodic rhythms on a fake clock.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(qint64 intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }

Q_SIGNALS:
    void timeout();

protected:
    bool m_singleShot = false;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The timer belongs to parent (may be null: then the caller owns it).
    virtual ClockTimer *createTimer(QObject *parent) = 0;
    // Completes after the interval; the clock must outlive the wait.
    QCoro::Task<> sleep(qint64 intervalMs);

    // The process-wide real clock.
    static Clock &system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    ClockTimer *createTimer(QObject *parent) override;
};

// Time stands still until advance() is called; due timers fire in time order.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    ~FakeClock() override;
    QDateTime now() const override { return m_now; }
    ClockTimer *createTimer(QObject *parent) override;
    // Moves time forward, firing every timer that falls due on the way (in order),
    // and processing posted events after each firing so coroutines move on.
    void advance(qint64 ms);
    void setNow(const QDateTime &now) { m_now = now; }
    int activeTimerCount() const;

private:
    class Timer;
    friend class Timer;
    QDateTime m_now;
    std::vector<QPointer<Timer>> m_timers;
};

} // namespace kav
