/*
 * Tests the student report from its input data to the saved and printed PDF. The table tests check
 * the rows that studentReportTables() makes and the input that studentPdfInputFrom() selects; the
 * layout tests check where layoutStudentReport() breaks pages. The PDF tests read the built
 * document back with poppler's command line tools and are skipped without them. These stages
 * mostly share fixture(), whose payment count controls the length of the report. The screen tests
 * register a student in a database file and drive the dialog, the preview and the save and print
 * actions, waiting on the window's state between steps.
 */
#include "features/students/student_report.h"

#include "core/database/store/overview_types.h"
#include "core/formatters/money_text.h"
#include "core/support/errors.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/tab_walk.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_export.h"
#include "platform_dialogs.h"
#include "students_test_env.h"
#include "support/fresh_home.h"
#include "support/test_util.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsView>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

// The titles fixture() produces, in print order. Tests rely on the positions, such as 0 for
// identity and 5 for attendance, and the schedule title contains the fixture's service name.
const QString kTitles[] = {QStringLiteral("Öğrenci Bilgileri"),
                           QStringLiteral("Aile Bilgileri"),
                           QStringLiteral("Satın Alınan Hizmetler"),
                           QStringLiteral("Ödeme Geçmişi"),
                           QStringLiteral("Aylık Ödeme Planı • Matematik"),
                           QStringLiteral("Yoklama ve Katılım")};

// A set has no order, so a report made from it shows that the print order is the report's own.
QSet<QString> allSections()
{
    const QStringList &names = studentReportSectionNames();
    return QSet<QString>(names.begin(), names.end());
}

// Money is in cents. Zero months make an open-ended plan, and an empty start leaves the schedule
// to the student's registration date; hours and status are the same for the plans made here.
db::Enrollment plan(const QString &id, const std::optional<QString> &service, qint64 months, qint64 price,
                    qint64 deposit, std::optional<QDateTime> start, QDateTime created)
{
    db::Enrollment p;
    p.id = id;
    p.serviceId = service;
    p.months = months;
    p.totalPriceCents = price;
    p.depositCents = deposit;
    p.startDate = start;
    p.totalHours = 24;
    p.status = QStringLiteral("active");
    p.createdAt = created;
    return p;
}

// An empty planId makes a payment that belongs to no plan. The note matters when it is
// kDepositPaymentNote, which marks the payment as the plan's deposit.
db::Payment payment(const std::optional<QString> &planId, qint64 cents, QDateTime paidAt,
                    std::optional<QString> note = {})
{
    db::Payment p;
    p.enrollmentId = planId;
    p.amountCents = cents;
    p.method = QStringLiteral("cash");
    p.paidAt = paidAt;
    p.note = note;
    return p;
}

// A student with Turkish letters everywhere and, with `payments` high enough, a long history.
StudentPdfInput fixture(int payments = 2)
{
    StudentPdfInput in;
    in.student.id = QStringLiteral("st-1");
    in.student.firstName = QStringLiteral("Çağrı Şule");
    in.student.lastName = QStringLiteral("Işıkgöz-Ünal");
    in.student.gradeLevel = QStringLiteral("10. Sınıf");
    in.student.phone = QStringLiteral("+905321234567");
    in.student.address = QStringLiteral("Gül Sk. İğneada Mh. No 5, Üsküdar");
    in.student.registrationDate = utcNoon(2025, 9, 1);
    in.schoolName = QStringLiteral("Öğretmen Şükrü Lisesi");
    in.serviceNames = {{QStringLiteral("sv-1"), QStringLiteral("Matematik")}};
    in.sections = allSections();
    // A fixed print date, so the PDF test can expect the exact footer 15.01.2026.
    in.printedOn = QDate(2026, 1, 15);
    db::Guardian mother;
    mother.relation = QStringLiteral("mother");
    mother.status = QStringLiteral("active");
    mother.fullName = QStringLiteral("Gülşen Işık");
    in.guardians = {mother};
    // 3000,00 over three months with 500,00 deposited, so one month comes to 1000,00.
    in.plans = {plan(QStringLiteral("en-1"), QStringLiteral("sv-1"), 3, 300000, 50000, utcNoon(2025, 9, 15),
                     utcNoon(2025, 9, 1))};
    // Payments fall on successive days with receipts M-1, M-2 and so on. The receiver's name,
    // title and address fill three lines of a cell, so each payment lengthens the report
    // noticeably.
    for (int i = 0; i < payments; ++i) {
        db::Payment p = payment(QStringLiteral("en-1"), 1000, utcNoon(2025, 10, 1).addDays(i));
        p.receiptNo = QStringLiteral("M-%1").arg(i + 1);
        p.receiverName = QStringLiteral("Öykü Çelik");
        p.receiverTitle = QStringLiteral("Muhasebe Şefi");
        p.receiverAddress = QStringLiteral("Şişli Şubesi");
        in.payments.push_back(p);
    }
    db::AttendanceData mark;
    mark.enrollmentId = QStringLiteral("en-1");
    mark.attendanceDate = utcNoon(2025, 9, 20);
    mark.hours = 2;
    in.attendance = {mark};
    return in;
}

