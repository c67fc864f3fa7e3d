// Rows that no device writes but a back-end may hold, written straight into a device's
// file: the finance page, home, the student list, the card's finance tab, the attendance
// page, the PDF report and both CSV exports finish over them with bounded work, and the figures of the
// student stored beside them stay what they are without them.

#include "core/database/app_database.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/finance_report.h"
#include "core/export/csv_cell.h"
#include "core/finance/installment_schedule.h"
#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/chip.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "features/attendance/attendance_page.h"
#include "features/attendance/attendance_student_card.h"
#include "features/attendance/attendance_widgets.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_instalments.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_page.h"
#include "features/finance/finance_view_state.h"
#include "features/home/home_page.h"
#include "features/home/home_widgets.h"
#include "features/students/education_plan_summary.h"
#include "features/students/enrollment_choice_card.h"
#include "features/students/enrollment_workspace.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_export.h"
#include "features/students/student_finance_tab.h"
#include "features/students/student_list_content.h"
#include "features/students/student_list_page.h"
#include "features/students/student_report_document.h"
#include "features/students/student_report_text.h"
#include "features/students/student_table_model.h"
#include "features/whatsapp/whatsapp_workspace.h"

#include "features/shell/shell_test_env.h"
#include "support/database_fixture.h"
#include "support/test_util.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>

using namespace kav;
using namespace kav::test;

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
const QString kBranch = QString::fromLatin1(db::kCentralBranchId);
const QString kSound = QStringLiteral("s-sound");
const QString kOdd = QStringLiteral("s-odd");
const QString kOddPlan = QStringLiteral("e-odd");

QString policy(int hoursPerDay)
{
    return QStringLiteral(R"({"version":1,"hours_per_day":%1,"payment_cycle":"monthly","payment_every":8,)"
                          R"("warning_before":2})")
        .arg(hoursPerDay);
}

// One student's plan and payments as a back-end may hold them.
struct StoredCase {
    const char *name;
    qint64 months;
    qint64 priceCents;
    std::vector<qint64> payments;
    std::optional<QString> policy;
    std::optional<QString> monthlyDays;
    // The plan's start; a day the date pickers never give when set.
    QDate start = QDate(2026, 11, 1);
    // Instalments listed for the plan; -1: they cannot be computed.
    int instalments = 3;
    bool cut = false;
    // The student's payments add up beyond 64 bits: their sums say they cannot be computed.
    bool paidOverflows = false;
    // Hours of the plan's marks, the first on the shown day, each on a day before the last.
    std::vector<qint64> marks = {};
    // The attendance page's hours of the plan: "N / T saat" or "L ders • H saat"; none: no hours.
    const char *hours = nullptr;
    // The stored counts or sums give the plan no payment state.
    bool stateUncomputed = false;
};

void PrintTo(const StoredCase &c, std::ostream *os)
{
    *os << c.name;
}

