/*
 * Covers the lesson calendar from its stored JSON to the rules and sums built on it. The first
 * tests compare encoding with a golden fixture and hold the parsers for text, for bytes and for
 * live dates to one another's results and errors. The next ones run validateLessonSchedule()
 * against a plan and a previously saved calendar, and the last spread attended hours over months.
 * Parsing checks the shape of the data and leaves ranges and calendar rules to validation, so the
 * helpers below can build slots that break those rules.
 */
#include "core/education/lesson_schedule.h"

#include "core/education/domain_test_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace kav;
using kav::test::thrownMessage;

namespace {

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// With a history, the original date is the first date in it; without one it is the date itself.
// Moved from 2025-03-03 to 2025-03-05, a lesson gets 2025-03-03 as its original date.
LessonSlot live(const char *id, int month, const char *date, QStringList previous = {},
                std::optional<QString> start = std::nullopt)
{
    const QString original = previous.isEmpty() ? q(date) : previous.first();
    return LessonSlot(q(id), month, q(date), original, previous, false, start);
}

LessonSlot cancelled(const char *id, int month, const char *date)
{
    return LessonSlot(q(id), month, q(date), q(date), {}, true);
}

// Lesson "m", first planned on 2025-03-03, now on `date`.
LessonSlot moved(const char *date, QStringList previous)
{
    // The original date is fixed and does not follow the history. That allows a lesson on a new
    // date with an empty history, which live() cannot build.
    return LessonSlot(q("m"), 1, q(date), q("2025-03-03"), previous);
}

// The start text is passed on unchecked, so malformed times such as 24:00 reach the validator.
LessonSlot withStart(const char *start)
{
    return live("s", 1, "2025-03-03", {}, q(start));
}

// Date, original date and history are set independently, so one of them can be invalid while the
// others are fine.
LessonSlot withDates(const char *date, const char *original, QStringList previous = {})
{
    return LessonSlot(q("d"), 1, q(date), q(original), previous);
}

// Must match domain/lesson_schedule.json in content and order, since tests compare the two
// directly. It needs at least one live and one cancelled lesson for the live-date checks, and the
// non-ASCII id makes the quick scan decline the file.
QList<LessonSlot> fixtureSlots()
{
    return {
        LessonSlot(q("a1"), 1, q("2025-03-05"), q("2025-03-03"), {q("2025-03-03")}, false, q("09:30")),
        LessonSlot(q("a2"), 1, q("2025-03-10"), q("2025-03-10"), {}, true, std::nullopt),
        LessonSlot(q("ders-ş"), 2, q("2025-04-02"), q("2025-04-07"), {q("2025-04-07"), q("2025-04-01")}, false,
                   q("18:05")),
    };
}

} // namespace

TEST(LessonSchedule, EncodesTheCalendarByteForByteAndParsesItBack)
{
    const QByteArray golden = test::readFixture(QStringLiteral("domain/lesson_schedule.json"));
    // Compared as bytes, so key order, spacing and the UTF-8 form of the non-ASCII id are part of
    // the format.
    EXPECT_EQ(encodeLessonSchedule(fixtureSlots()).toUtf8(), golden);
    EXPECT_EQ(parseLessonSchedule(QString::fromUtf8(golden)), fixtureSlots());
    EXPECT_EQ(lessonScheduleFromJson(lessonScheduleToJson(fixtureSlots())), fixtureSlots());
}

TEST(LessonSchedule, EmptyCalendarAndAbsentOptionalKeys)
{
    EXPECT_EQ(encodeLessonSchedule({}), QStringLiteral("[]"));
    // Absent text, empty text and an empty array all give an empty calendar. Text made of blanks
    // is a format error, as the malformed cases show.
    EXPECT_TRUE(parseLessonSchedule(std::nullopt).isEmpty());
    EXPECT_TRUE(parseLessonSchedule(QString()).isEmpty());
    EXPECT_TRUE(parseLessonSchedule(QStringLiteral("[]")).isEmpty());

    // The first lesson leaves the optional keys out and the second sets them to null; both must
    // read as the defaults. The trailing underscore avoids the Qt keyword macro slots.
    const auto slots_ =
        parseLessonSchedule(q(R"([{"id":"x","month":2,"date":"2025-01-06","original_date":"2025-01-06"},)"
                              R"({"id":"y","month":1,"date":"2025-01-07","original_date":"2025-01-07",)"
                              R"("previous_dates":null,"cancelled":null,"start_time":null}])"));
    // An assertion, because the lines below index the list.
    ASSERT_EQ(slots_.size(), 2);
    for (const LessonSlot &slot : slots_) {
        EXPECT_TRUE(slot.previousDates().isEmpty());
        EXPECT_FALSE(slot.cancelled());
        EXPECT_FALSE(slot.startTime().has_value());
    }
    // Month 2 comes before month 1 in the text, so this also shows that parsing keeps the stored
    // order.
    EXPECT_EQ(slots_[0].month(), 2);
    // Every key is written back, also the empty and null ones.
    EXPECT_EQ(encodeLessonSchedule({slots_[0]}),
              q(R"([{"id":"x","month":2,"date":"2025-01-06","original_date":"2025-01-06","previous_dates":[],)"
                R"("cancelled":false,"start_time":null}])"));
}