QStringList titles(const QList<StudentReportTable> &tables)
{
    QStringList result;
    for (const StudentReportTable &t : tables)
        result << t.title;
    return result;
}

TEST(StudentReportTables, SectionsPrintInTheirFixedOrderWhateverIsChosen)
{
    StudentPdfInput in = fixture();
    EXPECT_EQ(titles(studentReportTables(in)), QStringList(std::begin(kTitles), std::end(kTitles)));
    // Two sections from opposite ends: they must come out as the first and the last title with
    // nothing between.
    in.sections = {QStringLiteral("Yoklama"), QStringLiteral("Kimlik")};
    EXPECT_EQ(titles(studentReportTables(in)), (QStringList{kTitles[0], kTitles[5]}));
}

TEST(StudentReportTables, CellsOfEverySection)
{
    // Starts without payments, because the cases below need their own amounts and notes.
    StudentPdfInput in = fixture(0);
    in.student.email.reset();
    in.guardians.clear();
    // No start date: the schedule starts at registration. A plan of a deleted service is unnamed.
    in.plans.push_back(
        plan(QStringLiteral("en-2"), QStringLiteral("gone"), 2, 100000, 0, std::nullopt, utcNoon(2025, 8, 1)));
    in.plans.push_back(plan(QStringLiteral("en-3"), std::nullopt, 0, 15000, 0, std::nullopt, utcNoon(2025, 8, 1)));
    in.payments = {payment(QStringLiteral("en-1"), 50000, utcNoon(2025, 9, 15), kDepositPaymentNote),
                   payment(QStringLiteral("en-1"), 120000, utcNoon(2025, 10, 2), QStringLiteral("Ekim"))};
    const QList<StudentReportTable> tables = studentReportTables(in);
    // Five single sections and one schedule for each of the three plans: identity, family, plans
    // and history at 0 to 3, schedules at 4 to 6, attendance at 7.
    ASSERT_EQ(tables.size(), 8);

    const StudentReportTable &identity = tables[0];
    EXPECT_EQ(identity.rows.at(0),
              (QStringList{QStringLiteral("Ad Soyad"), QStringLiteral("Çağrı Şule Işıkgöz-Ünal")}));
    // A missing value prints as a dash and keeps its row, so the row positions used here stay the
    // same.
    EXPECT_EQ(identity.rows.at(1), (QStringList{QStringLiteral("TC"), QStringLiteral("—")}));
    EXPECT_EQ(identity.rows.at(2).at(1), QStringLiteral("10. Sınıf / Öğretmen Şükrü Lisesi"));
    EXPECT_EQ(identity.rows.at(3).at(1), QStringLiteral("+905321234567 / —"));
    EXPECT_EQ(identity.rows.at(5).at(1), QStringLiteral("01.09.2025"));
    EXPECT_EQ(identity.rows.at(6).at(1), QStringLiteral("—"));

    EXPECT_EQ(tables[1].title, QStringLiteral("Aile Bilgileri"));
    // Without guardians the family section still prints its title and its four column heads.
    EXPECT_EQ(tables[1].header.size(), 4);
    EXPECT_TRUE(tables[1].rows.isEmpty());

    const StudentReportTable &plans = tables[2];
    ASSERT_EQ(plans.rows.size(), 3);
    // 300000 cents print as 3000,00: a decimal comma and no grouping of thousands.
    EXPECT_EQ(plans.rows.at(0),
              (QStringList{QStringLiteral("Matematik\n15.09.2025"), QStringLiteral("3 ay / 24 saat"),
                           QStringLiteral("3000,00"), QStringLiteral("500,00"), QStringLiteral("Aktif")}));
    // The first dash stands for the service, whose id has no entry in serviceNames, the second for
    // the missing start date.
    EXPECT_EQ(plans.rows.at(1).at(0), QStringLiteral("—\n—"));
    EXPECT_EQ(plans.rows.at(2).at(1), QStringLiteral("0 ay / 24 saat"));

    // The deposit payment is listed but counted once, through the plan's deposit: 500 + 1200 paid
    // of three months of 1000.
    const StudentReportTable &schedule = tables[4];
    EXPECT_EQ(schedule.title, QStringLiteral("Aylık Ödeme Planı • Matematik"));
    ASSERT_EQ(schedule.rows.size(), 3);
    // The 1700 paid fill the months in order: 1000 settle the first, 700 go to the second, and the
    // third gets nothing.
    const QStringList states = {schedule.rows[0][4], schedule.rows[1][4], schedule.rows[2][4]};
    EXPECT_EQ(states,
              (QStringList{QStringLiteral("Ödendi"), QStringLiteral("Kısmi ödeme"), QStringLiteral("Bekliyor")}));
    // Periods count from the plan's start day, not from the first of a month.
    EXPECT_EQ(schedule.rows[0][0], QStringLiteral("15.09.2025 - 15.10.2025"));
    EXPECT_EQ(schedule.rows[1].mid(1, 3),
              (QStringList{QStringLiteral("1000,00"), QStringLiteral("700,00"), QStringLiteral("300,00")}));
    EXPECT_EQ(tables[5].title, QStringLiteral("Aylık Ödeme Planı • —"));
    // This plan was created on 1 August and has no start, yet its schedule begins on 1 September,
    // the student's registration date.
    EXPECT_EQ(tables[5].rows.at(0).at(0), QStringLiteral("01.09.2025 - 01.10.2025"));
    EXPECT_TRUE(tables[6].rows.isEmpty()) << "an open-ended plan has no periods";

    const StudentReportTable &history = tables[3];
    ASSERT_EQ(history.rows.size(), 2);
    // payment() sets no receipt and no receiver, so the dashes hold their places, one for each of
    // the three receiver lines.
    EXPECT_EQ(history.rows.at(0).at(2), QStringLiteral("Nakit / —"));
    EXPECT_EQ(history.rows.at(0).at(3), QStringLiteral("—\n—\n—"));
    // The mark carries only the plan's id; the service name is found through that plan.
    EXPECT_EQ(tables[7].rows.at(0),
              (QStringList{QStringLiteral("20.09.2025"), QStringLiteral("Matematik"), QStringLiteral("2")}));
}