const StoredCase kCases[] = {
    {"a payment of -1.000,00", 3, 900000, {-100000}, {}, {}, {}, -1},
    {"2,147,483,651 months", 2'147'483'651LL, 900000, {}, {}, {}, {}, 120, true, false, {}, nullptr, true},
    {"1,000,000 months", 1'000'000, 900000, {}, {}, {}, {}, 120, true},
    {"a negative price", 3, -900000, {}, {}, {}, {}, -1},
    {"negative months", -3, 900000, {}, {}, {}, {}, -1},
    {"an open-ended plan priced 0 with a refund", 0, 0, {-5000}, {}, {}, {}, -1},
    {"two payments of the largest amount", 3, 900000, {kMax, kMax}, {}, {}, {}, -1, false, true, {}, nullptr, true},
    {"a policy of 100,000,000 hours a day", 2, 900000, {30000}, policy(100'000'000), QStringLiteral("8,8"), {}, 2},
    {"an open-ended plan at the largest day price", 0, kMax, {}, policy(3), {}, {}, 0},
    // Just beyond each form's limit.
    {"121 months", 121, 1210000, {}, {}, {}, {}, 120, true},
    {"a price one kuruş above the money field", 3, 999'999'999'901LL, {}, {}, {}, {}, 3},
    {"a payment of 0", 3, 900000, {0}, {}, {}, {}, 3},
    {"25 hours a day", 2, 900000, {}, policy(25), QStringLiteral("8,8"), {}, 2},
    {"a lesson day of 32", 2, 900000, {}, {}, QStringLiteral("32,8"), {}, 2},
    {"a start in 2101", 3, 900000, {}, {}, {}, QDate(2101, 1, 1), 3},
    // Narrowed to int, it read as 3 hours and a present day.
    {"a mark of 3 - 2^32 hours",
     3,
     900000,
     {},
     {},
     {},
     {},
     3,
     false,
     false,
     {3 - 4'294'967'296LL},
     "-4294967293 / 72 saat",
     true},
    // Each beyond int, together 3 hours: the days' hours are not what the rules count.
    {"marks of 3,000,000,000 and 3 - 3,000,000,000 hours",
     3,
     900000,
     {},
     {},
     {},
     {},
     3,
     false,
     false,
     {3'000'000'000LL, 3 - 3'000'000'000LL},
     "3 / 72 saat",
     true},
    {"a negative mark", 3, 900000, {}, {}, {}, {}, 3, false, false, {-5, 3}, "-2 / 72 saat"},
    {"two marks of the largest hours",
     3,
     900000,
     {},
     {},
     {},
     {},
     3,
     false,
     false,
     {kMax, kMax},
     "Hesaplanamıyor / 72 saat",
     true},
    {"an open-ended plan with marks of 100,000,000 hours",
     0,
     50000,
     {},
     {},
     {},
     {},
     0,
     false,
     false,
     {100'000'000, 100'000'000},
     "2 ders • 200000000 saat"},
};

// A device's file on a clock at Sunday 10 January 2027, 14:00: the sound student (a
// three-month plan of 9.000 lira, 3.000 paid) and, when given, the odd one.
class StoredWorld {
public:
    explicit StoredWorld(const StoredCase *odd)
        : clock(QDateTime(QDate(2027, 1, 10), QTime(14, 0)))
    {
        applyShellTheme();
        ProviderScope::Overrides o;
        const QString data = folder.filePath(QStringLiteral("data"));
        QDir().mkpath(data);
        o.database = [data] {
            return std::make_unique<AppDatabase>(std::function<QString()>([data] { return data; }));
        };
        o.clock = &clock;
        o.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/");
        scope = std::make_unique<ProviderScope>(o);
        signInUser(database(), QStringLiteral("u-1"), QStringLiteral("admin"), {kBranch},
                   {QStringLiteral("view_finance"), QStringLiteral("student_edit"), QStringLiteral("student_create")});
        exportFolder = folder.filePath(QStringLiteral("downloads"));
        QDir().mkpath(exportFolder);
        seed(odd);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(new QWidget);
        layout->addWidget(navigator);
        scope->provide(&window);
        window.resize(1280, 900);
        window.show();
        drainEvents();
    }

    ~StoredWorld()
    {
        navigator->popUntilFirst();
        drainEvents();
    }

    AppDatabase &database() { return scope->databaseProvider(); }

    // Pushes a page over the navigator's home and waits for its first turns.
    template <typename Page> Page *push(Page *page)
    {
        navigator->pushPage(page);
        drainEvents(5);
        return page;
    }

    QTemporaryDir folder;
    FakeClock clock;
    std::unique_ptr<ProviderScope> scope;
    QWidget window;
    Navigator *navigator = nullptr;
    QString exportFolder;

private:
    void seed(const StoredCase *odd)
    {
        onWorker(database(), [odd](db::Connection &c) {
            db::Transaction tx(c);
            const QString student = QStringLiteral(
                "INSERT INTO students(id, branch_id, first_name, last_name, registration_date, education_status, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'continuing', ?, ?)");
            const QString plan = QStringLiteral(
                "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, deposit_cents, "
                "start_date, total_hours, monthly_hours, monthly_days, education_policy, status, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, ?, 0, ?, 72, 24, ?, ?, 'active', ?, ?)");
            const QString payment = QStringLiteral(
                "INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, paid_at, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'cash', ?, ?, ?)");
            const QString mark = QStringLiteral("INSERT INTO attendance(id, branch_id, student_id, enrollment_id, "
                                                "attendance_date, hours) VALUES (?, ?, ?, ?, ?, ?)");
            auto secs = [](const QDate &day) { return QDateTime(day, QTime(9, 0)).toSecsSinceEpoch(); };
            // Marks are stored at their day's UTC midnight; day 0 is the shown day.
            auto markDay = [](int daysBefore) {
                return QDateTime(QDate(2027, 1, 10).addDays(-daysBefore), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
            };
            auto value = [](const std::optional<QString> &v) { return v ? db::SqlValue(*v) : db::SqlValue(); };
            const qint64 registered = secs(QDate(2026, 10, 1));
            c.execute(student, {kSound, kBranch, QStringLiteral("Ayşe"), QStringLiteral("Yılmaz"), registered,
                                registered, registered});
            c.execute(plan, {QStringLiteral("e-sound"), kBranch, kSound, qint64(3), qint64(900000),
                             secs(QDate(2026, 11, 1)), db::SqlValue(), db::SqlValue(), registered, registered});
            c.execute(payment, {QStringLiteral("p-sound"), kSound, QStringLiteral("e-sound"), kBranch, qint64(300000),
                                secs(QDate(2027, 1, 10)), registered, registered});
            c.execute(mark,
                      {QStringLiteral("a-sound"), kBranch, kSound, QStringLiteral("e-sound"), markDay(0), qint64(3)});
            if (odd) {
                c.execute(student, {kOdd, kBranch, QStringLiteral("Can"), QStringLiteral("Er"), registered, registered,
                                    registered});
                c.execute(plan, {kOddPlan, kBranch, kOdd, odd->months, odd->priceCents, secs(odd->start),
                                 value(odd->monthlyDays), value(odd->policy), registered, registered});
                int n = 0;
                for (qint64 cents : odd->payments)
                    c.execute(payment, {QStringLiteral("p-odd-%1").arg(++n), kOdd, kOddPlan, kBranch, cents,
                                        secs(QDate(2027, 1, 10)), registered, registered});
                n = 0;
                for (qint64 hours : odd->marks) {
                    c.execute(mark, {QStringLiteral("a-odd-%1").arg(n), kBranch, kOdd, kOddPlan, markDay(n), hours});
                    ++n;
                }
            }
            c.markChanged(QSet<QString>{QStringLiteral("students"), QStringLiteral("enrollments"),
                                        QStringLiteral("payments"), QStringLiteral("attendance")});
            tx.commit();
            return 0;
        });
    }
};

template <typename T> const T *findId(const std::vector<T> &rows, const QString &id)
{
    for (const T &row : rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

// The longest text a widget under `root` lays out or hands to tools: labels, tooltips,
// accessible names, the visible cells of item views, and text fields.
qsizetype longestShownText(QWidget *root)
{
    qsizetype longest = 0;
    const auto take = [&](const QString &text) { longest = std::max(longest, text.size()); };
    for (QWidget *w : root->findChildren<QWidget *>()) {
        take(w->toolTip());
        take(w->accessibleName());
        if (auto *label = qobject_cast<QLabel *>(w))
            take(label->text());
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            take(edit->text());
        if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
            take(edit->toPlainText());
        if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->model()) {
            const QAbstractItemModel *model = view->model();
            for (int row = 0; row < std::min(model->rowCount(), 50); ++row)
                for (int column = 0; column < model->columnCount(); ++column)
                    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
                        take(model->index(row, column).data(role).toString());
        }
    }
    return longest;
}

// The sound student's money and hour cells of the student list.
QStringList listCells(const StudentOverview &s)
{
    QStringList cells;
    for (const char *key : {"total", "earned", "due", "paid", "balance", "planned_hours", "attended_hours"})
        cells << StudentTableModel::cellText(QString::fromLatin1(key), s);
    return cells;
}

// What the screens show of the sound student.
struct SoundFigures {
    StudentOverview financeOverview;
    int plannedDues = 0;
    qint64 plannedOpenCents = 0;
    QString csvLine;
    StudentOverview listOverview;
    QStringList listCells;
    QStringList attendanceCard;
};

bool operator==(const SoundFigures &a, const SoundFigures &b)
{
    return a.financeOverview == b.financeOverview && a.plannedDues == b.plannedDues &&
           a.plannedOpenCents == b.plannedOpenCents && a.csvLine == b.csvLine && a.listOverview == b.listOverview &&
           a.listCells == b.listCells && a.attendanceCard == b.attendanceCard;
}

// What a plan's row of the daily attendance list shows.
QStringList cardTexts(const AttendanceStudentCard &card)
{
    QStringList texts{card.hoursLabel()->text(), card.statePill()->text(), card.remainingLabel()->text(),
                      card.dayPill()->isVisibleTo(&card) ? card.dayPill()->text() : QString()};
    for (const QLabel *label : {card.hoursLeftLabel(), card.detailLabel()})
        texts << (label->isVisibleTo(&card) ? label->text() : QString());
    return texts;
}

// The attendance page of the plans without a course, every status shown: the sound row's
// texts and, when asked, the odd one's.
void readAttendance(StoredWorld &world, SoundFigures &sound, int plans, QStringList *odd = nullptr)
{
    auto *page =
        world.push(new AttendancePage(*world.scope, {AttendanceScope::unassigned(), QStringLiteral("Eğitim"), [] {}}));
    auto *status = page->findChild<QComboBox *>(QStringLiteral("attendance-status"));
    ASSERT_TRUE(status);
    const int all = status->findData(attendanceStatus::all);
    status->setCurrentIndex(all);
    Q_EMIT status->activated(all);
    ASSERT_TRUE(waitUntil([&] {
        return page->status() == attendanceStatus::all && page->rowsDate() == page->date() &&
               int(page->rows().size()) == plans && page->cardFor(QStringLiteral("e-sound")) &&
               (!odd || page->cardFor(kOddPlan));
    }));
    sound.attendanceCard = cardTexts(*page->cardFor(QStringLiteral("e-sound")));
    if (odd)
        *odd = cardTexts(*page->cardFor(kOddPlan));
    world.navigator->popUntilFirst();
    drainEvents();
}

// The finance page over the file: its report, the sound plan's planned dues and the
// sound payment's line of the finance CSV of every date.
void readFinance(StoredWorld &world, SoundFigures &sound, QString &csv, QString *collected = nullptr,
                 qsizetype *longest = nullptr)
{
    FinancePage::Hooks hooks;
    hooks.exportFolder = [&world] { return world.exportFolder; };
    hooks.openFile = [](const QString &) {};
    auto *page = world.push(new FinancePage(*world.scope, hooks));
    ASSERT_TRUE(waitUntil([&] { return page->report() && page->overview() && page->overview()->isVisible(); }));
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("finance-error"))->isVisible());
    if (collected)
        *collected = page->overview()->metricCard(0)->valueLabel()->text();
    const FinanceReport &report = *page->report();
    const StudentOverview *overview = findId(report.snapshot().overviews, kSound);
    ASSERT_TRUE(overview);
    sound.financeOverview = *overview;
    int odd = 0;
    for (const FinancePlannedDue &due : report.plannedDues()) {
        if (due.enrollment->id == QLatin1String("e-sound")) {
            ++sound.plannedDues;
            sound.plannedOpenCents += due.openCents;
        } else {
            ++odd;
        }
    }
    EXPECT_LE(odd, int(kLongestPlanMonths));

    // The instalment plan view lists them, page by page.
    QTest::mouseClick(page->viewChip(FinanceView::dues), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return page->dues() && page->dues()->isVisible(); }));
    QTest::mouseClick(page->viewChip(FinanceView::receipts), Qt::LeftButton);
    drainEvents(3);
    QTest::mouseClick(page->filterCard()->periodChip(FinancePeriodChip::allDates), Qt::LeftButton);
    drainEvents(3);
    if (longest)
        *longest = longestShownText(&world.window);
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    QString path;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList files = QDir(world.exportFolder).entryList({QStringLiteral("finans_raporu_*.csv")});
        path = files.isEmpty() ? QString() : QDir(world.exportFolder).filePath(files.first());
        return !path.isEmpty();
    }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    csv = QString::fromUtf8(file.readAll());
    for (const QString &line : csv.split(QStringLiteral("\r\n")))
        if (line.contains(QStringLiteral("Ayşe")))
            sound.csvLine = line;
    world.navigator->popUntilFirst();
    drainEvents();
}

