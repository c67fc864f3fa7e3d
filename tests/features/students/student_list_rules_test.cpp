/*
 * Checks the rules behind the student table with plain values: how stored column layouts are
 * repaired, which students a filter keeps, how sort keys compare, and which badge, sync or
 * attendance alert results follow. Most tests build students with one small helper, run a table of
 * cases and compare the outcome. The plain filterStudents and compareBySortKey are first pinned to
 * literal expectations. They then serve as the reference for StudentListMemo, which must give the
 * same rows while it reuses work between calls. The memo is therefore fed the same list object
 * repeatedly, and a new object whenever the data is meant to change.
 */
#include "core/sync/sync_result.h"
#include "features/students/attendance_alerts.h"
#include "features/students/student_list_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kav {
namespace {

// The id doubles as the first name, so a test can search for a student or read a result by that
// one string. Due cents and attended hours are both qint64 and adjacent, so swapping them compiles
// without complaint. Fields not set here keep the defaults of StudentOverview.
StudentOverview student(const QString &id, qint64 dueCents = 0, qint64 attended = 0, bool attention = false)
{
    StudentOverview o;
    o.id = id;
    o.firstName = id;
    o.dueCents = dueCents;
    o.attendedHours = attended;
    o.paymentAttention = attention;
    return o;
}

TEST(StudentListRulesTest, StoredLayoutsAreMadeWhole)
{
    const StudentColumnLayout defaults = StudentColumnLayout::defaults();
    EXPECT_EQ(defaults.shownColumns().size(), 15);
    EXPECT_EQ(StudentColumnLayout::fromStored(std::nullopt), defaults);

    // An empty set shows everything; a set without the fixed columns still shows them.
    StudentTablePreferenceState stored;
    // The stored state is still untouched here, so its column set is empty. That must read as "no
    // choice made", not as "hide everything".
    EXPECT_EQ(StudentColumnLayout::fromStored(stored).visible, defaults.visible);
    stored.visibleColumns = {QStringLiteral("tc"), QStringLiteral("phone")};
    EXPECT_EQ(StudentColumnLayout::fromStored(stored).shownColumns(),
              (QStringList{"student", "tc", "phone", "actions"}));

    // Known stored keys first, unknown ones dropped, the missing ones after in the default order.
    stored.columnOrder = {QStringLiteral("status"), QStringLiteral("bogus"), QStringLiteral("student"),
                          QStringLiteral("status")};
    // The stored visible set from above is still in place but does not shorten the order: order
    // lists hidden columns too, hence 15 entries.
    const QStringList order = StudentColumnLayout::fromStored(stored).order;
    ASSERT_EQ(order.size(), 15);
    // From "status, bogus, student, status" two keys survive, as the second "status" is a
    // duplicate. The 13 missing keys follow, starting with "tc" and "grade" and ending with
    // "actions", which makes 15.
    EXPECT_EQ(order.mid(0, 4), (QStringList{"status", "student", "tc", "grade"}));
    EXPECT_EQ(order.last(), QStringLiteral("actions"));

    // Widths: clamped, non-finite ignored, unknown keys dropped.
    stored.columnWidths = {{QStringLiteral("tc"), -5},
                           {QStringLiteral("phone"), 2500},
                           {QStringLiteral("email"), std::numeric_limits<double>::infinity()},
                           {QStringLiteral("grade"), std::nan("")},
                           {QStringLiteral("total"), 77.5},
                           {QStringLiteral("bogus"), 10}};
    const StudentColumnLayout layout = StudentColumnLayout::fromStored(stored);
    EXPECT_EQ(layout.widthOf(QStringLiteral("tc")), 0);
    EXPECT_EQ(layout.widthOf(QStringLiteral("phone")), 2000);
    // Infinity is not clamped to 2000 like the 2500 above; a non-finite width counts as not
    // stored, so the column's default of 130 applies.
    EXPECT_EQ(layout.widthOf(QStringLiteral("email")), 130);
    EXPECT_EQ(layout.widthOf(QStringLiteral("grade")), 60);
    EXPECT_EQ(layout.widthOf(QStringLiteral("total")), 77.5);
    EXPECT_FALSE(layout.widths.contains(QStringLiteral("bogus")));
    // A layout without stored widths gives 110 for "tc". The 0 checked above is thus a clamped
    // stored value and not a fallback.
    EXPECT_EQ(StudentColumnLayout().widthOf(QStringLiteral("tc")), 110);
}

// Each pair of opposite status filters must share out the list with no student lost or counted
// twice, so their counts add up to the full 8.
TEST(StudentListRulesTest, StatusFiltersSplitEveryStudentInTwo)
{
    std::vector<StudentOverview> all;
    for (int i = 0; i < 8; ++i) {
        StudentOverview o = student(QString::number(i));
        // Odd students owe 500 and even ones nothing, which gives four on each side of the payment
        // filters.
        o.balanceCents = i % 2 ? 500 : 0;
        o.educationStatus = i % 3 ? QStringLiteral("continuing") : QStringLiteral("completed");
        // Student 4 is stored as "continuing" but has attended 12 of 10 hours, so the hours alone
        // must make the education completed. Students 1, 2, 5 and 7 have 0 of 0 hours and must
        // stay continuing: a total of zero does not count as all attended.
        o.totalHours = i == 4 ? 10 : 0;
        o.attendedHours = i == 4 ? 12 : 0;
        all.push_back(o);
    }
    // A fresh filter for each call keeps the other criteria at their defaults, so the count
    // depends on the status alone.
    auto count = [&](const QString &status) {
        StudentListFilter filter;
        filter.status = status;
        return int(filterStudents(all, filter).size());
    };
    EXPECT_EQ(count(QStringLiteral("education_continuing")) + count(QStringLiteral("education_completed")), 8);
    EXPECT_EQ(count(QStringLiteral("payment_completed")) + count(QStringLiteral("payment_incomplete")), 8);
    // Stored "completed" (0, 3, 6) and all hours attended (4).
    EXPECT_EQ(count(QStringLiteral("education_completed")), 4);
    EXPECT_EQ(count(QStringLiteral("payment_incomplete")), 4);
    EXPECT_EQ(count(QStringLiteral("all")), 8);
    // A status the filter does not know narrows nothing and acts like "all", so an outdated value
    // cannot empty the table.
    EXPECT_EQ(count(QStringLiteral("unknown")), 8);
}

// One pair of students is compared under several keys, with values chosen so that the sign shows
// which rule was applied.
TEST(StudentListRulesTest, SortKeysCompareTheirValues)
{
    StudentOverview a = student(QStringLiteral("a"));
    StudentOverview b = student(QStringLiteral("b"));
    // With letter case kept, "zeynep" would come after "Zeynep" and turn the sign to 1. With case
    // ignored the first names tie, and "ak" before "al" decides, giving -1.
    a.firstName = QStringLiteral("zeynep");
    b.firstName = QStringLiteral("Zeynep");
    a.lastName = QStringLiteral("Ak");
    b.lastName = QStringLiteral("al");
    a.tc = QStringLiteral("2");
    // The "paid" key adds the deposit to the payments: 100 + 50 for a against 0 + 200 for b. On
    // the deposit alone a would come out ahead and the sign would flip.
    a.depositCents = 100;
    a.paidCents = 50;
    b.paidCents = 200;
    a.educationStatus = QStringLiteral("continuing");
    b.educationStatus = QStringLiteral("completed");
    a.registrationDate = QDateTime::fromSecsSinceEpoch(100);
    b.registrationDate = QDateTime::fromSecsSinceEpoch(50);
    // The last row uses a key that does not exist. It must still order the pair, and the expected
    // 1 agrees with the order by registration date.
    const struct {
        const char *key;
        int sign;
    } cases[] = {
        {"student", -1},   // "zeynep ak" < "zeynep al": case ignored
        {"tc", 1},         // a missing value sorts first
        {"paid", -1},      // 150 < 200
        {"status", 1},     // "completed" before "continuing"
        {"registered", 1}, // by instant
        {"anything", 1},
    };
    for (const auto &c : cases) {
        const int order = compareBySortKey(a, b, QString::fromLatin1(c.key));
        // Only the sign of the comparison is part of the contract, so the result is reduced to -1,
        // 0 or 1 first; an order of -7 becomes 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.key;
    }
    // Text keys other than the name keep letter case: "B" < "a".
    a.gradeLevel = QStringLiteral("a");
    // By character code "B" (0x42) precedes "a" (0x61), so a comes after b. Ignoring case would
    // put "a" first and make the result negative.
    b.gradeLevel = QStringLiteral("B");
    EXPECT_GT(compareBySortKey(a, b, QStringLiteral("grade")), 0);
}

// Search text and names have to be folded to the same form, because plain lowercasing treats the
// Turkish dotted and dotless i differently. Lowercasing "İ" by the general Unicode rules, for
// instance, leaves an "i" followed by a combining dot, which would not match a typed "i".
TEST(StudentListRulesTest, TheSearchFindsTurkishCapitalsTypedInEitherCase)
{
    std::vector<StudentOverview> list;
    for (const char *name : {"İpek", "İrem", "Irmak", "ılgın", "Işık", "IŞIL"}) {
        StudentOverview o = student(QString::fromUtf8(name));
        // The shared last name lets one search find all six students. It also allows "pek şim",
        // which matches only if first and last name are joined by a single space before the
        // search.
        o.lastName = QStringLiteral("Şimşek");
        list.push_back(o);
    }
    StudentListFilter filter;
    filter.status = QStringLiteral("all");
    // "ir" finds both "İrem" and "Irmak", since both start with "ir" once folded. "ısıl" finds
    // "IŞIL" because "ş" is folded to "s" as well.
    const struct {
        const char *typed;
        std::vector<const char *> found;
    } cases[] = {
        {"ipek", {"İpek"}},
        {"İpek", {"İpek"}},
        {"İPEK", {"İpek"}},
        {"IPEK", {"İpek"}},
        {"irem", {"İrem"}},
        {"  İREM ", {"İrem"}},
        {"i\u0307pek", {"İpek"}}, // typed with the combining dot
        {"ir", {"İrem", "Irmak"}},
        {"pek şim", {"İpek"}},
        {"ŞİMŞEK", {"İpek", "İrem", "Irmak", "ılgın", "Işık", "IŞIL"}},
        // Any of I, ı, İ and i finds any of them.
        {"ılgın", {"ılgın"}},
        {"ilgin", {"ılgın"}},
        {"ILGIN", {"ılgın"}},
        {"işık", {"Işık"}},
        {"ışık", {"Işık"}},
        {"İŞİK", {"Işık"}},
        {"işil", {"IŞIL"}},
        {"ışıl", {"IŞIL"}},
        {"ısıl", {"IŞIL"}},
        {"simsek", {"İpek", "İrem", "Irmak", "ılgın", "Işık", "IŞIL"}},
        {"ırmak", {"Irmak"}},
        {"ırem", {"İrem"}},
    };
    for (const auto &c : cases) {
        filter.search = QString::fromUtf8(c.typed);
        QStringList found;
        for (const StudentOverview &o : filterStudents(list, filter))
            found << o.firstName;
        // Both lists are sorted because only the set of matches matters here; the row order
        // depends on the filter's sort key, which other tests cover.
        found.sort();
        QStringList expected;
        for (const char *name : c.found)
            expected << QString::fromUtf8(name);
        expected.sort();
        EXPECT_EQ(found, expected) << c.typed;
    }
}

// Typed in Turkish or without its letters, capital or small, dotted or not: the names are found.
TEST(StudentListRulesTest, TheSearchFindsDotlessAndDottedIsTypedAnyWay)
{
    std::vector<StudentOverview> list;
    // std::pair{...} deduces two const char pointers from the literals whatever their length, so
    // both pairs have one type and can stand in the same braced list.
    for (const auto &[first, last] : {std::pair{"Işıl", "Çağlayan"}, std::pair{"Ilgaz", "Demir"}}) {
        StudentOverview o = student(QString::fromUtf8(first));
        o.lastName = QString::fromUtf8(last);
        list.push_back(o);
    }
    StudentListFilter filter;
    filter.status = QStringLiteral("all");
    StudentListMemo memo;
    // One list object serves all cases, so the memo can carry its search texts from one typed text
    // to the next, as it would while a user types.
    auto shared = std::make_shared<const std::vector<StudentOverview>>(list);
    const struct {
        const char *typed;
        const char *found;
    } cases[] = {
        {"ışıl", "Işıl"},   {"IŞIL", "Işıl"},     {"ISIL", "Işıl"},   {"işıl", "Işıl"},
        {"İŞİL", "Işıl"},   {"ılgaz", "Ilgaz"},   {"ilgaz", "Ilgaz"}, {"İLGAZ", "Ilgaz"},
        {"ILGAZ", "Ilgaz"}, {"caglayan", "Işıl"}, {"demır", "Ilgaz"}, {"xisil", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        filter.search = QString::fromUtf8(c.typed);
        QStringList found;
        for (const StudentOverview &o : filterStudents(list, filter))
            found << o.firstName;
        // A null found means that nobody matches. It needs its own branch, since converting it
        // would give a list with one empty name instead of an empty list.
        const QStringList expected = c.found ? QStringList{QString::fromUtf8(c.found)} : QStringList{};
        EXPECT_EQ(found, expected);
        // The memo of the page folds alike.
        QStringList kept;
        for (const StudentOverview &o : *memo.filtered(shared, filter))
            kept << o.firstName;
        EXPECT_EQ(kept, expected);
    }
}

// Counts how often the memo really filters. A repeated call with the same list object and an equal
// filter must not add a run, while a new list object or a changed filter adds one each.
TEST(StudentListRulesTest, TheMemoFiltersOncePerInput)
{
    auto list = std::make_shared<const std::vector<StudentOverview>>(
        std::vector<StudentOverview>{student(QStringLiteral("x")), student(QStringLiteral("y"))});
    StudentListMemo memo;
    StudentListFilter filter;
    filter.status = QStringLiteral("all");
    const StudentRowList first = memo.filtered(list, filter);
    EXPECT_EQ(memo.filtered(list, filter), first);
    EXPECT_EQ(memo.runs(), 1);
    // Equal contents in another list object count as new input.
    auto copy = std::make_shared<const std::vector<StudentOverview>>(*list);
    // The rows are not needed here; the call is made only to add the second run.
    memo.filtered(copy, filter);
    filter.search = QStringLiteral("X");
    // This call is the third run. The capital "X" finds the student "x" alone, so the memo ignores
    // case too.
    EXPECT_EQ(memo.filtered(copy, filter)->size(), 1u);
    EXPECT_EQ(memo.runs(), 3);
}

// The memo keeps search texts and sort orders per list object, search texts also folded
// ahead in part; after every change of the list or the filter it must give what filtering
// the list from scratch gives.
TEST(StudentListRulesTest, TheMemoMatchesTheFullFilterOverATableOfChanges)
{
    // Each call builds a new list object with 16 students, in which only the student at the given
    // index has the last name "Yeni". Going from make(0) to make(3) therefore changes two
    // students: 0 is "Kaya" again and 3 becomes "Yeni", so a search text kept from the earlier
    // list would find the wrong one.
    auto make = [](int renamed) {
        std::vector<StudentOverview> all;
        const char *const names[] = {"Ayşe", "ayşe", "İpek", "Işık", "Ömer", "Ayla", "Zeki", "Çağla"};
        for (int i = 0; i < 16; ++i) {
            StudentOverview o = student(QStringLiteral("s%1").arg(i));
            o.firstName = QString::fromUtf8(names[i % 8]);
            o.lastName = i == renamed ? QStringLiteral("Yeni") : QStringLiteral("Kaya");
            o.tc = i % 5 ? std::optional<QString>(QStringLiteral("1234%1").arg(i % 3)) : std::nullopt;
            o.phone = QStringLiteral("+90532%1").arg(i % 4);
            o.gradeLevel = i % 3 ? std::optional<QString>(QStringLiteral("%1. Sınıf").arg(i % 2 + 9)) : std::nullopt;
            o.balanceCents = (i % 4) * 100;
            o.totalPriceCents = (i % 3) * 1000;
            o.educationStatus = i % 6 ? QStringLiteral("continuing") : QStringLiteral("completed");
            o.serviceIds = i % 2 ? QSet<QString>{QStringLiteral("math")} : QSet<QString>{};
            // Many equal dates: ties keep the list order.
            o.registrationDate = QDateTime::fromSecsSinceEpoch(1000 * (i % 4));
            all.push_back(o);
        }
        return std::make_shared<const std::vector<StudentOverview>>(all);
    };
    // The steps build on each other: list and filter carry over, and each step sets one filter
    // field or folds search texts ahead. Inserting or moving a step changes what the later ones
    // test.
    const struct {
        int renamed; // -1: the same list object as the step before
        const char *field;
        const char *value;
    } steps[] = {
        {0, "status", "all"},
        {-1, "search", "a"},
        {-1, "search", "ay"},
        {-1, "search", "ayş"},
        {-1, "search", "  AYŞE "},
        {-1, "search", "kaya 1234"},
        {-1, "sort", "student"},
        {-1, "asc", "1"},
        {-1, "search", "ka"},
        {3, "search", "yeni"},
        {-1, "search", "kaya"},
        {-1, "grade", "9. Sınıf"},
        {-1, "sort", "tc"},
        {-1, "asc", "0"},
        {5, "service", "math"},
        {-1, "status", "payment_incomplete"},
        {-1, "sort", "total"},
        {7, "search", ""},
        {-1, "sort", "registered"},
        {-1, "grade", ""},
        {-1, "status", "education_continuing"},
        {9, "search", "+90532"},
        {-1, "sort", "status"},
        {-1, "asc", "1"},
        // Search texts folded ahead, in part, then the list changes before the next key.
        {11, "search", ""},
        {-1, "prepare", "5"},
        {-1, "search", "yen"},
        {12, "search", ""},
        {-1, "prepare", "6"},
        {13, "search", "yeni"},
        {-1, "prepare", "40"},
        {-1, "search", "ışık yen"},
        {-1, "prepare", "3"},
    };
    StudentListMemo memo;
    StudentListFilter filter;
    StudentOverviewList list;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto &step = steps[i];
        // The list is replaced before the field is applied, so a step such as {3, "search",
        // "yeni"} presents the memo with a new list and a new search in the same call.
        if (step.renamed >= 0)
            list = make(step.renamed);
        const QString value = QString::fromUtf8(step.value);
        // As a QByteArray the name is compared by content; comparing the raw pointers with ==
        // would not do that. The final branch below takes whatever name is not matched before it,
        // which in this table is only "asc".
        const QByteArray field(step.field);
        if (field == "prepare") {
            // The number limits how much is folded in one call. With 16 students, 5 or 6 may leave
            // some undone, while 40 must finish. The return value has to agree with
            // searchPrepared, and the filter check below also runs after these steps, so a
            // half-prepared list must still give full results.
            const bool all = memo.prepareSearch(list, value.toInt());
            EXPECT_EQ(all, memo.searchPrepared(list)) << "step " << i;
            if (value.toInt() >= int(list->size()))
                EXPECT_TRUE(all) << "step " << i;
        } else if (field == "search")
            filter.search = value;
        else if (field == "status")
            filter.status = value;
        else if (field == "grade")
            filter.grade = value;
        else if (field == "service")
            filter.service = value;
        else if (field == "sort")
            filter.sortKey = value;
        else
            filter.ascending = value == QLatin1String("1");
        const std::vector<StudentOverview> expected = filterStudents(*list, filter);
        const StudentRowList got = memo.filtered(list, filter);
        // A size mismatch has to stop the test, because the loop below indexes the memo's rows by
        // the expected count.
        ASSERT_EQ(got->size(), expected.size()) << "step " << i;
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ((*got)[k].id, expected[k].id) << "step " << i << ", row " << k;
        // The ids are the same in every list that make builds, so the loop above cannot notice
        // rows taken from an earlier list. Comparing whole students does, through the changed last
        // name.
        EXPECT_EQ(std::vector<StudentOverview>(got->begin(), got->end()), expected) << "step " << i;
    }
}

// Runs each sortable column in both directions through one memo and compares the rows with a
// stable sort by compareBySortKey.
TEST(StudentListRulesTest, EveryKeyOrdersAsItsComparisonWithTiesInListOrder)
{
    // Few distinct values per key, negatives and missing texts among them: most students tie
    // with others, and only a stable order of the whole list keeps them as listed.
    std::vector<StudentOverview> all;
    const char *const names[] = {"Ayşe", "ayşe", "İpek", "Işık", "Ömer", "Zeki", "Çağla"};
    for (int i = 0; i < 60; ++i) {
        StudentOverview o = student(QStringLiteral("s%1").arg(i));
        o.firstName = QString::fromUtf8(names[i % 7]);
        // The last names differ only in case, as do the first two first names. Student 0, "Ayşe
        // kaya", and student 1, "ayşe Kaya", therefore tie under the "student" key and must stay
        // in list order.
        o.lastName = i % 2 ? QStringLiteral("Kaya") : QStringLiteral("kaya");
        o.tc = i % 4 ? std::optional<QString>(QStringLiteral("1234%1").arg(i % 3)) : std::nullopt;
        o.phone = i % 5 ? std::optional<QString>(QStringLiteral("+90532%1").arg(i % 2)) : std::nullopt;
        o.email = i % 3 ? std::optional<QString>(QStringLiteral("e%1@x.com").arg(i % 2)) : std::nullopt;
        o.gradeLevel = i % 3 ? std::optional<QString>(QStringLiteral("%1. Sınıf").arg(i % 2 + 9)) : std::nullopt;
        o.educationStatus = i % 6 ? QStringLiteral("continuing") : QStringLiteral("completed");
        // Taking 1 from the remainder gives -1000, 0 and 1000, so the amounts cross zero and an
        // order that ignores the sign would show.
        o.totalPriceCents = (i % 3 - 1) * 1000;
        o.earnedCents = (i % 4) * 250;
        o.dueCents = (i % 5 - 2) * 100;
        o.depositCents = (i % 2) * 500;
        o.paidCents = (i % 3) * 250;
        o.balanceCents = (i % 4 - 1) * 100;
        o.totalHours = i % 3 * 8;
        o.attendedHours = i % 4 * 2;
        o.registrationDate = QDateTime::fromSecsSinceEpoch(86400 * (i % 5));
        all.push_back(o);
    }
    const auto list = std::make_shared<const std::vector<StudentOverview>>(all);
    StudentListMemo memo;
    // Walking the real column list means that a newly added column is tested as a sort key without
    // a change here. Only "actions" is left out.
    for (const StudentColumn &column : studentColumns()) {
        if (column.key == QLatin1String("actions"))
            continue;
        for (const bool ascending : {true, false}) {
            StudentListFilter filter;
            filter.status = QStringLiteral("all");
            filter.sortKey = column.key;
            filter.ascending = ascending;
            std::vector<StudentOverview> expected = all;
            // Descending order turns the comparison round and does not reverse the ascending
            // result. Reversing would also flip ties: students 0 and 5 share a registration date,
            // and 0 must come first in both directions.
            std::stable_sort(expected.begin(), expected.end(), [&](const auto &a, const auto &b) {
                const int order = compareBySortKey(a, b, column.key);
                return ascending ? order < 0 : order > 0;
            });
            // The status "all" drops nobody, so the memo must return all 60 students and any
            // difference comes from the order.
            const StudentRowList got = memo.filtered(list, filter);
            ASSERT_EQ(got->size(), expected.size());
            for (size_t k = 0; k < expected.size(); ++k)
                EXPECT_EQ((*got)[k].id, expected[k].id)
                    << column.key.toStdString() << (ascending ? " ascending" : " descending") << ", row " << k;
        }
    }
}

// The badge depends on two yes-or-no questions, lessons done and balance settled, and the four
// rows cover each combination.
TEST(StudentListRulesTest, BadgesAndSyncMessages)
{
    const struct {
        bool lessons;
        qint64 balance;
        const char *text;
        QRgb background;
        QRgb ink;
    } badges[] = {
        {true, 0, "Ders & Ödeme Tamamlandı", 0xFFDCFCE7, 0xFF15803D},
        {true, 5, "Ders Tamamlandı, Ödeme Bekliyor", 0xFFDBEAFE, 0xFF1E40AF},
        {false, 0, "Ödeme Tamamlandı, Ders Devam Ediyor", 0xFFFEF3C7, 0xFFD97706},
        {false, -5, "Ders & Ödeme Devam Ediyor", 0xFFF0FDF4, 0xFF166534},
    };
    for (const auto &c : badges) {
        StudentOverview o = student(QStringLiteral("s"));
        o.educationStatus = c.lessons ? QStringLiteral("completed") : QStringLiteral("continuing");
        // Settled means a balance of exactly zero. The row with -5 expects the text for an open
        // payment, so a test for "greater than zero" would pick the wrong badge.
        o.balanceCents = c.balance;
        const StatusBadge badge = statusBadge(o);
        EXPECT_EQ(badge.text, QString::fromUtf8(c.text));
        // QColor::rgb() reports the alpha as 0xFF, which is why the expected values start with it;
        // transparency is not compared.
        EXPECT_EQ(badge.background.rgb(), c.background);
        EXPECT_EQ(badge.foreground.rgb(), c.ink);
    }
    // The three numbers are sent, failed and received. One failure takes over the whole message,
    // so the 3 sent and 5 received are not mentioned.
    EXPECT_EQ(syncResultMessage({3, 1, 5}),
              QStringLiteral("1 işlem eşitlenemedi; kayıtlar cihazda korunuyor. İşlem günlüğünden inceleyin."));
    EXPECT_EQ(syncResultMessage({2, 0, 7}), QStringLiteral("2 işlem gönderildi, 7 değişiklik alındı."));
    EXPECT_EQ(syncResultMessage({0, 0, 0}), QStringLiteral("Cihaz güncel."));
    EXPECT_EQ(pendingChangesText(0), QStringLiteral("Cihaz güncel"));
    EXPECT_EQ(pendingChangesText(4), QStringLiteral("4 işlem eşitleme bekliyor"));
}

// A student who owes nothing is never listed. Otherwise the policy flag picks the rule: when it is
// on, the student's own attention mark decides and the selected bands are ignored; when it is off,
// the attended hours must fall in a selected band.
TEST(AttendanceAlertsRulesTest, BandsAndPolicyDecideWhoIsListed)
{
    const QSet<int> all = allAttendanceRanges();
    // With 40 hours the policy rows show both sides: the mark lists a student although no band is
    // selected, and without the mark all bands together do not. Bands exclude their upper end, so
    // 95 is in band 7 and 96 in band 8, which has no end and also takes 500.
    const struct {
        qint64 due;
        qint64 hours;
        bool attention;
        QSet<int> selection;
        bool policy;
        bool expected;
    } cases[] = {
        {0, 40, true, all, true, false},                                      // owes nothing
        {0, 40, false, all, false, false},                                    // owes nothing
        {1, 40, true, {}, true, true},                                        // the plans' rules
        {1, 40, false, all, true, false},  {1, 17, false, all, false, false}, // below every band
        {1, 18, false, {0}, false, true},  {1, 21, false, {0}, false, false}, // 21 is in band 1, not 0
        {1, 21, false, {1}, false, true},  {1, 95, false, {7}, false, true},
        {1, 96, false, {7}, false, false}, {1, 96, false, {8}, false, true},
        {1, 500, false, {8}, false, true}, {1, 30, false, {}, false, false}, // an empty selection lists nobody
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            attendanceAlertMatches(student(QStringLiteral("s"), c.due, c.hours, c.attention), c.selection, c.policy),
            c.expected)
            << c.due << " " << c.hours << " " << c.policy;
    // The label names 21 as the end of the band although a student with 21 hours belongs to the
    // next one.
    EXPECT_EQ(attendanceHourRanges()[0].label(), QStringLiteral("18–21 saat"));
    EXPECT_EQ(attendanceHourRanges()[8].label(), QStringLiteral("96+ saat"));
}

// Selection and policy are stored as separate texts, and either can be absent. A usable selection
// without a stored policy turns the policy off, since having picked bands implies that they should
// apply.
TEST(AttendanceAlertsRulesTest, StoredChoicesAreReadAsTheyWereKept)
{
    const AttendanceAlertChoice defaults;
    // From the first list only 0 and 3 remain: 12 is no band, "x" is no number and 2.5 is not
    // whole. "{}" is valid JSON but not an array, so it counts as nothing stored and the defaults
    // apply.
    const struct {
        std::optional<QString> selection;
        std::optional<QString> policy;
        bool expectPolicy;
        QSet<int> expectSelection;
    } cases[] = {
        {QStringLiteral("[0, 3, 12, \"x\", 2.5]"), std::nullopt, false, {0, 3}},
        {std::nullopt, QStringLiteral("false"), false, allAttendanceRanges()},
        {QStringLiteral("[5]"), QStringLiteral("true"), true, {5}},
        {QStringLiteral("{}"), std::nullopt, true, allAttendanceRanges()},
        {std::nullopt, std::nullopt, true, allAttendanceRanges()},
    };
    for (const auto &c : cases) {
        const AttendanceAlertChoice read = readStoredAlertChoice(c.selection, c.policy, defaults);
        EXPECT_EQ(read.policy, c.expectPolicy) << c.selection.value_or(QString()).toStdString();
        EXPECT_EQ(read.selection, c.expectSelection) << c.selection.value_or(QString()).toStdString();
    }
    // Text that is not JSON at all throws instead of falling back to the defaults, so callers have
    // to be ready for that.
    EXPECT_ANY_THROW(readStoredAlertChoice(QStringLiteral("not json"), std::nullopt, defaults));
    // A QSet has no fixed order, so the numbers are sorted before writing; equal selections then
    // always give the same text.
    EXPECT_EQ(storedAlertSelection({8, 0, 3}), QStringLiteral("[0,3,8]"));
    // Both ids are part of the key, so each pair of them keeps its own choice. Changing the format
    // would leave choices stored under the old key unread.
    EXPECT_EQ(attendanceAlertsKey(QStringLiteral("u1"), QStringLiteral("b1")),
              QStringLiteral("kavrion.attendance_alerts.u1.b1"));
}

} // namespace
} // namespace kav