TEST(StudentReportTables, APlanThatCannotBeScheduledSaysSoInItsOwnTable)
{
    StudentPdfInput in = fixture();
    // Picks the schedule tables by their flag and not by title, since a title changes with the
    // service.
    auto planTables = [](const QList<StudentReportTable> &tables) {
        QList<QList<QStringList>> rows;
        for (const StudentReportTable &t : tables)
            if (t.planBlock)
                rows << t.rows;
        return rows;
    };
    // Taken before the bad plan is added, so the comparison below shows that it leaves the other
    // schedules untouched.
    const QList<QList<QStringList>> sound = planTables(studentReportTables(in));
    // An open-ended plan without a price: no schedule can be computed from it.
    in.plans.push_back(plan(QStringLiteral("en-9"), std::nullopt, 0, 0, 0, std::nullopt, utcNoon(2025, 8, 1)));
    const QList<QList<QStringList>> rows = planTables(studentReportTables(in));
    ASSERT_EQ(rows.size(), sound.size() + 1);
    EXPECT_EQ(rows.mid(0, sound.size()), sound);
    const QString dash = QStringLiteral("—");
    // One text and four dashes fill the five columns, so the failure reads as an ordinary row.
    EXPECT_EQ(rows.last(), QList<QStringList>{(QStringList{uncomputedFigureText(), dash, dash, dash, dash})});
}

TEST(StudentReportInput, ChosenServiceKeepsItsPlansPaymentsAndMarksNewestFirst)
{
    StudentExportData data;
    data.student.id = QStringLiteral("st-1");
    // Given oldest first, so the expected order c, b, a can only come from sorting. Plans a and c
    // share a service and b has another.
    data.plans = {plan(QStringLiteral("a"), QStringLiteral("sv-1"), 1, 1000, 0, {}, utcNoon(2025, 1, 1)),
                  plan(QStringLiteral("b"), QStringLiteral("sv-2"), 1, 1000, 0, {}, utcNoon(2025, 2, 1)),
                  plan(QStringLiteral("c"), QStringLiteral("sv-1"), 1, 1000, 0, {}, utcNoon(2025, 3, 1))};
    // The amounts 1 to 4 serve as labels for the payments; number 4 belongs to no plan.
    data.payments = {
        payment(QStringLiteral("a"), 1, utcNoon(2025, 1, 5)), payment(QStringLiteral("b"), 2, utcNoon(2025, 2, 5)),
        payment(QStringLiteral("c"), 3, utcNoon(2025, 3, 5)), payment(std::nullopt, 4, utcNoon(2025, 4, 5))};
    for (const char *id : {"a", "b", "c"}) {
        db::AttendanceData mark;
        mark.enrollmentId = QString::fromLatin1(id);
        // The letter gives the offset in days: a falls on 1 May, b on 2 May and c on 3 May, which
        // makes c the newest.
        mark.attendanceDate = utcNoon(2025, 5, 1).addDays(id[0] - 'a');
        data.attendance.push_back(mark);
    }
    // A mark without a plan, which no case below expects to find.
    db::AttendanceData loose;
    loose.attendanceDate = utcNoon(2025, 6, 1);
    data.attendance.push_back(loose);
    db::Guardian father, mother;
    father.relation = QStringLiteral("father");
    mother.relation = QStringLiteral("mother");
    // The mother is put first on purpose, because the report is expected to list the father before
    // her.
    data.guardians = {mother, father};
    // The second name has no live service behind it and has to be gone from the result.
    data.serviceNames = {{QStringLiteral("sv-1"), QStringLiteral("Fizik")},
                         {QStringLiteral("old"), QStringLiteral("Eski")}};
    db::Service live;
    live.id = QStringLiteral("sv-1");
    live.name = QStringLiteral("Fizik");

    // An empty service means the plans of every service. Even then the payment and the mark
    // without a plan stay out.
    const struct {
        std::optional<QString> service;
        QStringList plans;
        QList<qint64> payments;
        QStringList marks;
    } cases[] = {
        {QStringLiteral("sv-1"), {"c", "a"}, {3, 1}, {"c", "a"}},
        {std::nullopt, {"c", "b", "a"}, {3, 2, 1}, {"c", "b", "a"}},
    };
    for (const auto &c : cases) {
        const StudentPdfInput in = studentPdfInputFrom(data, {live}, c.service, allSections());
        QStringList plans, marks;
        QList<qint64> payments;
        for (const auto &p : in.plans)
            plans << p.id;
        for (const auto &p : in.payments)
            payments << p.amountCents;
        // Reading the id without a check depends on the mark without a plan having been dropped.
        for (const auto &m : in.attendance)
            marks << *m.enrollmentId;
        EXPECT_EQ(plans, c.plans);
        EXPECT_EQ(payments, c.payments) << "a payment without a plan is never kept";
        EXPECT_EQ(marks, c.marks);
        EXPECT_EQ(in.guardians.front().relation, QStringLiteral("father"));
        EXPECT_EQ(in.serviceNames.keys(), QStringList{QStringLiteral("sv-1")}) << "only live services are named";
    }
}