// The list page's hooks: the signed-in admin of the file, students opened nowhere.
StudentListPage::Hooks listHooks()
{
    StudentListPage::Hooks hooks;
    hooks.openStudent = [](QWidget *, const QString &) {};
    hooks.readCachedUser = []() -> QCoro::Task<std::optional<AuthUser>> {
        AuthUser user;
        user.id = QStringLiteral("u-1");
        user.role = QStringLiteral("admin");
        user.branchIds = {kBranch};
        co_return user;
    };
    return hooks;
}

void readList(StoredWorld &world, SoundFigures &sound, int students, QString *oddPaid = nullptr)
{
    auto *page = world.push(new StudentListPage(*world.scope, listHooks()));
    ASSERT_TRUE(waitUntil([&] { return page->shownBody() == page->content() && page->content()->table(); }));
    ASSERT_TRUE(waitUntil([&] { return page->content()->table()->model()->rowCount() == students; }));
    const auto &overviews = world.scope->studentOverviewsProvider().value();
    ASSERT_TRUE(overviews);
    const StudentOverview *overview = findId(*overviews, kSound);
    ASSERT_TRUE(overview);
    sound.listOverview = *overview;
    sound.listCells = listCells(*overview);
    if (oddPaid) {
        const StudentOverview *odd = findId(*overviews, kOdd);
        ASSERT_TRUE(odd);
        *oddPaid = StudentTableModel::cellText(QStringLiteral("paid"), *odd);
    }
    world.navigator->popUntilFirst();
    drainEvents();
}