TEST(LessonSchedule, MalformedStoredCalendarsFailAsFormatErrors)
{
    // Each text breaks one thing: the JSON itself, the outer array, a required key or the type of
    // a value. The month 1099511627776 is 2^40, a whole number too large for an int, and has to be
    // refused instead of cut down.
    const char *cases[] = {
        "not json",
        "  ",
        R"({"id":"x"})",
        "[1]",
        R"([{"month":1,"date":"2025-01-06","original_date":"2025-01-06"}])",
        R"([{"id":7,"month":1,"date":"2025-01-06","original_date":"2025-01-06"}])",
        R"([{"id":"x","month":"1","date":"2025-01-06","original_date":"2025-01-06"}])",
        R"([{"id":"x","month":1.5,"date":"2025-01-06","original_date":"2025-01-06"}])",
        R"([{"id":"x","month":1099511627776,"date":"2025-01-06","original_date":"2025-01-06"}])",
        R"([{"id":"x","month":1,"date":null,"original_date":"2025-01-06"}])",
        R"([{"id":"x","month":1,"date":"2025-01-06"}])",
        R"([{"id":"x","month":1,"date":"2025-01-06","original_date":"2025-01-06","previous_dates":"2025-01-01"}])",
        R"([{"id":"x","month":1,"date":"2025-01-06","original_date":"2025-01-06","previous_dates":[1]}])",
        R"([{"id":"x","month":1,"date":"2025-01-06","original_date":"2025-01-06","cancelled":"yes"}])",
        R"([{"id":"x","month":1,"date":"2025-01-06","original_date":"2025-01-06","start_time":930}])",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        // The message is kept, not just tested, so that the byte parser can be held to the same
        // wording below.
        const auto message = thrownMessage<FormatError>([&] { parseLessonSchedule(q(text)); });
        EXPECT_TRUE(message.has_value());
        // Straight from the stored bytes: the same error.
        EXPECT_EQ(thrownMessage<FormatError>([&] { parseLessonScheduleUtf8(QByteArrayView(text)); }), message);
    }
}

// The byte parser has to behave as if the bytes were first turned into a QString, including for
// input that is not proper UTF-8.
TEST(LessonSchedule, StoredBytesParseAsTheirTextForm)
{
    const QByteArray golden = test::readFixture(QStringLiteral("domain/lesson_schedule.json"));
    // The inputs include a byte order mark, bytes that are not UTF-8 and a zero byte inside the
    // text. The last one passes its length of 5, because a plain C string would end at the zero
    // byte after three characters.
    const QByteArray cases[] = {
        golden,
        QByteArray(),
        QByteArray("[]"),
        QByteArray("\xef\xbb\xbf[]"),
        // Invalid UTF-8 inside a string reads as U+FFFD in the text form.
        QByteArray("[{\"id\":\"a\xff\",\"month\":1,\"date\":\"2025-01-06\",\"original_date\":\"2025-01-06\"}]"),
        QByteArray("[\xff]"),
        QByteArray("[1,\0]", 5),
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        // Error and result are both recorded. After a failure the list keeps its initial empty
        // state, so the two comparisons below work for good and bad input alike.
        std::optional<QString> textError, bytesError;
        QList<LessonSlot> fromText, fromBytes;
        textError = thrownMessage<FormatError>([&] { fromText = parseLessonSchedule(QString::fromUtf8(bytes)); });
        bytesError = thrownMessage<FormatError>([&] { fromBytes = parseLessonScheduleUtf8(bytes); });
        EXPECT_EQ(bytesError, textError);
        EXPECT_EQ(fromBytes, fromText);
    }
    // The loop shows that the parsers agree, not that they are right. These two checks compare the
    // byte parser with known values.
    EXPECT_EQ(parseLessonScheduleUtf8(golden), fixtureSlots());
    EXPECT_EQ(parseLessonScheduleUtf8(QByteArray("[{\"id\":\"a\xff\",\"month\":1,\"date\":\"2025-01-06\","
                                                 "\"original_date\":\"2025-01-06\"}]"))
                  .first()
                  .id(),
              QString(QStringLiteral("a") + QChar(0xfffd)));
}

