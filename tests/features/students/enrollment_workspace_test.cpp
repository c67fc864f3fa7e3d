/*
 * Checks the enrollment workspace, which turns a plan, its attendance marks and its payments into
 * month cards, a coloured calendar and a payment panel. Small builders make the rows, params
 * bundles them, and the tests find widgets by object name and compare their texts, colours and
 * state. Some go straight to the computed figures, and one opens the workspace as a page on a
 * navigator. Expected amounts are in cents and times in UTC, so the results do not hang on the
 * machine's settings.
 */
#include "core/education/lesson_schedule.h"
#include "core/formatters/display_text.h"
#include "core/widgets/chip.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/month_grid.h"
#include "features/students/enrollment_workspace.h"

#include "students_test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

// Builds an active plan. The monthly hours are the total over the months, rounded up: 72 over 3
// gives 24, and 10 over 3 would give 4. With 0 months the plan is open-ended, and the branch also
// avoids a division by zero. The days are a comma-separated list with one number per month;
// leaving them out gives a plan without day counts.
db::Enrollment plan(qint64 months, qint64 totalHours, qint64 price, std::optional<QString> days = {},
                    std::optional<QDateTime> start = utcNoon(2025, 9, 1))
{
    db::Enrollment p;
    p.id = QStringLiteral("plan-w");
    p.studentId = QStringLiteral("s-1");
    p.months = months;
    p.totalHours = totalHours;
    p.monthlyHours = months > 0 ? (totalHours + months - 1) / months : 3;
    p.totalPriceCents = price;
    p.monthlyDays = std::move(days);
    p.status = QStringLiteral("active");
    p.startDate = std::move(start);
    return p;
}

// A mark as the store keeps it: at 00:00 UTC of its day.
db::AttendanceData mark(const QString &id, QDate day, qint64 hours, const QString &planId = QStringLiteral("plan-w"))
{
    // Marks belong to this plan unless another id is given, which is how a test makes a mark that
    // the workspace has to leave out. Zero hours stand for an absence.
    db::AttendanceData row;
    row.id = id;
    row.studentId = QStringLiteral("s-1");
    row.enrollmentId = planId;
    row.attendanceDate = QDateTime(day, QTime(0, 0), QTimeZone::utc());
    row.hours = hours;
    return row;
}

// The amount is in cents. The note is optional; the payment test uses it for the row that records
// the deposit.
db::Payment payment(const QString &id, qint64 cents, std::optional<QString> note = {})
{
    db::Payment row;
    row.id = id;
    row.studentId = QStringLiteral("s-1");
    row.enrollmentId = QStringLiteral("plan-w");
    row.amountCents = cents;
    row.note = std::move(note);
    return row;
}

// Leaves the callbacks unset, so a test that needs an action adds it before building the
// workspace. The rows are taken by value, and the caller's own lists stay usable.
EnrollmentWorkspace::Params params(db::Enrollment p, std::vector<db::AttendanceData> marks = {},
                                   std::vector<db::Payment> payments = {})
{
    EnrollmentWorkspace::Params result;
    result.enrollment = std::move(p);
    result.title = QStringLiteral("YKS Hazırlık");
    result.attendance = std::move(marks);
    result.payments = std::move(payments);
    return result;
}

// Gives a marker text when there is no such label, so a comparison fails with a readable message
// instead of crashing on null. Names such as course-month-days carry no month number, so the card
// is passed as root to pick one month.
QString textOf(const QWidget &root, const QString &name)
{
    const auto *label = root.findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

// Collects the bars of one month card in order. The bars are numbered from 1 without gaps and the
// loop ends at the first number not found, so the size of the list is also the number of lesson
// days.
QList<double> barFills(const QWidget &card)
{
    QList<double> fills;
    for (int k = 1;; ++k) {
        auto *bar = card.findChild<QWidget *>(QStringLiteral("course-month-bar-%1").arg(k));
        if (!bar)
            break;
        EXPECT_EQ(bar->toolTip(), QStringLiteral("%1. ders günü").arg(k));
        // A bar without the property gives -1, which cannot be mistaken for an empty bar at 0.
        fills.append(bar->property("fill").isValid() ? bar->property("fill").toDouble() : -1);
    }
    return fills;
}

} // namespace