TEST(StudentReportLayout, ASectionStartsOnANewPageOnlyWithLessThan120PointsLeft)
{
    // Count how often each side of the rule was met, so the test cannot pass without having seen
    // both.
    int moved = 0;
    int kept = 0;
    // Each extra payment moves the later sections down, so their starts fall on every side of the mark.
    for (int payments = 0; payments <= 40; ++payments) {
        const StudentReportLayout layout = layoutStudentReport(fixture(payments));
        ASSERT_FALSE(layout.pages.empty());
        // The foot of the last box on the page before, from which the room left there is worked
        // out.
        qreal previousBottom = layout.body.top();
        for (std::size_t p = 0; p < layout.pages.size(); ++p) {
            const auto &page = layout.pages[p];
            // Every page has the header; rows stay between it and the footer.
            ASSERT_GT(page.texts.size(), 2u);
            EXPECT_EQ(page.texts.front().text, QStringLiteral("Öğrenci Raporu"));
            // Begins at the top of the body, so a page without boxes counts as empty.
            qreal bottom = layout.body.top();
            for (const auto &box : page.boxes) {
                EXPECT_GE(box.rect.top(), layout.body.top() - 0.01);
                EXPECT_LE(box.rect.bottom(), layout.body.bottom() + 0.01);
                bottom = std::max(bottom, box.rect.bottom());
            }
            // The first two texts are the page header. After them, a text of size 13 is taken for
            // a section title.
            for (std::size_t t = 2; t < page.texts.size(); ++t) {
                const auto &title = page.texts[t];
                if (title.size != 13)
                    continue;
                // A title straight after the header of a later page was moved there. Were the body
                // to end at 800, a table ending at 690 would leave 110 and justify the move, while
                // one ending at 680 would leave exactly 120 and the section would have to stay.
                if (t == 2 && p > 0) {
                    EXPECT_LT(layout.body.bottom() - previousBottom, 120) << "moved with room left: " << payments;
                    ++moved;
                } else if (t > 2) {
                    // Where it began: the foot of the table above it on this page.
                    qreal start = layout.body.top();
                    // Only boxes wholly above the title count; those of its own table lie below
                    // it.
                    for (const auto &box : page.boxes)
                        if (box.rect.bottom() < title.baseline.y())
                            start = std::max(start, box.rect.bottom());
                    EXPECT_GE(layout.body.bottom() - start, 120) << "kept without room: " << payments;
                    ++kept;
                }
            }
            previousBottom = bottom;
        }
    }
    // Without these two checks a change to the fixture could leave one branch untested and go
    // unnoticed.
    EXPECT_GT(moved, 0);
    EXPECT_GT(kept, 0);
}

TEST(StudentReportLayout, ARowTallerThanAPageContinuesOnTheNextPagesWhole)
{
    StudentPdfInput in = fixture(1);
    QStringList note;
    // Each line is numbered, so a line that is lost, repeated or out of order shows in the
    // comparison.
    for (int i = 1; i <= 150; ++i)
        note << QStringLiteral("satır %1").arg(i);
    in.payments.front().note = note.join(QLatin1Char('\n'));
    const StudentReportLayout layout = layoutStudentReport(in);
    QStringList printed;
    for (const auto &page : layout.pages)
        for (const auto &text : page.texts)
            if (text.text.startsWith(QStringLiteral("satır ")))
                printed << text.text;
    // Comparing the whole list covers the page breaks too: the line after a break must follow the
    // one before it.
    EXPECT_EQ(printed, note);
    // Three pages mean that the row is broken more than once, so continuing a continuation is
    // covered as well.
    EXPECT_GE(layout.pages.size(), 3u);
}

