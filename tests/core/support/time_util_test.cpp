/*
 * Checks the conversions between instants and their stored or written forms: whole seconds since
 * 1970, ISO 8601 text and civil dates. Smaller tests cover trimming to an optional text, UUIDs and
 * the messages errors carry. Most expectations use UTC or a fixed offset; where local time is the
 * subject, the expected value is worked out in the machine's own zone, so the results hold
 * wherever the tests run.
 */
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kav;

// Plain integer division cuts towards zero and would go wrong before 1970: -1001 / 1000 is -1,
// while the second that instant falls in is -2.
TEST(StoredSeconds, FloorsTowardsTheEarlierSecond)
{
    struct Case {
        qint64 msecs;
        qint64 seconds;
    } cases[] = {
        {Q_INT64_C(1700000000999), 1700000000}, // ...:00.999 stays on its second
        {Q_INT64_C(1700000000000), 1700000000},
        {-500, -1}, // half a second before 1970 goes to the earlier second
        {-1000, -1},
        {-1001, -2},
        {0, 0},
    };
    for (const auto &c : cases) {
        const auto instant = QDateTime::fromMSecsSinceEpoch(c.msecs, QTimeZone::utc());
        EXPECT_EQ(toStoredSeconds(instant), c.seconds) << c.msecs;
    }
}

TEST(StoredSeconds, NoonWithMillisecondsReadsBackAsNoonInLocalTime)
{
    // The 999 ms must be dropped, not rounded up to 12:00:01.
    const QDateTime noon(QDate(2025, 3, 10), QTime(12, 0, 0, 999), QTimeZone::utc());
    const QDateTime back = fromStoredSeconds(toStoredSeconds(noon));
    EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
    // Compared in UTC because the local hour depends on the machine's zone.
    EXPECT_EQ(back.toUTC().time(), QTime(12, 0, 0));
    EXPECT_EQ(back.toUTC().date(), QDate(2025, 3, 10));
}

TEST(IsoText, WritesUtcWithMillisecondsAndZ)
{
    // The zone is a fixed three hours ahead, so 12:05 has to come out as 09:05 UTC; the 7 ms are
    // padded to 007.
    const QDateTime local = QDateTime(QDate(2025, 1, 31), QTime(12, 5, 0, 7), QTimeZone(3 * 3600));
    EXPECT_EQ(isoUtc(local), QStringLiteral("2025-01-31T09:05:00.007Z"));
}

// Every field keeps its width, a negative one its sign, a long year all its digits.
TEST(IsoText, PadsEveryFieldOfAnyDate)
{
    // The sign comes on top of the four digits, so year -44 is -0044. An invalid QDate reports 0
    // for year, month and day, hence the zeros.
    const struct {
        QDate date;
        const char *civil;
    } dates[] = {
        {QDate(-44, 3, 15), "-0044-03-15"}, {QDate(12345, 6, 7), "12345-06-07"}, {QDate(), "0000-00-00"},
        {QDate(987, 1, 2), "0987-01-02"},   {QDate(2025, 12, 31), "2025-12-31"},
    };
    for (const auto &c : dates)
        EXPECT_EQ(civilDateText(c.date), QString::fromUtf8(c.civil)) << c.civil;
    // An invalid time reports -1 for each of its fields, so a null instant still gives text,
    // though not a real date.
    const struct {
        QDateTime instant;
        const char *iso;
    } instants[] = {
        {QDateTime(), "0000-00-00T-01:-01:-01.-001Z"},
        {QDateTime(QDate(987, 1, 2), QTime(3, 4, 5, 7), QTimeZone::utc()), "0987-01-02T03:04:05.007Z"},
        {QDateTime(QDate(-1, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()), "-0001-12-31T23:59:59.999Z"},
        {QDateTime(QDate(12345, 6, 7), QTime(0, 0), QTimeZone::utc()), "12345-06-07T00:00:00.000Z"},
    };
    for (const auto &c : instants)
        EXPECT_EQ(isoUtc(c.instant), QString::fromUtf8(c.iso)) << c.iso;
}

// The offset is taken off the written time: 12:05 at +03:00 and 06:05 at -03 are both 09:05 UTC.
// Digits past the milliseconds are cut, so .123456 counts as 123 ms. An impossible day or hour is
// refused, not rolled over into the next.
TEST(IsoText, ParsesTheFormsTheServerAndPayloadsUse)
{
    struct Case {
        const char *text;
        qint64 utcMsecs; // -1: must not parse
    } cases[] = {
        {"2025-01-31T09:05:00.000Z", Q_INT64_C(1738314300000)},
        {"2025-01-31T09:05:00Z", Q_INT64_C(1738314300000)},
        {"2025-01-31T12:05:00+03:00", Q_INT64_C(1738314300000)},
        {"2025-01-31T12:05:00.123456+0300", Q_INT64_C(1738314300123)},
        {"2025-01-31T06:05:00-03", Q_INT64_C(1738314300000)},
        {"2025-01-31 09:05Z", Q_INT64_C(1738314300000)},
        {"not a date", -1},
        {"2025-02-30T00:00:00Z", -1},
        {"2025-01-31T25:00:00Z", -1},
        {"", -1},
    };
    for (const auto &c : cases) {
        const auto parsed = parseIso8601(QString::fromUtf8(c.text));
        // Any negative value means refusal, so this table cannot hold an instant before 1970.
        if (c.utcMsecs < 0) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        } else {
            // Ends the test here, since the next line reads the value.
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.utcMsecs) << c.text;
        }
    }
}