// The live lessons read straight from the text are those of the whole parse, less the
// cancelled ones, and a text the whole parse refuses gives its error.
TEST(LessonSchedule, LiveLessonDatesAreTheWholeParsesLiveSlots)
{
    // A complete lesson body. The calendar helper appends further keys to it, so an extra that
    // begins with a comma may repeat a key already present. The last value of a repeated key
    // decides: previous_dates 5 followed by a list is accepted, while a list followed by 5 is
    // refused.
    const char *slot = R"("id":"x","month":1,"date":"2025-01-06","original_date":"2025-01-06")";
    auto calendar = [&](const QByteArray &extra) { return QByteArray("[{") + slot + extra + QByteArray("}]"); };
    // The flags record which reader should take the input. In these cases quick is set only where
    // direct is, since the scan handles a narrower form of text. A false direct does not mean bad
    // input: empty bytes and text with invalid UTF-8 still parse as a whole. Months such as -4 or
    // 2147483647 are accepted because they fit an int, while one step beyond the int range is
    // refused.
    const struct {
        QByteArray bytes;
        // Read directly, without the whole parse.
        bool direct;
        // Read by the plain-form scan alone.
        bool quick;
    } cases[] = {
        // Its ids are not ASCII: the event reader takes it.
        {test::readFixture(QStringLiteral("domain/lesson_schedule.json")), true, false},
        // What this program writes, live and cancelled lessons with previous dates.
        {encodeLessonSchedule(
             {live("a1", 1, "2025-03-05", {q("2025-03-03")}), cancelled("a2", 1, "2025-03-10"), withStart("18:05")})
             .toUtf8(),
         true, true},
        {QByteArray(), false, false},
        {QByteArray("[]"), true, true},
        {QByteArray(" [ ] "), true, true},
        {calendar(""), true, true},
        {calendar(R"(,"cancelled":true)"), true, true},
        {calendar(R"(,"cancelled":null)"), true, true},
        {calendar(R"(,"cancelled":true,"cancelled":null)"), true, true},
        {calendar(R"(,"cancelled":false,"cancelled":true)"), true, true},
        {calendar(R"(,"previous_dates":["2025-01-01","2025-01-03"],"start_time":"09:30")"), true, true},
        {calendar(R"(,"previous_dates":null,"start_time":null)"), true, true},
        {calendar(R"(,"previous_dates":5,"previous_dates":["2025-01-01"])"), true, false},
        {calendar(R"(,"date":"2025-02-03","month":-4)"), true, true},
        {calendar(R"(,"month":2147483647)"), true, true},
        // Keys it does not know may hold anything, nested as deep as they like.
        {calendar(R"(,"note":{"date":7,"list":[[{"cancelled":true}]]},"room":[1,"a",null])"), true, false},
        {QByteArray("[{") + slot + "}," + "{" + slot + R"(,"id":"y","date":"2025-01-08","month":2})" + "]", true, true},
        {QByteArray("\t[\r\n{ ") + slot + R"( , "room" : 12 ,"online":true,"floor":-1,"tag":"b"} ])" + "\n", true,
         true},
        // Escapes and other text than ASCII are left to the event reader.
        {calendar(R"(,"date":"2025-01-0\u0037")"), true, false},
        {calendar(R"(,"id":"a\"b","note":"ş")"), true, false},
        // Refused by the whole parse: the same error here.
        {QByteArray("not json"), false, false},
        {QByteArray("{}"), false, false},
        {QByteArray("[1]"), false, false},
        {QByteArray("[[]]"), false, false},
        {QByteArray("[{}]"), false, false},
        {QByteArray("[{") + slot + "}] x", false, false},
        {calendar(R"(,"month":2147483648)"), false, false},
        {calendar(R"(,"month":-2147483649)"), false, false},
        {calendar(R"(,"month":1.0)"), false, false},
        {calendar(R"(,"month":01)"), false, false},
        {calendar(R"(,"date":"2025-01-07","date":5)"), false, false},
        {calendar(R"(,"id":{"a":1})"), false, false},
        {calendar(R"(,"previous_dates":["2025-01-01",["2025-01-02"]])"), false, false},
        {calendar(R"(,"previous_dates":["2025-01-01",{}])"), false, false},
        {calendar(R"(,"previous_dates":[null])"), false, false},
        {calendar(R"(,"previous_dates":["2025-01-01"],"previous_dates":5)"), false, false},
        {calendar(R"(,"cancelled":0)"), false, false},
        {calendar(R"(,"start_time":[])"), false, false},
        // Bytes that are not UTF-8 take the text form's way (U+FFFD), which may parse.
        {QByteArray("[{\"id\":\"a\xff\",\"month\":1,\"date\":\"2025-01-06\",\"original_date\":\"2025-01-06\"}]"), false,
         false},
        {QByteArray("[{\"id\":\"a\",\"month\":1,\"date\":\"2025-01-0\xff\",\"original_date\":\"2025-01-06\"}]"), false,
         false},
    };
    // Counts the inputs the whole parse refuses, because two readers that both accepted everything
    // would still agree.
    int refused = 0;
    for (const auto &c : cases) {
        const QByteArray &bytes = c.bytes;
        SCOPED_TRACE(bytes.toStdString());
        QList<LessonSlot> parsed;
        // The whole parse is the reference. If it throws, parsed stays empty, and so does the
        // expected list built from it.
        const auto wholeError = thrownMessage<FormatError>([&] { parsed = parseLessonScheduleUtf8(bytes); });
        QList<LiveLessonDate> expected;
        // Keeps the order of the calendar, so the readers must return lessons in that order too.
        for (const LessonSlot &lesson : parsed)
            if (!lesson.cancelled())
                expected.append(LiveLessonDate{lesson.date(), lesson.month()});
        QList<LiveLessonDate> lessons;
        // The public entry point has to give a result or the same error for every case, whichever
        // reader takes the input.
        EXPECT_EQ(thrownMessage<FormatError>([&] { lessons = liveLessonDatesUtf8(bytes); }), wholeError);
        EXPECT_EQ(lessons, expected);
        // An empty optional means that the reader declined the input. It does not say whether the
        // text is malformed; that is left to the whole parse.
        const auto read = readLiveLessonDatesUtf8(bytes);
        EXPECT_EQ(read.has_value(), c.direct);
        if (read)
            EXPECT_EQ(*read, expected);
        // The scan is checked separately, because a scan that declined too much would stay hidden
        // behind the correct results of the other readers.
        const auto scanned = scanLiveLessonDatesUtf8(bytes);
        EXPECT_EQ(scanned.has_value(), c.quick);
        if (scanned)
            EXPECT_EQ(*scanned, expected);
        refused += wholeError.has_value();
    }
    // Has to be raised when a case is added that the whole parse refuses.
    EXPECT_EQ(refused, 18);
    // The golden calendar has live and cancelled lessons.
    const QList<LiveLessonDate> golden =
        liveLessonDatesUtf8(test::readFixture(QStringLiteral("domain/lesson_schedule.json")));
    // Two of the three golden lessons are live. The result must therefore be neither empty nor
    // complete, or the filter for cancelled lessons would go untested.
    EXPECT_FALSE(golden.isEmpty());
    EXPECT_LT(golden.size(), fixtureSlots().size());
}

// Cases pass a new calendar, the lesson days of the plan's months and the calendar saved before.
// Where a case breaks two rules, the expected message shows which check comes first: a repeated id
// is reported ahead of the impossible date 2025-02-30.
TEST(LessonSchedule, ValidationGivesTheFirstBrokenRule)
{
    // Also the answer for a live lesson in a month the plan does not have, such as month 0, month
    // 3 of two, or month 1 when the list of days is empty. Cancelled lessons are exempt from it.
    const QString sameDay = QStringLiteral("Aynı eğitimde bir güne yalnız bir ders planlayın.");
    // Covers changes to a saved lesson other than a proper move or a cancellation: a new original
    // date or month, a rewritten history, or a cancelled lesson made live again.
    const QString history = QStringLiteral("Ders geçmişi değiştirilemez; telafi için tarihi taşıyın.");
    const QString badDate = QStringLiteral("Geçersiz ders tarihi.");
    const QString badTime = QStringLiteral("Ders saati SS:dd biçiminde olmalıdır.");
    const QString badId = QStringLiteral("Ders kimlikleri benzersiz olmalıdır.");
    const QString dropped = QStringLiteral("Kayıtlı ders geçmişi silinemez.");
    // Left empty to mark the cases that must pass.
    const QString ok;

    // A hundred consecutive days from 2024-01-01, the longest history allowed. The list below adds
    // one more valid date, so the length is the rule it breaks.
    QStringList hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate));
    const QStringList hundredOne = hundred + QStringList{q("2024-12-31")};
    // Saved states of one lesson: unmoved, moved once from 2025-03-03 to 2025-03-05, and
    // cancelled. The move cases compare new versions with them. A move must append the date just
    // left, so going back to 2025-03-03 gives the history 2025-03-03, 2025-03-05.
    const LessonSlot saved = live("m", 1, "2025-03-03");
    const LessonSlot movedOnce = live("m", 1, "2025-03-05", {q("2025-03-03")});
    const LessonSlot savedCancelled = LessonSlot(q("m"), 1, q("2025-03-03"), q("2025-03-03"), {}, true);

    const struct {
        const char *name;
        QList<LessonSlot> schedule;
        // Allowed live lessons per month, with month 1 first. For 1, 1, two live lessons in month
        // 1 are too many and the message names that month; a cancelled lesson takes no place.
        QList<int> days;
        // The calendar as last saved. Its lessons must all be present in the new one, the
        // cancelled ones included; an empty list means there is no history to protect.
        QList<LessonSlot> previous;
        QString message;
    } cases[] = {
        {"start 09:30", {withStart("09:30")}, {1}, {}, ok},
        {"start 00:00", {withStart("00:00")}, {1}, {}, ok},
        {"start 23:59", {withStart("23:59")}, {1}, {}, ok},
        {"start null", {live("s", 1, "2025-03-03")}, {1}, {}, ok},
        {"start 24:00", {withStart("24:00")}, {1}, {}, badTime},
        {"start 9:30", {withStart("9:30")}, {1}, {}, badTime},
        {"start 09:60", {withStart("09:60")}, {1}, {}, badTime},
        {"start with line feed", {withStart("09:30\n")}, {1}, {}, badTime},
        {"empty id", {live("", 1, "2025-03-03")}, {1}, {}, badId},
        {"repeated id", {live("a", 1, "2025-03-03"), cancelled("a", 1, "2025-03-04")}, {1}, {}, badId},
        {"id before date", {live("a", 1, "2025-03-03"), live("a", 1, "2025-02-30")}, {2}, {}, badId},
        {"2025-02-29", {withDates("2025-02-29", "2025-02-28")}, {1}, {}, badDate},
        {"2025-2-03", {withDates("2025-2-03", "2025-02-03")}, {1}, {}, badDate},
        {"2019-12-31", {withDates("2019-12-31", "2020-01-01")}, {1}, {}, badDate},
        {"2101-01-01", {withDates("2101-01-01", "2020-01-01")}, {1}, {}, badDate},
        {"2020-01-01 and 2100-12-31", {withDates("2100-12-31", "2020-01-01", {q("2020-01-01")})}, {1}, {}, ok},
        {"bad original date", {withDates("2025-03-03", "2025-13-01")}, {1}, {}, badDate},
        {"bad previous date", {withDates("2025-03-03", "2025-03-01", {q("2025-03-1")})}, {1}, {}, badDate},
        {"date with time", {withDates("2025-03-03T00:00", "2025-03-03")}, {1}, {}, badDate},
        {"100 previous dates", {withDates("2025-03-03", "2024-01-01", hundred)}, {1}, {}, ok},
        {"101 previous dates",
         {withDates("2025-03-03", "2024-01-01", hundredOne)},
         {1},
         {},
         QStringLiteral("Ders tarih geçmişi sınırı aşıldı.")},
        {"two live on one date", {live("a", 1, "2025-03-03"), live("b", 2, "2025-03-03")}, {2, 2}, {}, sameDay},
        {"two cancelled on one date", {cancelled("a", 1, "2025-03-03"), cancelled("b", 1, "2025-03-03")}, {1}, {}, ok},
        {"cancelled and live on one date", {cancelled("a", 1, "2025-03-03"), live("b", 1, "2025-03-03")}, {1}, {}, ok},
        {"live month 0", {live("a", 0, "2025-03-03")}, {2}, {}, sameDay},
        {"live month beyond the plan", {live("a", 3, "2025-03-03")}, {2, 2}, {}, sameDay},
        {"live lesson of an open-ended plan", {live("a", 1, "2025-03-03")}, {}, {}, sameDay},
        {"cancelled month beyond the plan", {cancelled("a", 9, "2025-03-03")}, {2}, {}, ok},
        {"open-ended empty calendar", {}, {}, {}, ok},
        {"month 1 over its days",
         {live("a", 1, "2025-03-03"), live("b", 1, "2025-03-04"), live("c", 2, "2025-03-05")},
         {1, 1},
         {},
         QStringLiteral("1. ay için planlanan tarih sayısı ders gününü aşıyor.")},
        {"month 2 over its days",
         {live("a", 1, "2025-03-03"), live("b", 2, "2025-03-04"), live("c", 2, "2025-03-05")},
         {2, 1},
         {},
         QStringLiteral("2. ay için planlanan tarih sayısı ders gününü aşıyor.")},
        {"cancelled lessons do not fill a month",
         {live("a", 1, "2025-03-03"), cancelled("b", 1, "2025-03-04")},
         {1},
         {},
         ok},
        {"unchanged saved lesson", {saved}, {1}, {saved}, ok},
        {"move appends the left date", {movedOnce}, {1}, {saved}, ok},
        {"move back appends again",
         {live("m", 1, "2025-03-03", {q("2025-03-03"), q("2025-03-05")})},
         {1},
         {movedOnce},
         ok},
        {"move without history", {moved("2025-03-05", {})}, {1}, {saved}, history},
        {"move recording a wrong date", {moved("2025-03-05", {q("2025-03-04")})}, {1}, {saved}, history},
        {"history grows without a move",
         {moved("2025-03-05", {q("2025-03-03"), q("2025-03-04")})},
         {1},
         {movedOnce},
         history},
        {"history rewritten", {moved("2025-03-07", {q("2025-03-04"), q("2025-03-05")})}, {1}, {movedOnce}, history},
        {"original date changed", {LessonSlot(q("m"), 1, q("2025-03-03"), q("2025-03-02"))}, {1}, {saved}, history},
        {"month changed", {live("m", 2, "2025-03-03")}, {2, 2}, {saved}, history},
        {"cancel a saved lesson", {savedCancelled}, {1}, {saved}, ok},
        {"un-cancel a saved lesson", {saved}, {1}, {savedCancelled}, history},
        {"saved lesson dropped", {live("n", 1, "2025-03-04")}, {1}, {saved}, dropped},
        {"cancelled saved lesson dropped", {live("n", 1, "2025-03-04")}, {1}, {savedCancelled}, dropped},
        {"new lesson beside saved", {saved, live("n", 1, "2025-03-04")}, {2}, {saved}, ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous calendar is passed even when empty, so new and changed calendars go through
        // the same call.
        const auto message =
            thrownMessage<ArgumentError>([&] { validateLessonSchedule(c.schedule, c.days, c.previous); });
        // An empty expected text means that validation must return normally. The message is
        // streamed only if that check fails, so it has a value when it is read.
        if (c.message.isEmpty())
            EXPECT_FALSE(message.has_value()) << message->toStdString();
        else
            EXPECT_EQ(message, c.message);
    }
}