// Runs a poppler tool; none when it is not installed.
std::optional<QString> run(const QString &tool, const QStringList &args)
{
    // Checked first, so callers can tell a missing tool from one that printed nothing.
    if (QStandardPaths::findExecutable(tool).isEmpty())
        return std::nullopt;
    QProcess process;
    // The arguments go to the tool as a list with no shell between, so paths need no quoting.
    process.start(tool, args);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Lies next to the test binaries and is not removed by these tests, so the documents can be opened
// after a run.
QString outputFolder()
{
    const QString folder = kav::test::binPath(QStringLiteral("/../student_report"));
    QDir().mkpath(folder);
    return folder;
}

TEST(StudentReportPdf, ThreePagesWithSectionsInOrderNumberedAndFontsEmbedded)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pdffonts")).isEmpty())
        GTEST_SKIP() << "pdftotext/pdffonts (poppler-utils) are not installed; scripts/bootstrap installs them";
    // 26 payments fill three pages with the present row heights; a change to the layout may need
    // another number here.
    const QByteArray pdf = await(buildStudentPdf(fixture(26)));
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    const QString path = outputFolder() + QStringLiteral("/three-pages.pdf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    file.close();

    // The last argument, a dash, sends the text to standard output. The result can be dereferenced
    // because the tool was found above.
    const QString text = *run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // pdftotext ends each page with a form feed, so the empty piece after the last one has to be
    // skipped.
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    ASSERT_EQ(pages.size(), 3) << text.toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pages[i].contains(QStringLiteral("15.01.2026 • %1/3").arg(i + 1))) << pages[i].toStdString();
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Öğrenci Raporu")));
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Çağrı Şule Işıkgöz-Ünal")));
    }
    // Each title is searched from where the previous one was found. A missing title gives -1 and
    // fails, as at is never below zero, and at then keeps its place for the titles that follow.
    qsizetype at = 0;
    for (const QString &title : kTitles) {
        const qsizetype found = text.indexOf(title, at);
        EXPECT_GT(found, at - 1) << "missing or out of order: " << title.toStdString();
        at = std::max(at, found);
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Öğretmen Şükrü Lisesi")));
    // The last receipt of the 26, so the payment history was printed to its end.
    EXPECT_TRUE(text.contains(QStringLiteral("M-26")));

    const QString fonts = *run(QStringLiteral("pdffonts"), {path});
    // pdffonts prints two heading lines before the fonts.
    const QStringList rows = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(rows.isEmpty()) << fonts.toStdString();
    for (const QString &row : rows) {
        EXPECT_TRUE(row.contains(QStringLiteral("NotoSans"))) << row.toStdString();
        // Columns: name type encoding emb sub uni object ID; "emb" must read yes.
        const QStringList cells = row.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Counted from the right, because a font type may contain a space. The object ID takes two
        // cells, then come uni, sub and emb, which makes emb the fifth from the end.
        ASSERT_GE(cells.size(), 7);
        EXPECT_EQ(cells.at(cells.size() - 5), QStringLiteral("yes")) << row.toStdString();
    }

    // The first page as an image, to look at the Turkish letters.
    if (run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("110"),
                                         QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                         QStringLiteral("1"), path, outputFolder() + QStringLiteral("/page")}))
        EXPECT_TRUE(QFileInfo::exists(outputFolder() + QStringLiteral("/page-1.png")));
}

// The header gives the name on one line: the lines of a name typed over several read as
// words, not run together.
TEST(StudentReportPdf, HeaderJoinsTheLinesOfANameWithASpace)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed; scripts/bootstrap installs it";
    StudentPdfInput in = fixture();
    // Holds both kinds of line break. The pair \r\n must become one space and not two.
    in.student.firstName = QStringLiteral("Satır\r\nİki\nÜç");
    in.student.lastName = QStringLiteral("Işık");
    const QString path = outputFolder() + QStringLiteral("/multi-line-name.pdf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(await(buildStudentPdf(in)));
    file.close();

    const QString text = *run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    ASSERT_FALSE(pages.isEmpty());
    // The header is repeated, so the joined name has to appear on each page.
    for (const QString &page : pages)
        EXPECT_TRUE(page.contains(QStringLiteral("Satır İki Üç Işık"))) << page.toStdString();
}

// The report on screen, against a database file.
class StudentReportScreenTest : public ::testing::Test {
protected:
    StudentReportScreenTest()
    {
        // Two services, although the student's plan uses only the first, so the dialog has
        // something to choose between.
        world.addService(QStringLiteral("sv-1"), QStringLiteral("Matematik"));
        world.addService(QStringLiteral("sv-2"), QStringLiteral("Fizik"));
        EnrollmentDraft plan;
        plan.months = 2;
        plan.monthlyDays = {8};
        plan.totalPriceCents = 200000;
        plan.serviceId = QStringLiteral("sv-1");
        studentId = world.registerStudent({plan});
        // Read with readStudentExportData(), so the tests hold a complete stored student and not
        // just the id.
        student = await(readStudentExportData(world.db(), studentId)).student;
    }