// Covers how attended hours become finished days, how the deposit lowers the daily price, and how
// hours are spread over the months.
TEST(EnrollmentWorkspace, MonthCardsFollowTheDomainRules)
{
    applyTheme();
    // One month of 24 hours (8 days of 3 hours), 7 hours attended.
    db::Enrollment one = plan(1, 24, 240000, QStringLiteral("8"));
    one.depositCents = 40000;
    EnrollmentWorkspace workspace(params(one, {mark("a", QDate(2025, 9, 2), 3), mark("b", QDate(2025, 9, 3), 3),
                                               mark("c", QDate(2025, 9, 4), 1), mark("d", QDate(2025, 9, 5), 0)}));
    workspace.resize(1100, 900);
    auto *card = workspace.findChild<QAbstractButton *>(QStringLiteral("course-month-1"));
    ASSERT_TRUE(card);
    // 3 + 3 + 1 + 0 = 7 hours at 3 hours a day are 2,33 days, shown with one decimal. The
    // zero-hour mark adds nothing.
    EXPECT_EQ(textOf(*card, QStringLiteral("course-month-days")), QStringLiteral("2,3 / 8 gün tamamlandı"));
    const QList<double> fills = barFills(*card);
    // The size has to be right before the list is indexed, so a wrong count ends the test here.
    ASSERT_EQ(fills.size(), 8);
    EXPECT_DOUBLE_EQ(fills[0], 1.0);
    EXPECT_DOUBLE_EQ(fills[1], 1.0);
    // The single hour left over fills a third of the third bar. A third has no exact binary value,
    // hence the tolerance.
    EXPECT_NEAR(fills[2], 1.0 / 3.0, 1e-9);
    for (int k = 3; k < 8; ++k)
        EXPECT_DOUBLE_EQ(fills[k], 0.0) << k;
    // (2.400,00 − 400,00) / 8 days.
    EXPECT_EQ(textOf(*card, QStringLiteral("course-month-price")),
              QStringLiteral("2.400,00 TL • Günlük net 250,00 TL"));
    EXPECT_EQ(textOf(*card, QStringLiteral("course-month-deposit")), QStringLiteral("Kapora: 400,00 TL düşüldü"));
    EXPECT_EQ(textOf(workspace, QStringLiteral("course-subtitle")),
              QStringLiteral("1 ay • 3 saat / ders günü • Aktif"));

    // Without a usable lesson calendar the attended hours fill the months in order.
    const struct {
        const char *name;
        qint64 months, total;
        std::optional<QString> days;
        int attended;
        QList<int> done;
    } cases[] = {
        {"10 hours over months of 8", 2, 16, std::nullopt, 10, {8, 2}},
        {"more than the plan", 2, 16, std::nullopt, 20, {8, 8}},
        {"nothing yet", 3, 72, QStringLiteral("8,8,8"), 0, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        std::vector<db::AttendanceData> marks;
        // Splits the hours into marks of at most 2 on successive days: 10 hours become five marks
        // from 1 to 5 September. With 0 hours no mark is made.
        for (int h = c.attended, d = 1; h > 0; h -= 2, ++d)
            marks.push_back(mark(QStringLiteral("m%1").arg(d), QDate(2025, 9, d), std::min(h, 2)));
        // The figures can be computed without a widget, so these cases build none.
        const auto figures = enrollmentWorkspaceFigures(plan(c.months, c.total, 100000, c.days), marks, {});
        ASSERT_EQ(figures.months.size(), c.done.size()) << c.name;
        // With 8 hours to a month, 10 hours give 8 and 2. 20 hours give 8 and 8: the 4 hours
        // beyond the plan's 16 are not put on the last month.
        for (int i = 0; i < c.done.size(); ++i)
            EXPECT_EQ(figures.doneHours(i), c.done[i]) << c.name << " month " << i + 1;
    }
}

// The colour of a day comes from the marks of this plan that are not deleted. Day 3 has both an
// absence and a lesson of 2 hours, and attendance wins.
TEST(EnrollmentWorkspace, CalendarColoursDaysByTheMarksInAnyTimeZone)
{
    applyTheme();
    // Marks at 00:00 UTC are the evening before west of UTC; the calendar shows their own day.
    std::vector<db::AttendanceData> marks{mark("a", QDate(2025, 9, 1), 3), mark("b", QDate(2025, 9, 2), 0),
                                          mark("c", QDate(2025, 9, 3), 0), mark("d", QDate(2025, 9, 3), 2),
                                          mark("e", QDate(2025, 9, 4), 3, QStringLiteral("other-plan"))};
    marks.push_back(mark("f", QDate(2025, 9, 5), 3));
    // Deleted rows are still handed to the workspace, which has to skip them: day 5 is expected to
    // show no record.
    marks.back().deletedAt = utcNoon(2025, 9, 6);
    std::optional<QDate> opened;
    bool secondEmpty = false;
    auto p = params(plan(1, 24, 240000, QStringLiteral("8")), marks);
    // Notes what the callback receives. The locals it writes to are declared before the workspace,
    // so they outlive it.
    p.onLesson = [&](const QDate &day, const std::optional<QString> &second) {
        opened = day;
        secondEmpty = !second.has_value();
    };
    EnrollmentWorkspace workspace(std::move(p));
    workspace.resize(1100, 900);
    workspace.show();
    drainEvents();
    // The calendar opens on the month of the plan's start date, given by its first day.
    EXPECT_EQ(workspace.calendarMonth(), QDate(2025, 9, 1));
    EXPECT_EQ(textOf(workspace, QStringLiteral("course-calendar-month")), QStringLiteral("Eylül 2025"));
    // September 2025 starts on a Monday: no blanks, 30 days, 35 cells.
    EXPECT_EQ(workspace.calendar()->cellCount(), 35);
    const struct {
        int day;
        QRgb colour;
        const char *state;
    } cases[] = {
        {1, colors::green700, "Geldi"},    {2, colors::red700, "Gelmedi"},    {3, colors::green700, "Geldi"},
        {4, colors::slate50, "Kayıt yok"}, {5, colors::slate50, "Kayıt yok"},
    };
    for (const auto &c : cases) {
        // Day cells are named by ISO date, so a day of one digit needs a leading zero.
        const QString key = QStringLiteral("2025-09-%1").arg(c.day, 2, 10, QLatin1Char('0'));
        auto *cell = workspace.findChild<MonthGridDay *>(QStringLiteral("course-date-") + key);
        ASSERT_TRUE(cell) << key.toStdString();
        EXPECT_EQ(cell->cell().background, QColor(c.colour)) << key.toStdString();
        EXPECT_EQ(cell->toolTip(),
                  QStringLiteral("%1.09.2025 • ").arg(c.day, 2, 10, QLatin1Char('0')) + QString::fromUtf8(c.state));
    }
    // A day marked as absent can be opened too, and a plain click passes no second value.
    QTest::mouseClick(workspace.findChild<MonthGridDay *>(QStringLiteral("course-date-2025-09-02")), Qt::LeftButton);
    EXPECT_EQ(opened, QDate(2025, 9, 2));
    EXPECT_TRUE(secondEmpty);
    // A month starting on Sunday: six blanks, 31 days, filled to 42 cells.
    EXPECT_EQ(MonthGrid::leadingBlanks(QDate(2026, 3, 1)), 6);
    EXPECT_EQ(MonthGrid::cellCount(QDate(2026, 3, 1)), 42);
    // February 2021 starts on a Monday and has 28 days, so it fills four rows exactly and no row
    // is added.
    EXPECT_EQ(MonthGrid::cellCount(QDate(2021, 2, 1)), 28);
}

// The calendar runs from January 2020 to December 2100. The last case crosses a year without
// meeting an end, so both buttons stay enabled.
TEST(EnrollmentWorkspace, NavigationStopsAtTheEndsOfTheCalendar)
{
    applyTheme();
    const struct {
        QDate start;
        const char *button;
        int clicks;
        QDate expected;
        bool previousEnabled, nextEnabled;
    } cases[] = {
        {QDate(2020, 2, 10), "course-calendar-previous", 3, QDate(2020, 1, 1), false, true},
        {QDate(2100, 11, 10), "course-calendar-next", 3, QDate(2100, 12, 1), true, false},
        {QDate(2025, 12, 31), "course-calendar-next", 1, QDate(2026, 1, 1), true, true},
    };
    for (const auto &c : cases) {
        EnrollmentWorkspace workspace(
            params(plan(2, 48, 100000, {}, QDateTime(c.start, QTime(0, 0), QTimeZone::utc()))));
        workspace.resize(900, 900);
        workspace.show();
        drainEvents();
        auto *button = workspace.findChild<QToolButton *>(QString::fromLatin1(c.button));
        ASSERT_TRUE(button);
        // From February 2020 the first of three clicks reaches January; the button is disabled
        // then, and a disabled button ignores the other two.
        for (int i = 0; i < c.clicks; ++i)
            QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(workspace.calendarMonth(), c.expected) << c.button;
        EXPECT_EQ(workspace.findChild<QToolButton *>(QStringLiteral("course-calendar-previous"))->isEnabled(),
                  c.previousEnabled);
        EXPECT_EQ(workspace.findChild<QToolButton *>(QStringLiteral("course-calendar-next"))->isEnabled(),
                  c.nextEnabled);
        EXPECT_EQ(textOf(workspace, QStringLiteral("course-calendar-month")),
                  turkishMonthName(c.expected.month()) + QLatin1Char(' ') + QString::number(c.expected.year()));
    }
}

// A month card both selects a study month and moves the calendar to it. After that the two are
// independent: paging does not clear the selection, and clearing it does not move the calendar.
TEST(EnrollmentWorkspace, MonthCardSelectsACalendarMonthAndTheChipClearsIt)
{
    applyTheme();
    // Without a start date there is nothing to count the study months from, so the current month
    // stands for month 1.
    EnrollmentWorkspace workspace(params(plan(3, 72, 300000, QStringLiteral("8,8,8"), std::nullopt)));
    workspace.resize(1100, 900);
    workspace.show();
    drainEvents();
    const QDate today = QDate::currentDate();
    // The workspace gives its month as the first day, so today's date is cut down to that before
    // comparing.
    const QDate current(today.year(), today.month(), 1);
    EXPECT_EQ(workspace.calendarMonth(), current) << "no start date: the current month";
    auto *chip = workspace.findChild<Chip *>(QStringLiteral("course-month-chip"));
    ASSERT_TRUE(chip);
    EXPECT_FALSE(chip->isVisible());
    QTest::mouseClick(workspace.findChild<QAbstractButton *>(QStringLiteral("course-month-3")), Qt::LeftButton);
    EXPECT_EQ(workspace.selectedMonth(), 3);
    // Month 1 is the current month, so month 3 is two months later, not three.
    EXPECT_EQ(workspace.calendarMonth(), current.addMonths(2));
    EXPECT_TRUE(chip->isVisible());
    EXPECT_EQ(chip->text(), QStringLiteral("3. eğitim ayı"));
    QTest::mouseClick(workspace.findChild<QToolButton *>(QStringLiteral("course-calendar-next")), Qt::LeftButton);
    EXPECT_EQ(workspace.selectedMonth(), 3) << "navigation keeps the selected month";
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_FALSE(workspace.selectedMonth());
    EXPECT_FALSE(chip->isVisible());
    EXPECT_EQ(workspace.calendarMonth(), current.addMonths(3)) << "the calendar month stays";
}

// The deposit is stored on the plan and also as a payment row. It must be counted a single time,
// and deleted payments not at all.
TEST(EnrollmentWorkspace, PaymentPanelCountsTheDepositOnce)
{
    applyTheme();
    // 3 months, 72 hours, 3.000,00 TL with a 500,00 TL deposit; 300,00 TL paid later.
    db::Enrollment limited = plan(3, 72, 300000, QStringLiteral("8,8,8"));
    limited.depositCents = 50000;
    // This row repeats the plan's deposit of 50000 cents; its note says so.
    std::vector<db::Payment> payments{payment("dep", 50000, QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)")),
                                      payment("p1", 30000)};
    payments.push_back(payment("gone", 99900));
    payments.back().deletedAt = utcNoon(2025, 9, 9);
    std::vector<db::AttendanceData> marks;
    // Ten lessons of 3 hours make 30 hours. At 24 hours to a month, they fill month 1 and put 6
    // hours into month 2.
    for (int d = 1; d <= 10; ++d)
        marks.push_back(mark(QStringLiteral("m%1").arg(d), QDate(2025, 9, d), 3));
    int paymentsTaken = 0;
    auto p = params(limited, marks, payments);
    p.onNewPayment = [&] { ++paymentsTaken; };
    p.onEdit = [] {};
    EnrollmentWorkspace workspace(std::move(p));
    workspace.resize(1100, 1000);
    const auto &f = workspace.figures();
    EXPECT_EQ(f.paidCents, 30000);
    // 50000 of deposit and 30000 paid later make 80000. Counting the deposit row again would give
    // 130000, and the deleted row would add 99900 more.
    EXPECT_EQ(f.collectedCents, 80000);
    // Works out the debt from the same facts by hand, to show that the workspace passes the right
    // values on. The deposit and the later payments go in separately, so paidCents must not
    // include the deposit.
    AttendanceDebtInput input;
    input.attendedHours = 30;
    input.depositCents = 50000;
    input.monthlyHours = 24;
    input.months = 3;
    input.paidCents = 30000;
    input.totalHours = 72;
    input.totalPriceCents = 300000;
    input.attendedLessons = 10;
    input.attendedMonthlyHours = f.monthHours;
    input.hoursPerDay = 3;
    input.monthlyDays = QList<int>{8, 8, 8};
    const AttendanceDebt debt = calculateAttendanceDebt(input);
    EXPECT_EQ(f.debt, debt);
    EXPECT_EQ(textOf(workspace, QStringLiteral("course-current-debt")), groupedMoneyTl(debt.dueCents()));
    EXPECT_EQ(textOf(workspace, QStringLiteral("course-collected-amount")), QStringLiteral("800,00 TL"));
    // The rest is what remains of the contract after the money collected and the debt due now, and
    // it does not go below zero.
    EXPECT_EQ(textOf(workspace, QStringLiteral("course-rest-amount")),
              groupedMoneyTl(std::max<qint64>(0, 300000 - 80000 - debt.dueCents())));
    EXPECT_EQ(textOf(workspace, QStringLiteral("course-total-label")), QStringLiteral("Anlaşılan toplam"));
    EXPECT_EQ(textOf(workspace, QStringLiteral("course-total-amount")), QStringLiteral("3.000,00 TL"));
    // The workspace is not on screen yet, so isVisible would be false for every child. isHidden
    // tells whether the widget itself was hidden.
    EXPECT_FALSE(workspace.findChild<QWidget *>(QStringLiteral("course-proportion"))->isHidden());
    auto *pay = workspace.findChild<QPushButton *>(QStringLiteral("course-new-payment"));
    ASSERT_TRUE(pay);
    QTest::mouseClick(pay, Qt::LeftButton);
    EXPECT_EQ(paymentsTaken, 1);
    // An empty callback is enough to bring out the edit button; what counts is that one was given.
    EXPECT_TRUE(workspace.findChild<QPushButton *>(QStringLiteral("course-edit")));
    workspace.show();
    drainEvents();
    saveScreenshot(workspace, QStringLiteral("enrollment_workspace_wide"));
    workspace.resize(480, 1000);
    drainEvents();
    saveScreenshot(workspace, QStringLiteral("enrollment_workspace_narrow"));

    // Open-ended: no month cards, no bar, no contract rest; the accrued total last.
    db::Enrollment open = plan(0, 0, 15000);
    // Each mark is one lesson, so the subtitle counts 2 and has no month count to show.
    EnrollmentWorkspace perLesson(params(open, {mark("x", QDate(2025, 9, 1), 3), mark("y", QDate(2025, 9, 2), 3)}));
    EXPECT_EQ(textOf(perLesson, QStringLiteral("course-subtitle")),
              QStringLiteral("Süresiz • Ders başı 150,00 TL • 2 ders • Aktif"));
    EXPECT_FALSE(perLesson.findChild<QAbstractButton *>(QStringLiteral("course-month-1")));
    EXPECT_TRUE(perLesson.findChild<QWidget *>(QStringLiteral("course-proportion"))->isHidden());
    EXPECT_FALSE(perLesson.findChild<QWidget *>(QStringLiteral("course-rest")));
    EXPECT_EQ(textOf(perLesson, QStringLiteral("course-total-label")),
              QStringLiteral("Alınan derslerin toplam ücreti"));
    EXPECT_EQ(textOf(perLesson, QStringLiteral("course-total-amount")),
              groupedMoneyTl(perLesson.figures().debt.accruedCents()));
    // Without "student_edit" the card passes neither callback.
    EXPECT_FALSE(perLesson.findChild<QPushButton *>(QStringLiteral("course-edit")));
    // The two actions differ when their callback is unset: the edit button is not there at all,
    // while the payment button stays but is disabled.
    EXPECT_FALSE(perLesson.findChild<QPushButton *>(QStringLiteral("course-new-payment"))->isEnabled());
}

// Follows a page through opening, new data, going back and opening again, and checks the
// navigator's depth at each turn.
TEST(EnrollmentWorkspace, OpensAsAPageAndTheBackButtonClosesIt)
{
    PlanWorld world;
    bool backCalled = false;
    auto p = params(plan(1, 24, 240000, QStringLiteral("8")), {mark("a", QDate(2025, 9, 2), 3)});
    p.onBack = [&] { backCalled = true; };
    p.details = new QLabel(QStringLiteral("Sözleşme ayrıntısı"));
    auto route = openEnrollmentWorkspace(*world.navigator, std::move(p));
    drainEvents();
    // Depth 2 is the home page plus the workspace, so the content on top is the workspace itself.
    ASSERT_EQ(world.navigator->depth(), 2);
    auto *workspace = qobject_cast<EnrollmentWorkspace *>(world.navigator->topContent());
    ASSERT_TRUE(workspace);
    auto *details = workspace->findChild<CollapsibleSection *>(QStringLiteral("course-details-plan-w"));
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->isExpanded());
    QTest::mouseClick(details->header(), Qt::LeftButton);
    EXPECT_TRUE(details->isExpanded());
    // New marks from the caller's watch show without reopening.
    workspace->setSources(plan(1, 24, 240000, QStringLiteral("8")),
                          {mark("a", QDate(2025, 9, 2), 3), mark("b", QDate(2025, 9, 3), 3)}, {});
    // 3 + 3 hours are two full days, and a whole number is shown without a decimal. The text is
    // fetched anew, since the cards may have been built again.
    EXPECT_EQ(textOf(*workspace, QStringLiteral("course-month-days")), QStringLiteral("2 / 8 gün tamamlandı"));
    saveScreenshot(world.window, QStringLiteral("enrollment_workspace_page"));
    QTest::mouseClick(workspace->findChild<QPushButton *>(QStringLiteral("course-back")), Qt::LeftButton);
    drainEvents();
    // The back button does both: it tells the caller and closes the page.
    EXPECT_TRUE(backCalled);
    EXPECT_EQ(world.navigator->depth(), 1);

    // The details stay open for the same plan when it is opened again.
    auto again = openEnrollmentWorkspace(*world.navigator, params(plan(1, 24, 240000, QStringLiteral("8"))));
    drainEvents();
    auto *reopened = qobject_cast<EnrollmentWorkspace *>(world.navigator->topContent());
    ASSERT_TRUE(reopened);
    // The workspace that was expanded is closed by now, so its state has to be kept outside the
    // widget, by plan. The section is there even though no details were passed this time.
    EXPECT_TRUE(reopened->findChild<CollapsibleSection *>(QStringLiteral("course-details-plan-w"))->isExpanded());
    world.navigator->popUntilFirst();
    drainEvents();
}