TEST(IsoText, WithoutZoneIsLocalTime)
{
    const auto parsed = parseIso8601(QStringLiteral("2025-06-01T10:00:00"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, QDateTime(QDate(2025, 6, 1), QTime(10, 0), Qt::LocalTime));
    const auto dateOnly = parseIso8601(QStringLiteral("2025-06-01"));
    ASSERT_TRUE(dateOnly);
    // A date without a time means local midnight.
    EXPECT_EQ(*dateOnly, QDateTime(QDate(2025, 6, 1), QTime(0, 0), Qt::LocalTime));
}

TEST(CivilDate, IsTheLocalCalendarDayOfTheInstant)
{
    // 22:30 UTC is already the next day in Istanbul and still the same day west of UTC.
    const QDateTime lateEvening(QDate(2025, 5, 4), QTime(22, 30), QTimeZone::utc());
    EXPECT_EQ(civilDateText(lateEvening), civilDateText(lateEvening.toLocalTime().date()));
    const QDate local = lateEvening.toLocalTime().date();
    // Spelled out by hand, so an error shared by both overloads of civilDateText would still show.
    EXPECT_EQ(civilDateText(lateEvening),
              QStringLiteral("%1-%2-%3")
                  .arg(local.year(), 4, 10, QLatin1Char('0'))
                  .arg(local.month(), 2, 10, QLatin1Char('0'))
                  .arg(local.day(), 2, 10, QLatin1Char('0')));
    EXPECT_EQ(civilDateText(QDate(987, 1, 2)), QStringLiteral("0987-01-02"));
}

TEST(NullableText, TrimsAndTurnsEmptyIntoNone)
{
    EXPECT_FALSE(nullableText(QStringLiteral("   ")).has_value());
    EXPECT_FALSE(nullableText(std::optional<QString>{}).has_value());
    // Only the ends are trimmed; the space between the names stays.
    EXPECT_EQ(nullableText(QStringLiteral("  Ayşe Yılmaz \t")).value(), QStringLiteral("Ayşe Yılmaz"));
}

TEST(Uuid, IsVersionFourText)
{
    const QString id = newUuid();
    EXPECT_TRUE(isUuidText(id));
    // The version digit opens the third group: 8 digits, a dash, 4 digits and a dash put it at
    // index 14.
    EXPECT_EQ(id.at(14), QLatin1Char('4'));
    EXPECT_NE(id, newUuid());
    EXPECT_FALSE(isUuidText(QStringLiteral("../etc/passwd")));
}

TEST(Errors, CarryTheSentenceAndTheirKindPrefix)
{
    const StateError state(QStringLiteral("Bu işlem için yetkiniz yok."));
    EXPECT_EQ(state.message(), QStringLiteral("Bu işlem için yetkiniz yok."));
    EXPECT_EQ(state.prefixedMessage(), QStringLiteral("Bad state: Bu işlem için yetkiniz yok."));
    // what() gives the bare sentence as UTF-8; the lead-in appears only in prefixedMessage().
    EXPECT_STREQ(state.what(), "Bu işlem için yetkiniz yok.");
    const ArgumentError arg(QStringLiteral("x"));
    EXPECT_EQ(arg.prefixedMessage(), QStringLiteral("Invalid argument(s): x"));
    EXPECT_EQ(errorMessage(std::make_exception_ptr(arg)), QStringLiteral("x"));
}