    // Opens the report from the home page; `closed` turns true when it has ended.
    void start(bool &closed, StudentReportActions actions = {})
    {
        // The lambda captures nothing and takes all it needs as parameters: these live on in the
        // coroutine, while captures would die with the temporary lambda at its first suspension.
        // The database and the flag are references and must outlive the report.
        [](QWidget *context, AppDatabase &db, db::Student s, StudentReportActions a, bool &done) -> QCoro::Task<> {
            co_await showStudentReport(context, db, s, a);
            done = true;
        }(world.navigator->home(), world.db(), student, std::move(actions), closed);
    }

    StudentReportDialog *dialog()
    {
        // Passes over dialogs whose route has closed, which may still be children of the window.
        // Gives null when none opens in time.
        StudentReportDialog *found = nullptr;
        waitUntil([&] {
            for (auto *d : world.window.findChildren<StudentReportDialog *>())
                if (!Navigator::isInClosedRoute(d))
                    found = d;
            return found != nullptr;
        });
        return found;
    }

    // Confirms the dialog as it stands and gives the preview it opens, none when none does.
    StudentReportPreview *confirm(StudentReportDialog *d)
    {
        // The preview is recognised as the navigator's top content, so null also covers the case
        // where the dialog stays on top.
        QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
        StudentReportPreview *preview = nullptr;
        waitUntil([&] { return (preview = qobject_cast<StudentReportPreview *>(world.navigator->topContent())); });
        return preview;
    }

    // Outlives the world: a report still open when the world goes ends then and sets it.
    bool closed = false;
    // Destroyed before closed, which the ending report still writes to.
    PlanWorld world;
    QString studentId;
    db::Student student;
};