const SoundFigures &soundAlone()
{
    static const SoundFigures figures = [] {
        StoredWorld world(nullptr);
        SoundFigures sound;
        QString csv;
        readFinance(world, sound, csv);
        readList(world, sound, 1);
        readAttendance(world, sound, 1);
        return sound;
    }();
    return figures;
}

QSet<QString> allReportSections()
{
    QSet<QString> sections;
    for (const QString &section : studentReportSectionNames())
        sections.insert(section);
    return sections;
}

// The student's PDF report is made and keeps to a few pages.
void expectShortReport(const StudentExportData &data, const QSet<QString> &sections)
{
    const BuiltStudentReport pdf = await(buildStudentReport(studentPdfInputFrom(data, {}, std::nullopt, sections)));
    EXPECT_FALSE(pdf.pdf.isEmpty());
    EXPECT_LE(pdf.layout.pages.size(), 12u);
}

class StoredRecordsTest : public ::testing::TestWithParam<StoredCase> {};

} // namespace

TEST_P(StoredRecordsTest, EveryScreenAndExportFinishesBoundedAndTheSoundStudentStaysAsItWas)
{
    const StoredCase &odd = GetParam();
    const SoundFigures &alone = soundAlone();
    // The first of three instalments is paid.
    ASSERT_EQ(alone.plannedDues, 2);
    StoredWorld world(&odd);

    // The finance page and its CSV: the odd payments as stored, the sound one unchanged.
    SoundFigures sound;
    QString financeCsv;
    QString collected;
    readFinance(world, sound, financeCsv, &collected);
    EXPECT_EQ(collected == uncomputedFigureText(), odd.paidOverflows) << collected.toStdString();
    for (qint64 cents : odd.payments)
        EXPECT_TRUE(financeCsv.contains(csvCell(moneyInputText(cents)))) << financeCsv.toStdString();

    // Home: the figures of both students, the current debtors as a list.
    auto *home = world.push(new HomePage(
        *world.scope, [] {}, QStringLiteral("Test")));
    ASSERT_TRUE(waitUntil([&] { return home->firstFiguresSettled(); }));
    drainEvents(3);
    EXPECT_FALSE(home->debtorsSection()->findChild<QWidget *>(QStringLiteral("home-current-debtors-error")));
    EXPECT_EQ(home->statCard(0)->value(), QStringLiteral("2"));
    // Every payment of the file is of today.
    EXPECT_EQ(home->statCard(2)->value() == uncomputedFigureText(), odd.paidOverflows);
    world.navigator->popUntilFirst();
    drainEvents();

    QString oddPaid;
    readList(world, sound, 2, &oddPaid);
    EXPECT_EQ(oddPaid == uncomputedFigureText(), odd.paidOverflows) << oddPaid.toStdString();

    // The daily attendance list: the odd plan's hours as stored, or a figure that cannot be
    // computed in that row only.
    QStringList oddRow;
    readAttendance(world, sound, 2, &oddRow);
    ASSERT_EQ(oddRow.size(), 6);
    const char *noHours = odd.months != 0 ? "0 / 72 saat" : "0 ders • 0 saat";
    EXPECT_EQ(oddRow[0], QString::fromUtf8(odd.hours ? odd.hours : noHours));
    EXPECT_EQ(oddRow[1] == uncomputedFigureText(), odd.stateUncomputed) << oddRow[1].toStdString();
    EXPECT_EQ(oddRow[2].endsWith(uncomputedFigureText()), odd.paidOverflows) << oddRow[2].toStdString();
    if (!odd.marks.empty())
        EXPECT_EQ(oddRow[3].endsWith(QStringLiteral(" Geldi")), odd.marks.front() > 0) << oddRow[3].toStdString();
    EXPECT_EQ(sound.attendanceCard, alone.attendanceCard);
    EXPECT_TRUE(sound == alone);
    EXPECT_EQ(sound.listCells, alone.listCells);
    EXPECT_EQ(sound.csvLine, alone.csvLine);

    // The card's finance tab: the odd plan's monthly plan, bounded, or a line saying it
    // cannot be computed.
    showStudentDetail(world.navigator->home(), kOdd);
    auto *card = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
    ASSERT_TRUE(card && waitUntil([&] { return card->shown() == StudentDetailPage::Shown::Card; }));
    QTest::mouseClick(card->tabBar(), Qt::LeftButton, {}, card->tabBar()->tabRect(1).center());
    drainEvents();
    auto *tab = card->findChild<StudentFinanceTab *>();
    ASSERT_TRUE(tab && waitUntil([&] { return tab->shown() == StudentFinanceTab::Shown::Overview; }));
    auto *choice = tab->findChild<EnrollmentChoiceCard *>(QStringLiteral("course-choice-") + kOddPlan);
    ASSERT_TRUE(choice);
    QTest::mouseClick(choice, Qt::LeftButton, {}, choice->rect().center());
    // "Detay göster" opens the details column; a workspace made again meanwhile is opened again.
    ASSERT_TRUE(waitUntil([&] {
        EnrollmentWorkspace *workspace = tab->workspace();
        auto *details = workspace
                            ? workspace->findChild<CollapsibleSection *>(QStringLiteral("course-details-") + kOddPlan)
                            : nullptr;
        if (details && details->isVisible() && !details->isExpanded())
            QTest::mouseClick(details->header(), Qt::LeftButton, {}, details->header()->rect().center());
        return tab->findChild<QWidget *>(QStringLiteral("payment-history-heading")) != nullptr;
    }));
    // The plan's summary: its months as stored, and no debt where the counts or the payments
    // leave none.
    auto *summary = tab->findChild<EducationPlanSummary *>();
    ASSERT_TRUE(summary);
    if (odd.months != 0)
        EXPECT_TRUE(summary->heading()->text().contains(QStringLiteral(" • %1 ay • ").arg(odd.months)))
            << summary->heading()->text().toStdString();
    // Counts the attendance page cannot compute give the card's summary and workspace no debt either.
    if (odd.stateUncomputed) {
        ASSERT_TRUE(summary->value(QStringLiteral("Yoklamaya göre cari borç")));
        EXPECT_EQ(summary->value(QStringLiteral("Yoklamaya göre cari borç"))->text(), uncomputedFigureText());
        ASSERT_TRUE(tab->workspace());
        EXPECT_FALSE(tab->workspace()->figures().computable);
    }
    const int lines = int(tab->findChildren<QLabel *>(QStringLiteral("installment-line")).size());
    const bool uncomputed = tab->findChild<QLabel *>(QStringLiteral("installments-uncomputed"));
    if (odd.months == 0) {
        EXPECT_EQ(lines, 0);
    } else {
        EXPECT_EQ(lines, std::max(odd.instalments, 0));
        EXPECT_EQ(uncomputed, odd.instalments < 0);
    }
    EXPECT_EQ(bool(tab->findChild<QLabel *>(QStringLiteral("installments-cut"))), odd.cut);
    // A few labels per month of the longest plan a device writes (the million-month plan made
    // two million before).
    EXPECT_LT(tab->findChildren<QLabel *>().size(), 8 * kLongestPlanMonths);
    world.navigator->popUntilFirst();
    drainEvents();

    // The student CSV and the PDF report: every stored row as it is, the plan's schedule
    // bounded or said to be uncomputable.
    const StudentExportData data = await(readStudentExportData(world.database(), kOdd));
    const QString studentCsv = studentCsvText(data);
    EXPECT_TRUE(odd.months == 0 ? studentCsv.contains(QStringLiteral("\"Süresiz\""))
                                : studentCsv.contains(QStringLiteral("\"%1\"").arg(odd.months)));
    EXPECT_EQ(studentCsv.contains(uncomputedFigureText()), odd.instalments < 0);
    EXPECT_EQ(studentCsv.contains(instalmentsCutText()), odd.cut);
    EXPECT_EQ(studentCsv.count(QStringLiteral("\"Bekliyor\"")) + studentCsv.count(QStringLiteral("\"Kısmi ödeme\"")) +
                  studentCsv.count(QStringLiteral("\"Ödendi\"")),
              std::max(odd.instalments, 0));
    EXPECT_FALSE(await(exportStudentCsv(&world.window, kOdd, world.exportFolder)).isEmpty());

    const QSet<QString> sections = allReportSections();
    expectShortReport(data, sections);
    const QList<StudentReportTable> tables = studentReportTables(studentPdfInputFrom(data, {}, std::nullopt, sections));
    int planRows = 0;
    int paymentRows = 0;
    for (const StudentReportTable &table : tables) {
        if (table.planBlock)
            planRows += int(table.rows.size());
        if (table.title == QStringLiteral("Ödeme Geçmişi"))
            paymentRows = int(table.rows.size());
    }
    EXPECT_EQ(planRows, std::max(odd.instalments, odd.instalments < 0 ? 1 : 0) + (odd.cut ? 1 : 0));
    EXPECT_EQ(paymentRows, int(odd.payments.size()));
}

