/*
 * Checks the rules behind the home page without opening it: homeFigures gets a hand-made list of
 * students, payments and a fixed time, and its selections and sums are compared with expected
 * values. The cases cover the order of debtors, which instants count as today, and the grouping of
 * grades. The last test measures text and row heights, where a shortcut for single lines must
 * agree with the real layout.
 */
#include "core/widgets/theme.h"
#include "features/home/home_rules.h"
#include "features/home/home_text.h"
#include "features/home/home_widgets.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using namespace kav;

namespace {

// A continuing student with the given due. With a due of 0 it serves the other tests as a plain
// student who is no debtor.
StudentOverview debtor(const QString &id, qint64 dueCents)
{
    StudentOverview o;
    o.id = id;
    o.educationStatus = QStringLiteral("continuing");
    o.dueCents = dueCents;
    return o;
}

QStringList ids(const OverviewSelection &selection)
{
    QStringList result;
    for (const StudentOverview &o : selection)
        result << o.id;
    return result;
}

// Local time, as no time spec is given. It is passed to homeFigures in place of the real clock, so
// the results do not depend on the day of the run.
const QDateTime kNow(QDate(2027, 1, 10), QTime(14, 0));

} // namespace

// Equal dues go by the whole id in code unit order: ids that share a long prefix, differ
// only far into the id, are a prefix of another or hold letters beyond ASCII.
TEST(HomeRulesTest, DebtorsLargestDueFirstThenByTheWholeId)
{
    // Fifteen characters that several ids below have in common, so that an order judged by the
    // beginning of the ids alone cannot tell them apart.
    const QString p = QStringLiteral("50000000-0000-4");
    // The debtors are given unsorted, with the expected ids beside them. In the first case 900
    // leads, then the three dues of 500 go by id, "001-8000-00009…" before "001-8000-00013…"
    // before "002…", and 100 comes last. An id that is a prefix of another goes first: "abc",
    // "abcA", "abcd", "abcde". By code unit Z (U+005A) precedes z (U+007A), and both precede é
    // (U+00E9), where a locale's collation could differ.
    struct Case {
        const char *name;
        std::vector<std::pair<QString, qint64>> debtors;
        QStringList expected;
    } cases[] = {
        {"shared prefix, ties told apart after it",
         {{p + "002-8000-00009e3779b1", 500},
          {p + "001-8000-00013c6ef362", 500},
          {p + "003-8000-000000000001", 900},
          {p + "001-8000-00009e3779b1", 500},
          {p + "000-8000-000000000000", 100}},
         {p + "003-8000-000000000001", p + "001-8000-00009e3779b1", p + "001-8000-00013c6ef362",
          p + "002-8000-00009e3779b1", p + "000-8000-000000000000"}},
        {"ties differing only past the first eight units after the prefix",
         {{p + "1-abcdefgh-b", 700}, {p + "2", 10}, {p + "1-abcdefgh-a", 700}, {p + "1-abcdefgh", 700}},
         {p + "1-abcdefgh", p + "1-abcdefgh-a", p + "1-abcdefgh-b", p + "2"}},
        {"an id that is all of the shared prefix, and one ending inside the key",
         {{QStringLiteral("abcd"), 300},
          {QStringLiteral("abc"), 300},
          {QStringLiteral("abcde"), 300},
          {QStringLiteral("abcA"), 300}},
         {QStringLiteral("abc"), QStringLiteral("abcA"), QStringLiteral("abcd"), QStringLiteral("abcde")}},
        {"code units beyond ASCII after lower case",
         {{QString::fromUtf8("k-é"), 200}, {QStringLiteral("k-z"), 200}, {QStringLiteral("k-Z"), 200}},
         {QStringLiteral("k-Z"), QStringLiteral("k-z"), QString::fromUtf8("k-é")}},
        {"no shared prefix",
         {{QStringLiteral("d2"), 50}, {QStringLiteral("a9"), 50}, {QStringLiteral("c1"), 75}},
         {QStringLiteral("c1"), QStringLiteral("a9"), QStringLiteral("d2")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_shared<std::vector<StudentOverview>>();
        for (const auto &[id, due] : c.debtors)
            list->push_back(debtor(id, due));
        // Those who owe nothing are no debtors.
        list->push_back(debtor(p + "999", 0));
        // No payments are passed, as the debts come from dueCents of the students alone.
        const HomeFigures f = homeFigures(list, {}, kNow);
        EXPECT_EQ(ids(f.currentDebtors), c.expected);
        qint64 total = 0;
        for (const auto &entry : c.debtors)
            total += entry.second;
        // In the first case 500 + 500 + 900 + 500 + 100 = 2500.
        EXPECT_EQ(f.currentDebtCents, total);
        // One more than the debtors: the student who owes nothing is still continuing.
        EXPECT_EQ(f.continuing.size(), c.debtors.size() + 1);
    }
}

// "Today" is the local date, whether an instant is kept as local time, in UTC or with an
// offset of its own (TZ=Europe/Istanbul: UTC+3 all year).
TEST(HomeRulesTest, TodayIsTheLocalDateInWhicheverFormTheInstantIsKept)
{
    const QDate today = kNow.date();
    const QDate yesterday = today.addDays(-1);
    const QDate tomorrow = today.addDays(1);
    // Worked for UTC+3: 21:00 UTC yesterday is local midnight and counts, a second earlier does
    // not. 09:00 tomorrow at +14 is 19:00 UTC today, so 22:00 local, and counts. 12:00 today at
    // -12 is midnight UTC, so 03:00 tomorrow, and does not. 01:00 in Tokyo (UTC+9) is 19:00
    // yesterday. An invalid QDateTime is never today.
    struct Case {
        const char *name;
        QDateTime at;
        bool today;
    } cases[] = {
        {"local midnight", QDateTime(today, QTime(0, 0)), true},
        {"local last minute", QDateTime(today, QTime(23, 59, 59)), true},
        {"local next midnight", QDateTime(tomorrow, QTime(0, 0)), false},
        {"local yesterday", QDateTime(yesterday, QTime(23, 59)), false},
        {"UTC evening before, local midnight", QDateTime(yesterday, QTime(21, 0), Qt::UTC), true},
        {"UTC a second earlier", QDateTime(yesterday, QTime(20, 59, 59), Qt::UTC), false},
        {"UTC afternoon", QDateTime(today, QTime(20, 59, 59), Qt::UTC), true},
        {"UTC evening, local tomorrow", QDateTime(today, QTime(21, 0), Qt::UTC), false},
        {"offset +14 tomorrow morning", QDateTime(tomorrow, QTime(9, 0), Qt::OffsetFromUTC, 14 * 3600), true},
        {"offset -12 yesterday evening", QDateTime(yesterday, QTime(13, 0), Qt::OffsetFromUTC, -12 * 3600), true},
        {"offset -12 today", QDateTime(today, QTime(12, 0), Qt::OffsetFromUTC, -12 * 3600), false},
        {"zone of its own", QDateTime(today, QTime(1, 0), QTimeZone(QByteArrayLiteral("Asia/Tokyo"))), false},
        {"a year ago", QDateTime(today.addYears(-1), QTime(12, 0), Qt::UTC), false},
        {"no instant", QDateTime(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_shared<std::vector<StudentOverview>>();
        StudentOverview o = debtor(QStringLiteral("s1"), 0);
        // The same instant is used for the registration and, below, for the payment, so both must
        // follow the same notion of today.
        o.registrationDate = c.at;
        list->push_back(o);
        db::Payment payment;
        payment.studentId = o.id;
        payment.amountCents = 12500;
        payment.paidAt = c.at;
        const HomeFigures f = homeFigures(list, {payment}, kNow);
        EXPECT_EQ(f.registeredToday.size(), c.today ? 1u : 0u);
        EXPECT_EQ(f.paidTodayCents, c.today ? 12500 : 0);
        // The sum and the list of payers have to agree: a payment of another day adds neither
        // cents nor a student.
        EXPECT_EQ(f.paidTodayStudents.size(), c.today ? 1u : 0u);
    }
}

// The grades keep the order in which they are first met, counted over the continuing only.
TEST(HomeRulesTest, GradeCountsInTheOrderFirstMet)
{
    auto list = std::make_shared<std::vector<StudentOverview>>();
    // Two spellings of one grade differ in their outer spaces, and both a missing grade and a
    // blank one stand for no grade. The six entries therefore make three groups of two.
    const std::optional<QString> grades[] = {QStringLiteral(" 7. Sınıf"), std::nullopt,        QStringLiteral("Mezun"),
                                             QStringLiteral("7. Sınıf "), QStringLiteral(" "), QStringLiteral("Mezun")};
    for (std::size_t i = 0; i < std::size(grades); ++i) {
        StudentOverview o = debtor(QString::number(i), 0);
        o.gradeLevel = grades[i];
        list->push_back(o);
    }
    StudentOverview done = debtor(QStringLiteral("x"), 0);
    // Completed, so this student's grade must not appear among the counts at all.
    done.educationStatus = QStringLiteral("completed");
    done.gradeLevel = QStringLiteral("Yetişkin");
    list->push_back(done);
    // The group without a grade comes second, because its first student is the second in the list;
    // it is neither moved to the end nor sorted by name.
    const GradeCounts expected = {{QStringLiteral("7. Sınıf"), 2}, {kNoGradeLabel, 2}, {QStringLiteral("Mezun"), 2}};
    EXPECT_EQ(homeFigures(list, {}, kNow).gradeCounts, expected);
}

// A row's height counts one line for a line of at most one line without laying it out:
// whatever the text, the first line holds it, elided.
TEST(HomeTextTest, AtMostOneLineIsAlwaysOneLine)
{
    const QFont font = Theme::font(typeSize::small + 1);
    // The empty text, a lone line break, blanks, explicit breaks and one long sentence are the
    // inputs for which a real layout could give no line or more than one.
    const QString texts[] = {QString(), QStringLiteral("\n"), QStringLiteral("   "), QStringLiteral("bir\niki\nüç"),
                             QStringLiteral("Sayın veli, cari borç hatırlatması: bu ay ödenmesi gereken tutar "
                                            "henüz alınmamıştır, lütfen en kısa sürede ödeme yapınız.")};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // A width of 1 is too narrow for a single word, yet the result must still be one line.
        for (int width : {1, 40, 400}) {
            EXPECT_EQ(wrappedLines(font, text, width, 1).size(), 1);
            HomeRowContent row;
            row.title = QStringLiteral("Selin Tan");
            row.lines = {{text}};
            // A copy, so that title and all else are equal and a difference in height can come
            // from the lines alone.
            HomeRowContent shortRow = row;
            // Laid out: a short text on at most two lines takes one.
            shortRow.lines = {{QStringLiteral("x"), false, 2}};
            // The row on the left takes the shortcut, the one on the right is measured; equal
            // heights show that the shortcut gives what the layout would.
            EXPECT_EQ(homeRowHeight(row, width), homeRowHeight(shortRow, width));
        }
    }
    // More lines allowed: a long text takes them.
    EXPECT_EQ(wrappedLines(font, texts[4], 120, 3).size(), 3);
}
