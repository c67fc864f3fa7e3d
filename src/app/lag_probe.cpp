/*
 * Measures event loop delays with a timer that should fire every 10 ms, and writes each one that
 * is long enough to a text file. The timer's turns and the marks from elsewhere share one clock
 * and one file, so their lines can be set against each other. The destructor adds the longest
 * holds, so these appear only if the parent object is destroyed.
 */
#include "app/lag_probe.h"

#include "core/support/lag_marks.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace kav {

namespace {

constexpr int kIntervalMs = 10;

class LagProbe : public QObject {
public:
    LagProbe(const QString &path, qint64 minimumMs, QObject *parent)
        : QObject(parent)
        , m_file(path)
        , m_minimumMs(minimumMs)
    {
        m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        m_file.write("started " + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n');
        m_file.flush();
        m_clock.start();
        m_last = 0;
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kIntervalMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { turn(); });
        m_timer.start();
        setLagMarkListener([this](const char *what) { mark(what); });
    }

    ~LagProbe() override
    {
        // The listener captures this, so it is taken away before the members it writes to are
        // destroyed.
        setLagMarkListener({});
        std::sort(m_longest.begin(), m_longest.end(), std::greater<>());
        for (const auto &[hold, at] : m_longest)
            m_file.write(QByteArray("longest ") + QByteArray::number(hold) + " at " + QByteArray::number(at) + '\n');
    }

    void mark(const char *what)
    {
        m_file.write(QByteArray::number(m_clock.elapsed()) + " mark " + what + '\n');
        // Flushed per line, so that lines already noted outlive a process that hangs or dies.
        m_file.flush();
    }

private:
    void turn()
    {
        const qint64 now = m_clock.elapsed();
        // Only the time beyond the interval counts: a last turn at 100 and this one at 145 give a
        // hold of 35, written as "145 35".
        const qint64 hold = now - m_last - kIntervalMs;
        m_last = now;
        if (hold < m_minimumMs)
            return;
        m_file.write(QByteArray::number(now) + ' ' + QByteArray::number(hold) + '\n');
        m_file.flush();
        m_longest.emplace_back(hold, now);
        if (m_longest.size() > 10) {
            // Largest first, by hold and then by time, so pop_back() drops the least of the
            // eleven.
            std::sort(m_longest.begin(), m_longest.end(), std::greater<>());
            m_longest.pop_back();
        }
    }

    QFile m_file;
    qint64 m_minimumMs;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    QTimer m_timer;
    std::vector<std::pair<qint64, qint64>> m_longest;
};

} // namespace

void startLagProbeFromEnvironment(QObject *parent)
{
    const QString path = qEnvironmentVariable("KAVRION_LAG_PROBE");
    if (path.isEmpty())
        return;
    bool ok = false;
    const int minimum = qEnvironmentVariableIntValue("KAVRION_LAG_PROBE_MIN_MS", &ok);
    new LagProbe(path, ok ? minimum : 20, parent);
}

} // namespace kav