INSTANTIATE_TEST_SUITE_P(StoredRecords, StoredRecordsTest, ::testing::ValuesIn(kCases));

namespace {

void execute(StoredWorld &world, const QString &sql, const db::Params &params)
{
    onWorker(world.database(), [&](db::Connection &c) {
        db::Transaction tx(c);
        c.execute(sql, params);
        c.markChanged(
            QSet<QString>{QStringLiteral("students"), QStringLiteral("enrollments"), QStringLiteral("payments")});
        tx.commit();
        return 0;
    });
}

} // namespace

// A student whose stored texts run to megabytes, as a back-end may hold them: every screen
// that shows them lays out a bounded part, and the card shows the start of each.
TEST(StoredTexts, MegabyteTextsAreShownBoundedOnEveryScreen)
{
    StoredWorld world(nullptr);
    const QString name = QString(1 << 20, QLatin1Char('A'));
    const QString phone = QString(1 << 20, QLatin1Char('5'));
    const QString address = QStringLiteral("Adres ") + QString(2 << 20, QLatin1Char('b'));
    const QString notes = QStringLiteral("Not ") + QString(5 << 20, QLatin1Char('c'));
    execute(world,
            QStringLiteral("UPDATE students SET first_name = ?, phone = ?, address = ?, notes = ?, email = ? WHERE "
                           "id = ?"),
            {name, phone, address, notes, name, kSound});
    execute(world, QStringLiteral("UPDATE payments SET note = ?, receipt_no = ? WHERE id = 'p-sound'"), {notes, name});
    // A label may add a few words to the bounded text.
    const qsizetype bound = kShownTextLength + 100;

    // The card: the identity tab shows the start of each text, cut; the finance tab too.
    showStudentDetail(world.navigator->home(), kSound);
    auto *card = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
    ASSERT_TRUE(card && waitUntil([&] { return card->shown() == StudentDetailPage::Shown::Card; }));
    drainEvents(3);
    QStringList shownValues;
    for (const QLabel *value : card->findChildren<QLabel *>(QStringLiteral("info-card-value")))
        shownValues << value->text();
    for (const QString &stored : {phone, address, notes}) {
        const QString shown = shownText(stored);
        EXPECT_EQ(shown.size(), kShownTextLength);
        EXPECT_TRUE(stored.startsWith(shown.chopped(1)));
        EXPECT_TRUE(shownValues.contains(shown)) << stored.left(10).toStdString();
    }
    EXPECT_LE(longestShownText(&world.window), bound);

    QTest::mouseClick(card->tabBar(), Qt::LeftButton, {}, card->tabBar()->tabRect(1).center());
    auto *tab = card->findChild<StudentFinanceTab *>();
    ASSERT_TRUE(tab && waitUntil([&] { return tab->shown() == StudentFinanceTab::Shown::Overview; }));
    drainEvents(3);
    EXPECT_LE(longestShownText(&world.window), bound);
    QTest::mouseClick(card->tabBar(), Qt::LeftButton, {}, card->tabBar()->tabRect(0).center());
    drainEvents(3);

    // Its edit form keeps each stored text whole as the field's value, shows its start
    // read-only, and lays out no more.
    auto *infoCard = card->findChild<QWidget *>(QStringLiteral("student-info-card"));
    ASSERT_TRUE(infoCard);
    QTest::mouseClick(infoCard->findChild<QToolButton *>(QStringLiteral("info-card-edit")), Qt::LeftButton);
    FormTextField *notesField = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        notesField = world.window.findChild<FormTextField *>(QStringLiteral("student-notes"));
        return notesField && notesField->text() == notes;
    }));
    drainEvents(3);
    EXPECT_TRUE(notesField->holdsLongStoredText());
    EXPECT_TRUE(notesField->plainTextEdit()->isReadOnly());
    auto *firstNameField = world.window.findChild<FormTextField *>(QStringLiteral("student-first-name"));
    ASSERT_TRUE(firstNameField);
    EXPECT_EQ(firstNameField->text(), name);
    EXPECT_EQ(world.window.findChild<FormTextField *>(QStringLiteral("student-address"))->text(), address);
    EXPECT_LE(longestShownText(&world.window), bound);
    world.navigator->popUntilFirst();
    drainEvents();

    // The list (its table and its cards), home, the finance page, the attendance page and
    // the WhatsApp workspace.
    SoundFigures sound;
    auto *list = world.push(new StudentListPage(*world.scope, listHooks()));
    ASSERT_TRUE(waitUntil([&] { return list->shownBody() == list->content() && list->content()->table(); }));
    ASSERT_TRUE(waitUntil([&] { return list->content()->table()->model()->rowCount() == 1; }));
    drainEvents(3);
    EXPECT_LE(longestShownText(&world.window), bound);
    world.navigator->popUntilFirst();
    drainEvents();

    auto *home = world.push(new HomePage(
        *world.scope, [] {}, QStringLiteral("Test")));
    ASSERT_TRUE(waitUntil([&] { return home->firstFiguresSettled(); }));
    drainEvents(3);
    EXPECT_LE(longestShownText(&world.window), bound);
    world.navigator->popUntilFirst();
    drainEvents();

    QString csv;
    qsizetype longestOnFinance = 0;
    readFinance(world, sound, csv, nullptr, &longestOnFinance);
    EXPECT_LE(longestOnFinance, bound);
    // The export writes the stored name whole.
    EXPECT_EQ(csv.mid(csv.indexOf(QString(8, QLatin1Char('A'))), name.size()), name);

    auto *attendance =
        world.push(new AttendancePage(*world.scope, {AttendanceScope::unassigned(), QStringLiteral("Eğitim"), [] {}}));
    auto *status = attendance->findChild<QComboBox *>(QStringLiteral("attendance-status"));
    ASSERT_TRUE(status);
    status->setCurrentIndex(status->findData(attendanceStatus::all));
    Q_EMIT status->activated(status->currentIndex());
    ASSERT_TRUE(waitUntil([&] { return attendance->cardFor(QStringLiteral("e-sound")); }));
    drainEvents(3);
    EXPECT_LE(longestShownText(&world.window), bound);
    world.navigator->popUntilFirst();
    drainEvents();

    // The student CSV writes the stored texts whole; the PDF report keeps to a few pages.
    const StudentExportData data = await(readStudentExportData(world.database(), kSound));
    const QString studentCsv = studentCsvText(data);
    EXPECT_EQ(studentCsv.mid(studentCsv.indexOf(QStringLiteral("Not c")), notes.size()), notes);
    expectShortReport(data, allReportSections());

    WhatsappWorkspace::Config config;
    config.studentId = kSound;
    auto *whatsapp = world.push(new WhatsappWorkspace(config));
    ASSERT_TRUE(waitUntil([&] { return whatsapp->editor() != nullptr; }));
    drainEvents(3);
    EXPECT_LE(longestShownText(&world.window), kShownMessageLength);
    world.navigator->popUntilFirst();
    drainEvents();
}

