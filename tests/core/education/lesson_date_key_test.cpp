/*
 * Checks that a lesson's day key is taken from calendar fields and does not slip to a neighbouring
 * day in another time zone. lessonDateKey() uses the fields of the value it is given, while
 * attendanceDateKey() treats midnight UTC as a stored day and other instants as local time. The
 * suite is meant to run under more than one TZ setting, because several cases can fail only away
 * from UTC.
 */
#include "core/education/lesson_date_key.h"

#include "core/education/domain_test_util.h"
#include "core/support/time_util.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kav;

TEST(LessonDateKey, TheWestRerunReallyRunsBehindUtc)
{
    // Guards the second run of this suite: without a western zone it proves nothing.
    const QDateTime noon(QDate(2025, 1, 5), QTime(12, 0), Qt::LocalTime);
    // New York is five hours behind UTC in January. With a TZ other than the two named here, this
    // test checks nothing.
    if (qgetenv("TZ") == "America/New_York")
        EXPECT_LT(noon.offsetFromUtc(), 0);
    if (qgetenv("TZ") == "Europe/Istanbul")
        EXPECT_EQ(noon.offsetFromUtc(), 3 * 3600);
}

TEST(LessonDateKey, UsesTheDateTimesOwnCalendarFields)
{
    // Converting would shift the day: 22:00 at ten hours behind UTC on 31 December is already 1
    // January in UTC. Year 999 is padded to four digits, and an invalid value gives an empty key.
    const struct {
        QDateTime dateTime;
        const char *key;
    } cases[] = {
        {QDateTime(QDate(2025, 1, 5), QTime(0, 0), Qt::LocalTime), "2025-01-05"},
        {QDateTime(QDate(2025, 1, 5), QTime(23, 59, 59), Qt::LocalTime), "2025-01-05"},
        // No conversion between UTC and local time.
        {QDateTime(QDate(2025, 1, 5), QTime(23, 30), QTimeZone::utc()), "2025-01-05"},
        {QDateTime(QDate(2025, 1, 5), QTime(0, 30), QTimeZone::utc()), "2025-01-05"},
        {QDateTime(QDate(2025, 12, 31), QTime(22, 0), QTimeZone(-10 * 3600)), "2025-12-31"},
        {QDateTime(QDate(999, 3, 9), QTime(12, 0), QTimeZone::utc()), "0999-03-09"},
        {QDateTime(), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lessonDateKey(c.dateTime), QString::fromUtf8(c.key));
    EXPECT_EQ(lessonDateKey(QDate(2024, 2, 29)), QStringLiteral("2024-02-29"));
    EXPECT_EQ(lessonDateKey(QDate()), QString());
}

TEST(LessonDateKey, StoredAttendanceMarksKeepTheirDayInEveryZone)
{
    // A mark is stored at 00:00 UTC of its day and read back as local time.
    const QDate days[] = {QDate(2025, 1, 5),  QDate(2025, 3, 9),   QDate(2025, 3, 30), QDate(2025, 11, 2),
                          QDate(2024, 2, 29), QDate(2025, 12, 31), QDate(2026, 1, 1)};
    // In New York the mark of 5 January reads back as 19:00 on 4 January, yet its key must stay
    // 2025-01-05. The list includes days on which clocks change, a leap day and a year end.
    for (const QDate &day : days) {
        const qint64 stored = QDateTime(day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
        ASSERT_EQ(stored % 86400, 0);
        const QDateTime read = fromStoredSeconds(stored);
        EXPECT_EQ(attendanceDateKey(read), lessonDateKey(day)) << stored;
        EXPECT_EQ(attendanceDateKey(read.toUTC()), lessonDateKey(day)) << stored;
    }
}

TEST(LessonDateKey, OtherInstantsOfPulledMarksUseTheLocalDate)
{
    // Noon UTC is the same calendar day from UTC-11 to UTC+11.
    const QDateTime noon =
        fromStoredSeconds(QDateTime(QDate(2025, 1, 5), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch());
    EXPECT_EQ(attendanceDateKey(noon), QStringLiteral("2025-01-05"));
    const QDateTime justAfter(QDate(2025, 1, 5), QTime(0, 0, 1), QTimeZone::utc());
    // The date of this instant depends on the zone of the run, so it is compared with
    // civilDateText() and not with a fixed string.
    EXPECT_EQ(attendanceDateKey(justAfter), civilDateText(justAfter));
    EXPECT_EQ(attendanceDateKey(QDateTime()), QString());
}