TEST_F(StudentReportScreenTest, ChoosingSectionsOpensThePreviewThatPrintsAndSaves)
{
    QString printedTo = QDir(world.folder.path()).filePath(QStringLiteral("printed.pdf"));
    QString saveTo = QDir(world.folder.path()).filePath(QStringLiteral("kayit/rapor.pdf"));
    QDir().mkpath(QFileInfo(saveTo).path());
    QString suggested;
    StudentReportActions actions;
    // Turns the printer into a PDF file, so printing runs to its end without a device and the
    // result can be read.
    actions.choosePrinter = [printedTo](QWidget *, QPrinter &printer) -> QCoro::Task<bool> {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printedTo);
        co_return true;
    };
    // saveTo is captured by reference, because the test points it elsewhere later to make the same
    // action fail.
    actions.chooseSavePath = [&suggested, &saveTo](QWidget *, QString path) -> QCoro::Task<QString> {
        suggested = path;
        co_return QString(saveTo); // a copy: the test reads it afterwards
    };
    start(closed, actions);

    StudentReportDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->scopeBox()->itemText(0), QStringLiteral("Tüm hizmetler"));
    // One entry for all services and one for each of the two registered.
    EXPECT_EQ(d->scopeBox()->count(), 3);
    saveScreenshot(world.window, QStringLiteral("student_report_dialog"));
    // The boxes start ticked, so one click on each clears them. The click goes near the left edge,
    // where the tick mark is, as the middle of a wide box may lie outside its label.
    for (const QString &name : studentReportSectionNames())
        QTest::mouseClick(d->sectionBox(name), Qt::LeftButton, {}, QPoint(8, d->sectionBox(name)->height() / 2));
    EXPECT_FALSE(d->confirmButton()->isEnabled()) << "nothing to print with every box unticked";
    // Ticked with attendance first, to see below that the clicks do not decide the print order.
    for (const QString &name : {QStringLiteral("Yoklama"), QStringLiteral("Kimlik"), QStringLiteral("Aylık Plan")})
        QTest::mouseClick(d->sectionBox(name), Qt::LeftButton, {}, QPoint(8, d->sectionBox(name)->height() / 2));
    ASSERT_TRUE(d->confirmButton()->isEnabled());
    QTest::mouseClick(d->confirmButton(), Qt::LeftButton);

    StudentReportPreview *preview = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (preview = qobject_cast<StudentReportPreview *>(world.navigator->topContent())); }));
    EXPECT_EQ(preview->fileName(), QStringLiteral("Kavrion-") + studentId + QStringLiteral(".pdf"));
    // The preview shows as many pages as the layout in the report has, so the screen and the file
    // agree.
    EXPECT_EQ(preview->previewWidget()->pageCount(), int(preview->report().layout.pages.size()));
    drainEvents();
    saveScreenshot(world.window, QStringLiteral("student_report_preview_wide"));
    world.window.resize(520, 700);
    drainEvents();
    saveScreenshot(world.window, QStringLiteral("student_report_preview_narrow"));
    // Back to a wide window, so the steps below do not depend on the narrow arrangement.
    world.window.resize(900, 760);

    QTest::mouseClick(preview->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !preview->snackBar()->text().isEmpty(); }));
    // The hook received a complete path with the default name, which a real dialog would offer.
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("/Kavrion-") + studentId + QStringLiteral(".pdf")));
    EXPECT_EQ(preview->snackBar()->text(), QStringLiteral("Rapor kaydedildi: ") + QDir::toNativeSeparators(saveTo));
    QFile saved(saveTo);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), preview->report().pdf) << "the preview's bytes are saved, not rebuilt";
    saved.close();
    // The listing must hold the report alone, with no temporary file beside it.
    EXPECT_EQ(QDir(QFileInfo(saveTo).path()).entryList(QDir::Files), QStringList{QStringLiteral("rapor.pdf")});

    // A folder that cannot hold the file: the failure is told and nothing is left behind.
    QFile blocker(QDir(world.folder.path()).filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path now leads through a plain file, so no folder can be made there, whatever rights the
    // test runs with.
    saveTo = blocker.fileName() + QStringLiteral("/rapor.pdf");
    QTest::mouseClick(preview->saveButton(), Qt::LeftButton);
    // Waits for the beginning of the failure text, because the earlier success message may still
    // be showing.
    ASSERT_TRUE(waitUntil([&] {
        return preview->snackBar()->text().startsWith(QStringLiteral("Rapor kaydedilemedi: "));
    })) << preview->snackBar()->text().toStdString();
    // The file in the way must still be empty, as it was created.
    EXPECT_EQ(QFileInfo(blocker.fileName()).size(), 0);

    QTest::mouseClick(preview->printButton(), Qt::LeftButton);
    // The print button is enabled again once printing has ended; only then is the file looked at.
    ASSERT_TRUE(waitUntil([&] { return preview->printButton()->isEnabled(); }));
    ASSERT_TRUE(QFileInfo(printedTo).size() > 0);
    if (const auto text = run(QStringLiteral("pdftotext"), {printedTo, QStringLiteral("-")})) {
        // Only the chosen sections, identity first although ticked after attendance.
        EXPECT_TRUE(text->contains(QStringLiteral("Öğrenci Bilgileri")));
        EXPECT_LT(text->indexOf(QStringLiteral("Öğrenci Bilgileri")), text->indexOf(QStringLiteral("Yoklama ve")));
        // The payment history was not ticked again, so it must be missing from the printed
        // document.
        EXPECT_FALSE(text->contains(QStringLiteral("Ödeme Geçmişi")));
        EXPECT_TRUE(text->contains(QStringLiteral("Aylık Ödeme Planı • Matematik")));
    }

    QTest::mouseClick(preview->backButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

TEST_F(StudentReportScreenTest, ThePlatformDialogsSaveThePdfAndGiveTheActionsBack)
{
    FreshHome home;
    // No actions are passed, so the platform's own save and print dialogs open.
    start(closed);
    StudentReportDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    StudentReportPreview *preview = confirm(d);
    ASSERT_NE(preview, nullptr);
    // Both buttons are watched, since a running action holds back the other one as well.
    const auto actionsBack = [&] {
        return waitUntil([&] { return preview->saveButton()->isEnabled() && preview->printButton()->isEnabled(); });
    };
    // The suggestion lies in the downloads folder, made for an account that has none yet.
    const QDir downloads(QDir(home.path()).filePath(QStringLiteral("Downloads")));
    // Hidden files are listed too, so that a leftover temporary file would be noticed.
    const auto savedFiles = [&] { return downloads.entryList(QDir::Files | QDir::Hidden); };

    QTest::mouseClick(preview->saveButton(), Qt::LeftButton);
    QFileDialog *chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (chooser = shownDialog<QFileDialog>()) != nullptr; }));
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Raporu kaydet"));
    EXPECT_EQ(chooser->directory().absolutePath(), downloads.absolutePath());
    QTest::keyClick(chooser, Qt::Key_Escape);
    ASSERT_TRUE(actionsBack()) << "a cancelled save gives the actions back";
    EXPECT_EQ(savedFiles(), QStringList());
    // Cancelling is no failure, so nothing is told.
    EXPECT_TRUE(preview->snackBar()->text().isEmpty());

    QTest::mouseClick(preview->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return (chooser = shownDialog<QFileDialog>()) != nullptr; }));
    // Typed without an ending; the saved file must get .pdf by itself.
    enterFileName(chooser, QStringLiteral("Can Arslan raporu"));
    ASSERT_TRUE(waitUntil([&] { return !preview->snackBar()->text().isEmpty(); }));
    const QString path = downloads.filePath(QStringLiteral("Can Arslan raporu.pdf"));
    EXPECT_EQ(preview->snackBar()->text(), QStringLiteral("Rapor kaydedildi: ") + QDir::toNativeSeparators(path));
    EXPECT_TRUE(actionsBack());
    EXPECT_EQ(savedFiles(), QStringList{QStringLiteral("Can Arslan raporu.pdf")});
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // The saved bytes equal those the preview holds, so the file is not built a second time.
    EXPECT_EQ(bytes, preview->report().pdf);
    // Checked only where pdfinfo is installed. The multiline option lets the pattern match one
    // line in the middle of the output.
    if (const auto info = run(QStringLiteral("pdfinfo"), {path})) {
        const auto pages =
            QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption).match(*info);
        ASSERT_TRUE(pages.hasMatch()) << info->toStdString();
        EXPECT_EQ(pages.captured(1).toInt(), int(preview->report().layout.pages.size()));
    }

    QTest::mouseClick(preview->printButton(), Qt::LeftButton);
    QPrintDialog *printDialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (printDialog = shownDialog<QPrintDialog>()) != nullptr; }));
    // The print dialog is still open, so saving has to wait until it is answered.
    EXPECT_FALSE(preview->saveButton()->isEnabled()) << "one action at a time";
    QTest::keyClick(printDialog, Qt::Key_Escape);
    EXPECT_TRUE(actionsBack()) << "a cancelled print gives the actions back";

    QTest::mouseClick(preview->backButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

// The preview's keyboard round: every stop, the pages' view among them, is a named control.
TEST_F(StudentReportScreenTest, ThePreviewsKeyboardRoundReadsEveryStop)
{
    // Qt moves the keyboard focus only in an active window, so the walk has to wait for that.
    world.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&world.window));
    start(closed);
    StudentReportDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    StudentReportPreview *preview = confirm(d);
    ASSERT_NE(preview, nullptr);
    drainEvents();
    // Gives the walk a definite first stop.
    preview->backButton()->setFocus(Qt::TabFocusReason);
    // Guarded pointers, which turn null if a widget is deleted before the list is read.
    std::vector<QPointer<QWidget>> round;
    TabWalkOptions options;
    options.page = preview;
    options.reached = &round;
    const QStringList faults = tabRoundFaults(&world.window, options);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // The preview widget keeps its pages in an inner graphics view, which has to be found among
    // its children.
    QGraphicsView *pages = preview->previewWidget()->findChild<QGraphicsView *>();
    ASSERT_TRUE(pages);
    EXPECT_NE(std::find(round.begin(), round.end(), pages), round.end()) << "the pages scroll by keyboard";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pages)->text(QAccessible::Name), QStringLiteral("Öğrenci Raporu"));
}

