/*
 * Gives code one interface for time, with a real clock on QTimer and a fake one that moves when
 * told. Fake timers do no waiting: start() records a due time, and advance() jumps from one due
 * time to the next, emitting timeout() and processing events before it picks the following timer.
 * sleep() builds on createTimer(), so it works on both clocks.
 */
#include "core/support/clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace kav {

QCoro::Task<> Clock::sleep(qint64 intervalMs)
{
    // The coroutine resumes inside the timer's own signal: delete it later, not there.
    std::unique_ptr<ClockTimer, void (*)(ClockTimer *)> timer(createTimer(nullptr),
                                                              [](ClockTimer *t) { t->deleteLater(); });
    // Set before start(), since the system timer copies the flag to its QTimer there.
    timer->setSingleShot(true);
    timer->start(intervalMs);
    co_await qCoro(timer.get(), &ClockTimer::timeout);
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

namespace {
class SystemTimer final : public ClockTimer {
public:
    explicit SystemTimer(QObject *parent)
        : ClockTimer(parent)
    {
        m_timer.setTimerType(Qt::CoarseTimer);
        connect(&m_timer, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    void start(qint64 intervalMs) override
    {
        m_timer.setSingleShot(m_singleShot);
        // QTimer takes an int: a negative interval becomes 0, and one above 2147483647 ms, about
        // 24.8 days, fires at that limit.
        m_timer.start(int(std::clamp<qint64>(intervalMs, 0, std::numeric_limits<int>::max())));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};
} // namespace

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

ClockTimer *SystemClock::createTimer(QObject *parent) { return new SystemTimer(parent); }

class FakeClock::Timer final : public ClockTimer {
public:
    Timer(FakeClock *clock, QObject *parent)
        : ClockTimer(parent)
        , m_clock(clock)
    {
    }
    void start(qint64 intervalMs) override
    {
        m_interval = std::max<qint64>(0, intervalMs);
        m_due = m_clock->m_now.toMSecsSinceEpoch() + m_interval;
        m_active = true;
        // Timers due at the same moment fire in the order they were started; a restart goes to the
        // back.
        m_order = ++s_order;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    FakeClock *m_clock;
    qint64 m_interval = 0;
    qint64 m_due = 0;
    quint64 m_order = 0;
    bool m_active = false;
    static inline quint64 s_order = 0;
};

FakeClock::FakeClock(QDateTime start)
    : m_now(std::move(start))
{
}

FakeClock::~FakeClock() = default;

ClockTimer *FakeClock::createTimer(QObject *parent)
{
    auto *t = new Timer(this, parent);
    m_timers.emplace_back(t);
    return t;
}

int FakeClock::activeTimerCount() const
{
    return int(std::count_if(m_timers.begin(), m_timers.end(), [](const auto &t) { return t && t->m_active; }));
}

// With the clock at 0 and a repeating 400 ms timer started there, advance(1000) fires at 400 and
// 800, then leaves the clock at 1000 with the next firing due at 1200.
void FakeClock::advance(qint64 ms)
{
    const qint64 target = m_now.toMSecsSinceEpoch() + ms;
    QCoreApplication::processEvents();
    for (;;) {
        m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [](const auto &t) { return t.isNull(); }),
                       m_timers.end());
        Timer *next = nullptr;
        for (const auto &t : m_timers) {
            if (!t || !t->m_active || t->m_due > target)
                continue;
            if (!next || t->m_due < next->m_due || (t->m_due == next->m_due && t->m_order < next->m_order))
                next = t.data();
        }
        if (!next)
            break;
        // The time moves before the signal, so slots read the due moment and timers they start
        // count from it.
        m_now = QDateTime::fromMSecsSinceEpoch(next->m_due, m_now.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
        // Rearmed before the signal, so a slot can still stop it; a repeating 0 ms timer steps by
        // 1 ms, or this loop would never reach the target.
        if (next->isSingleShot())
            next->m_active = false;
        else
            next->start(next->m_interval == 0 ? 1 : next->m_interval);
        QPointer<Timer> guard(next);
        Q_EMIT next->timeout();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    m_now = QDateTime::fromMSecsSinceEpoch(target, m_now.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
    QCoreApplication::processEvents();
}

} // namespace kav