// A plan status or an education status that no device writes reads as the column's
// default ("active", "continuing") on every screen and total: the sound student's
// figures stay what they are, home counts the student as continuing, the card calls
// the plan "Aktif".
TEST(StoredStatuses, AnUnknownStatusReadsAsTheDefaultEverywhere)
{
    const SoundFigures &alone = soundAlone();
    const struct {
        const char *plan;
        const char *education;
    } cases[] = {{"zzz", "zzz"}, {"", ""}, {"Completed", "Completed"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plan);
        StoredWorld world(nullptr);
        execute(world, QStringLiteral("UPDATE enrollments SET status = ? WHERE id = 'e-sound'"),
                {QString::fromLatin1(c.plan)});
        execute(world, QStringLiteral("UPDATE students SET education_status = ? WHERE id = ?"),
                {QString::fromLatin1(c.education), kSound});

        SoundFigures sound;
        QString csv;
        readFinance(world, sound, csv);
        readList(world, sound, 1);
        readAttendance(world, sound, 1);
        EXPECT_EQ(sound.financeOverview, alone.financeOverview);
        EXPECT_EQ(sound.plannedDues, alone.plannedDues);
        EXPECT_EQ(sound.listCells, alone.listCells);
        EXPECT_EQ(sound.attendanceCard, alone.attendanceCard);
        EXPECT_EQ(sound.listOverview.educationStatus, QStringLiteral("continuing"));

        auto *home = world.push(new HomePage(
            *world.scope, [] {}, QStringLiteral("Test")));
        ASSERT_TRUE(waitUntil([&] { return home->firstFiguresSettled(); }));
        EXPECT_EQ(home->statCard(0)->value(), QStringLiteral("1"));
        world.navigator->popUntilFirst();
        drainEvents();

        showStudentDetail(world.navigator->home(), kSound);
        auto *card = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
        ASSERT_TRUE(card && waitUntil([&] { return card->shown() == StudentDetailPage::Shown::Card; }));
        QTest::mouseClick(card->tabBar(), Qt::LeftButton, {}, card->tabBar()->tabRect(1).center());
        auto *tab = card->findChild<StudentFinanceTab *>();
        ASSERT_TRUE(tab && waitUntil([&] { return tab->shown() == StudentFinanceTab::Shown::Overview; }));
        auto *choice = tab->findChild<EnrollmentChoiceCard *>(QStringLiteral("course-choice-e-sound"));
        ASSERT_TRUE(choice);
        EXPECT_TRUE(choice->findChild<QLabel *>(QStringLiteral("course-choice-detail"))
                        ->text()
                        .endsWith(QStringLiteral(" • Aktif")));
        world.navigator->popUntilFirst();
        drainEvents();
    }
}