// Planned lessons leave no trace in the calendar colours; a day gets its look from attendance
// alone.
TEST(EnrollmentWorkspace, ThePlansLessonCalendarDoesNotColourDaysAndTheLegendHasTwoEntries)
{
    applyTheme();
    // Live lessons on the 2nd and 4th, a cancelled one on the 9th; only the 2nd is marked.
    db::Enrollment p = plan(1, 9, 90000, QStringLiteral("3"));
    p.lessonSchedule = encodeLessonSchedule(
        {LessonSlot(QStringLiteral("l1"), 1, QStringLiteral("2025-09-02"), QStringLiteral("2025-09-02")),
         LessonSlot(QStringLiteral("l2"), 1, QStringLiteral("2025-09-04"), QStringLiteral("2025-09-04")),
         LessonSlot(QStringLiteral("l3"), 1, QStringLiteral("2025-09-09"), QStringLiteral("2025-09-09"), {}, true)});
    // The mark on the 2nd is the one thing that should show. The 4th is a planned day without a
    // mark, and the 10th has no lesson at all, so both have to look the same.
    EnrollmentWorkspace workspace(params(p, {mark("a", QDate(2025, 9, 2), 3)}));
    workspace.resize(1100, 900);
    workspace.show();
    drainEvents();
    const struct {
        int day;
        QRgb colour;
        QColor text;
        const char *mark;
        const char *tip;
    } cases[] = {
        {2, colors::green700, Qt::white, "✓", "02.09.2025 • Geldi"},
        {4, colors::slate50, QColor(colors::slate500), "", "04.09.2025 • Kayıt yok"},
        {9, colors::slate50, QColor(colors::slate500), "", "09.09.2025 • Kayıt yok"},
        {10, colors::slate50, QColor(colors::slate500), "", "10.09.2025 • Kayıt yok"},
    };
    for (const auto &c : cases) {
        const MonthGridCell cell = workspace.calendar()->dayCell(c.day)->cell();
        EXPECT_EQ(cell.background, QColor(c.colour)) << c.day;
        // The text colour is checked along with the background, because white text is meant for a
        // coloured cell.
        EXPECT_EQ(cell.foreground, c.text) << c.day;
        EXPECT_EQ(cell.mark, QString::fromUtf8(c.mark)) << c.day;
        EXPECT_EQ(cell.toolTip, QString::fromUtf8(c.tip)) << c.day;
    }
    auto *legend = workspace.findChild<QWidget *>(QStringLiteral("course-calendar-legend"));
    ASSERT_TRUE(legend);
    // Gathers every label in the legend, so an extra entry for planned or cancelled lessons would
    // fail the comparison.
    QStringList entries;
    for (const QLabel *entry : legend->findChildren<QLabel *>())
        entries.append(entry->text());
    EXPECT_EQ(entries, (QStringList{QStringLiteral("✓ Geldi"), QStringLiteral("× Gelmedi")}));
}