TEST_F(StudentReportScreenTest, CancellingTheDialogMakesNoDocument)
{
    start(closed);
    StudentReportDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    // Depth 1 is the home page alone: no preview was opened.
    EXPECT_EQ(world.navigator->depth(), 1);
}

TEST_F(StudentReportScreenTest, AFailureIsToldInASnackBarAndOpensNoPreview)
{
    // The student's row is not in the file: nothing can be read for the report.
    student.id = QStringLiteral("missing-student");
    // Placed on the home page, because the message has to be seen after the dialog has gone.
    auto *host = new SnackBarHost(world.navigator->home(), &world.clock);
    start(closed);
    StudentReportDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
    // The report ends in the ordinary way after a failure: closed is set only when
    // showStudentReport() returns without throwing.
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(host->text().startsWith(QStringLiteral("Rapor oluşturulamadı: "))) << host->text().toStdString();
    EXPECT_EQ(world.navigator->depth(), 1);
}

TEST_F(StudentReportScreenTest, TheCardsMenuOffersTheReportAndTheCsv)
{
    showStudentDetail(world.navigator->home(), studentId);
    auto *page = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
    ASSERT_NE(page, nullptr);
    // The menu belongs to the loaded card, so the page must have finished reading the student.
    ASSERT_TRUE(waitUntil([&] { return page->shown() == StudentDetailPage::Shown::Card; }));
    auto *button = page->findChild<QToolButton *>(QStringLiteral("student-report-menu"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Rapor ve çıktı seçenekleri"));
    saveScreenshot(world.window, QStringLiteral("student_card_report_menu"));
    QTest::mouseClick(button, Qt::LeftButton);
    auto *menu = button->findChild<QMenu *>(QStringLiteral("student-report-menu-list"));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QStringList entries;
    for (QAction *a : menu->actions())
        entries << a->text();
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("PDF / Yazdır / Paylaş"), QStringLiteral("Tüm Verileri CSV Aktar")}));
    // A menu entry is no widget of its own, so the click goes to the middle of the entry's area in
    // the menu.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(0)).center());
    StudentReportDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return world.navigator->topContent() == page; }));

    // The CSV entry writes into the downloads folder and says where on the card.
    QTemporaryDir config;
    QTemporaryDir downloads;
    // On Linux, Qt looks up the downloads folder in user-dirs.dirs below XDG_CONFIG_HOME. The file
    // must be complete before the variable points to it.
    QFile dirs(config.filePath(QStringLiteral("user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.path().toUtf8() + "\"\n");
    dirs.close();
    // Kept so the process gets its own setting back, as later tests share the environment.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(1)).center());
    const QString csv = QDir(downloads.path()).filePath(QStringLiteral("Kavrion_Can_Arslan_Rapor.csv"));
    SnackBarHost *host = nullptr;
    // The result is stored and asserted further down, so the environment is restored before a
    // failed wait ends the test.
    const bool told = waitUntil([&] {
        host = SnackBarHost::of(page);
        return host && !host->text().isEmpty();
    });
    // A null value means that the variable was not set, which is different from set but empty, so
    // it is removed again.
    if (previous.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previous);
    ASSERT_TRUE(told);
    EXPECT_EQ(host->text(), QStringLiteral("Rapor kaydedildi: ") + csv);
    EXPECT_TRUE(QFileInfo::exists(csv));
}

} // namespace
