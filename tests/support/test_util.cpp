/*
 * Lets tests wait by pumping Qt events on the calling thread, and locates files under compile-time
 * root folders.
 */
#include "support/test_util.h"

#include <QFile>

namespace kav::test {

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The predicate is tested before the deadline, so a condition that already holds succeeds even
    // with timeoutMs 0.
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void drainEvents(int rounds)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString fixturePath(const QString &relative)
{
    return QStringLiteral(KAV_FIXTURES_DIR "/") + relative;
}

QString binPath(const QString &relative)
{
    return QStringLiteral(KAV_BIN_DIR) + relative;
}

QByteArray readFixture(const QString &relative)
{
    QFile f(fixturePath(relative));
    // Throwing keeps an unreadable fixture from passing as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture: " + relative.toStdString());
    return f.readAll();
}

} // namespace kav::test
