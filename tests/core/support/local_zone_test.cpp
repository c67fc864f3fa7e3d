#include "core/support/local_zone.h"
#include "core/support/time_util.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace kav;

namespace {

// Restores TZ (and the C library's reading of it) when a test that changes it ends.
class ZoneVariableGuard {
public:
    ZoneVariableGuard()
        : m_wasSet(qEnvironmentVariableIsSet("TZ"))
        , m_value(qgetenv("TZ"))
    {}
    ~ZoneVariableGuard()
    {
        if (m_wasSet)
            qputenv("TZ", m_value);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_wasSet;
    QByteArray m_value;
};

// What the program shows of a run of instants in local time, through both of Qt's ways in.
QString localReadings()
{
    QStringList readings;
    readings << QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // Each half year across a span with and without summer time, and the odd minutes around them.
    for (qint64 seconds = Q_INT64_C(946684800); seconds < Q_INT64_C(1893456000); seconds += 182 * 86400 + 3599) {
        const QDateTime local = fromStoredSeconds(seconds);
        readings << local.toString(Qt::ISODate) + QLatin1Char(' ') + QString::number(local.offsetFromUtc());
        readings << QDateTime(local.date(), local.time()).toString(Qt::ISODateWithMs);
    }
    return readings.join(QLatin1Char('\n'));
}

} // namespace

TEST(LocalZoneFile, LeavesASetZoneAlone)
{
    const ZoneVariableGuard guard;
    for (const QByteArray &zone : {QByteArray("Europe/Istanbul"), QByteArray("America/New_York"), QByteArray("")}) {
        qputenv("TZ", zone);
        pinLocalZoneFile();
        EXPECT_TRUE(qEnvironmentVariableIsSet("TZ")) << zone.constData();
        EXPECT_EQ(qgetenv("TZ"), zone);
    }
}

TEST(LocalZoneFile, GivesTheSameLocalTimesAsAnUnsetZone)
{
    const ZoneVariableGuard guard;
    qunsetenv("TZ");
    tzset();
    const std::string unset = localReadings().toStdString();
    pinLocalZoneFile();
#if defined(__GLIBC__)
    EXPECT_EQ(qgetenv("TZ"), QByteArray(":/etc/localtime"));
#endif
    tzset();
    EXPECT_EQ(localReadings().toStdString(), unset);
}