TEST(LessonSchedule, CalendarSizeLimitIs7440Slots)
{
    // The lessons are cancelled and have distinct ids, so sharing a date, filling a month and
    // repeating an id are no problem here. The size is what remains to be refused.
    QList<LessonSlot> schedule;
    for (int i = 0; i < 7440; ++i)
        schedule.append(LessonSlot(QString::number(i), 1, q("2025-03-03"), q("2025-03-03"), {}, true));
    EXPECT_FALSE(thrownMessage<ArgumentError>([&] { validateLessonSchedule(schedule, {}); }).has_value());
    // Slot 7441 also gets an id of its own, which keeps the id rule from answering first.
    schedule.append(LessonSlot(q("last"), 1, q("2025-03-03"), q("2025-03-03"), {}, true));
    EXPECT_EQ(thrownMessage<ArgumentError>([&] { validateLessonSchedule(schedule, {}); }),
              QStringLiteral("Ders takvimi çok büyük."));
}

TEST(LessonMonthHours, SpreadsAttendedHoursOverTheMonths)
{
    // Two live lessons in each month. With two days a month and three hours a day, as passed
    // below, a month holds at most 6 hours.
    const QList<LessonSlot> schedule = {
        live("a1", 1, "2025-03-03"),
        live("a2", 1, "2025-03-05"),
        live("b1", 2, "2025-04-07"),
        live("b2", 2, "2025-04-09"),
    };
    using Hours = QList<AttendedHours>;
    // Hours on a lesson date go to its month, up to 6. Hours on other dates form a pool that fills
    // the months in order. With 2 hours in month 1 and a pool of 6, month 1 takes 4 and month 2
    // gets the remaining 2. Hours above the limit on planned dates do not enter the pool: 4 and 4
    // in month 1 give 6, and month 2 stays at its own 4.
    const struct {
        const char *name;
        Hours attended;
        // Without attendance the result is a list of zeros, which differs from having no result at
        // all.
        std::optional<QList<int>> expected;
    } cases[] = {
        {"pool fills month 2",
         {{q("2025-03-03"), 3}, {q("2025-03-05"), 3}, {q("2025-04-07"), 4}, {q("2025-05-01"), 2}},
         QList<int>{6, 6}},
        {"no unplanned hours", {{q("2025-03-03"), 3}, {q("2025-03-05"), 3}, {q("2025-04-07"), 4}}, QList<int>{6, 4}},
        {"excess of month 1 is lost",
         {{q("2025-03-03"), 4}, {q("2025-03-05"), 4}, {q("2025-04-07"), 4}},
         QList<int>{6, 4}},
        {"zero and negative hours change nothing",
         {{q("2025-03-03"), 3},
          {q("2025-03-05"), 3},
          {q("2025-04-07"), 4},
          {q("2025-04-09"), 0},
          {q("2025-05-01"), -3}},
         QList<int>{6, 4}},
        {"pool goes to the first month with room",
         {{q("2025-03-03"), 2}, {q("2025-05-01"), 3}, {q("2025-05-02"), 3}},
         QList<int>{6, 2}},
        {"pool left over is dropped", {{q("2025-05-01"), 20}}, QList<int>{6, 6}},
        {"no attendance", {}, QList<int>{0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lessonMonthHours(c.attended, {2, 2}, 3, schedule), c.expected);
    }
}

// Cancelled lessons count as no lessons here. The empty optional tells the caller that nothing
// could be spread, where zeros would claim that no hours were attended.
TEST(LessonMonthHours, GivesNoResultWithoutLiveLessonsOrMonths)
{
    const QList<AttendedHours> attended = {{q("2025-03-03"), 3}};
    EXPECT_FALSE(lessonMonthHours(attended, {2}, 3, {cancelled("a", 1, "2025-03-03")}).has_value());
    EXPECT_FALSE(lessonMonthHours(attended, {2}, 3, {}).has_value());
    EXPECT_FALSE(lessonMonthHours(attended, {}, 3, {live("a", 1, "2025-03-03")}).has_value());
}

// Data that validation would refuse can still reach this function, so its handling of such
// calendars is fixed here.
TEST(LessonMonthHours, LaterSlotOfADateWinsAndOutOfRangeMonthsArePooled)
{
    // Two live slots on one date only come from pulled data; the later one counts.
    const QList<LessonSlot> schedule = {live("a", 1, "2025-03-03"), live("b", 2, "2025-03-03"),
                                        live("c", 5, "2025-03-10")};
    // Both slots claim 2025-03-03, so the 2 hours go to month 2 of the later slot and month 1
    // stays at 0. In the next check month 5 lies beyond the two planned months, so its hours are
    // pooled and land in month 1.
    EXPECT_EQ(lessonMonthHours({{q("2025-03-03"), 2}}, {1, 1}, 3, schedule), (QList<int>{0, 2}));
    // A lesson of a month the plan no longer has counts as unplanned time.
    EXPECT_EQ(lessonMonthHours({{q("2025-03-10"), 2}}, {1, 1}, 3, schedule), (QList<int>{2, 0}));
    // A negative stored day count leaves the month empty rather than failing.
    EXPECT_EQ(lessonMonthHours({{q("2025-03-03"), 2}}, {-1, 1}, 3, schedule), (QList<int>{0, 2}));
}
