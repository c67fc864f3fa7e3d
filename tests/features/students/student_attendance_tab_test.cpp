// The student card's attendance tab, its dialog, the month calendar and the history
// dialog, against a real database file. The suites are named Attendance* so that they
// also run under a time zone west of UTC.

#include "core/database/schema/payment_tables.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/snack_bar.h"
#include "features/attendance/attendance_card_list.h"
#include "features/attendance/attendance_student_card.h"
#include "features/students/student_attendance_calendar.h"
#include "features/students/student_attendance_tab.h"
#include "features/students/student_detail_page.h"

#include "../attendance/attendance_test_env.h"
#include "support/test_util.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::attendance;

namespace {

// Late in the evening: west of UTC the instant already falls on the next UTC day.
const QDate kToday(2026, 3, 10);

// Midnight UTC of a calendar day is the form in which the tests expect a stored mark to carry its
// day, whatever the local zone. At UTC-5 the test's evening of 10 March, 22:30, is already 03:30
// UTC on the 11th, yet the mark must equal 2026-03-10T00:00Z.
QDateTime utcMidnight(QDate day)
{
    return QDateTime(day, QTime(0, 0), QTimeZone::utc());
}

// Builds a row in memory for feeding the calendar directly; nothing is written to a store. The id
// joins plan and ISO day, so two plans on one day get different rows, while the same plan and day
// would repeat an id. Zero hours stands for an absence.
db::AttendanceData mark(QDate day, qint64 hours, const QString &plan = QStringLiteral("p-1"))
{
    db::AttendanceData row;
    row.id = plan + day.toString(Qt::ISODate);
    row.enrollmentId = plan;
    row.attendanceDate = utcMidnight(day);
    row.hours = hours;
    return row;
}

// Renders the widget to a PNG, replacing an earlier picture of the same name. The result tells
// whether the file was written, but the tests here ignore it, so a failed write does not fail a
// test.
bool saveShot(QWidget &widget, const QString &name)
{
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots/student_attendance"));
    // Creates missing parent folders too and succeeds when the folder already exists, so each shot
    // can call it.
    QDir().mkpath(folder);
    return widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Each test gets its own world with the time set to the late evening of kToday. The helpers act
// through widgets as a user would, then wait, because saving and the refresh of the tab finish
// later than the click. Those returning a pointer give null on failure, so a test has to check it
// before going on.
class AttendanceStudentTab : public ::testing::Test {
protected:
    explicit AttendanceStudentTab(QStringList permissions = {QStringLiteral("student_create"),
                                                             QStringLiteral("student_edit")})
        : world(localInstant(kToday, QTime(22, 30)))
    {
        world.addService(QStringLiteral("svc-math"), QStringLiteral("Matematik"));
        // With the default rights nobody is signed in here and the world's own session stays.
        // Another list signs in a staff user with exactly those rights. The comparison includes
        // the order, so the same two rights swapped would also sign in.
        if (permissions != QStringList{QStringLiteral("student_create"), QStringLiteral("student_edit")})
            signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch}, permissions);
    }

    // Registers the one student a test works with and returns the new id. Name and identity number
    // are fixed, so a second call in the same test would register the same person again. An empty
    // list gives a student without plans.
    QString addStudent(QList<EnrollmentDraft> plans)
    {
        return world.registerStudent(QStringLiteral("Ada"), QStringLiteral("Yılmaz"), std::move(plans),
                                     QStringLiteral("10000000146"));
    }

    StudentDetailPage *openCard(const QString &studentId)
    {
        showStudentDetail(world.navigator->home(), studentId);
        auto *page = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a pointer can't do. The null return below carries the failure to the caller
        // instead.
        EXPECT_NE(page, nullptr);
        if (!page || !waitUntil([&] { return page->shown() == StudentDetailPage::Shown::Card; }))
            return nullptr;
        drainEvents();
        return page;
    }

    // Opens the card on its attendance tab and waits for the tab's content.
    StudentAttendanceTab *openTab(const QString &studentId)
    {
        StudentDetailPage *page = openCard(studentId);
        if (!page)
            return nullptr;
        QTabBar *tabs = page->tabBar();
        // The tab is found by its caption, not by a fixed position, and clicked in the middle of
        // its rectangle as a user would. If no caption matches, nothing is clicked and the checks
        // below decide, ending in null unless the tab's content is shown anyway.
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QStringLiteral("Yoklama Takvimi"))
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        auto *tab = page->findChild<StudentAttendanceTab *>();
        if (!tab || !waitUntil([&] { return tab->shown() == StudentAttendanceTab::Shown::Content; }))
            return nullptr;
        drainEvents();
        return tab;
    }

    // Waits for an open mark dialog and returns it, or null when none appears in time. A dialog of
    // an earlier step can still be among the window's children after it was closed, so those in
    // closed routes are passed over. If several are open, the last one found is returned.
    StudentAttendanceDialog *dialog()
    {
        StudentAttendanceDialog *found = nullptr;
        waitUntil([&] {
            // Reset on each poll, so a dialog seen in an earlier round isn't returned after it has
            // closed.
            found = nullptr;
            for (auto *d : world.window.findChildren<StudentAttendanceDialog *>())
                if (!Navigator::isInClosedRoute(d))
                    found = d;
            return found != nullptr;
        });
        return found;
    }

    // True once no mark dialog is left outside a closed route. It is also true at once when none
    // was ever opened, so it proves a closing only after dialog() has returned one.
    bool dialogClosed()
    {
        return waitUntil([&] {
            for (auto *d : world.window.findChildren<StudentAttendanceDialog *>())
                if (!Navigator::isInClosedRoute(d))
                    return false;
            return true;
        });
    }

    // Selects the entry whose item data is the value, for instance -1 to clear, 0 for absent or 6
    // for six hours. A missing value fails the test, but the assertion leaves just this helper and
    // the test body runs on.
    static void choose(QComboBox *box, int value)
    {
        const int index = box->findData(value);
        ASSERT_GE(index, 0) << value;
        box->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand for code that listens to it.
        Q_EMIT box->activated(index);
    }

    // The same by visible text, for plan boxes, where the test knows the caption better than the
    // generated id. The text must match the whole entry with its case, such as "1 Ay • 24 Saat".
    static void chooseText(QComboBox *box, const QString &text)
    {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    // Reads the marks straight from the table on the database worker, so a test can compare the
    // store with what the tab shows. Deleted rows are left out. The order is oldest day first, the
    // reverse of the tab's own list.
    std::vector<db::AttendanceData> liveMarks(const QString &studentId)
    {
        return onWorker(world.db(), [studentId](db::Connection &c) {
            return db::AttendanceTable().select(
                c, QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL ORDER BY attendance_date"), {studentId});
        });
    }

    // The student's figures as the lists and the finance screens read them.
    std::optional<StudentOverview> overview(const QString &studentId)
    {
        auto &stream = world.scope->studentOverviewsProvider();
        // No value yet and an unknown student both come back as nullopt, so a caller that has just
        // written something has to poll.
        if (!stream.value())
            return std::nullopt;
        for (const StudentOverview &o : *stream.value())
            if (o.id == studentId)
                return o;
        return std::nullopt;
    }

    // Polls until hours and debt match in the same reading, because the figures arrive through a
    // stream some time after a write. Money is in cents: 3 hours at 100 TL an hour are 30000. Once
    // it has passed, the write is known to have arrived, so liveMarks can be read without another
    // wait.
    void expectFigures(const QString &studentId, qint64 hours, qint64 dueCents)
    {
        world.scope->studentOverviewsProvider();
        EXPECT_TRUE(waitUntil([&] {
            const auto o = overview(studentId);
            return o && o->attendedHours == hours && o->dueCents == dueCents;
        })) << "hours "
            << hours << " due " << dueCents;
    }

    // Returns the first text found in any snack bar of the window and an empty string while there
    // is none, which is what tests poll on.
    QString snackText()
    {
        for (SnackBarHost *host : world.window.findChildren<SnackBarHost *>())
            if (!host->text().isEmpty())
                return host->text();
        return {};
    }

    // Pages and dialogs handed out by the helpers belong to this world's navigator and window.
    // Tests look at them but never delete them.
    AttendanceWorld world;
};

// ---- pure rules ----

TEST(AttendanceStudentDialogRules, HoursChoicesFollowThePlansHoursPerDay)
{
    struct Case {
        int perDay;
        QList<int> values;
        QString present;
    };
    // The fixed choices are clear (-1), absent (0), 1 to 4 and 6 hours. A plan's hours per day are
    // added in order if they are not among them: 5 goes between 4 and 6, 8 goes to the end, while
    // 3 and 6 add no second entry.
    const QList<Case> cases{
        {3, {-1, 0, 1, 2, 3, 4, 6}, QStringLiteral("Geldi • 3 Saat")},
        {5, {-1, 0, 1, 2, 3, 4, 5, 6}, QStringLiteral("Geldi • 5 Saat")},
        {6, {-1, 0, 1, 2, 3, 4, 6}, QStringLiteral("Geldi • 6 Saat")},
        {8, {-1, 0, 1, 2, 3, 4, 6, 8}, QStringLiteral("Geldi • 8 Saat")},
    };
    for (const Case &c : cases) {
        const auto choices = StudentAttendanceDialog::hoursChoices(c.perDay);
        QList<int> values;
        // Exactly one entry may bear the "Geldi" label, the one with the plan's own hours per day.
        // The counter catches a missing label as well as a second one.
        int labelledPresent = 0;
        for (const auto &[hours, label] : choices) {
            values << hours;
            if (label.startsWith(QStringLiteral("Geldi • "))) {
                ++labelledPresent;
                EXPECT_EQ(label, c.present);
            }
        }
        EXPECT_EQ(values, c.values) << c.perDay;
        EXPECT_EQ(labelledPresent, 1) << c.perDay;
        EXPECT_EQ(choices[0].second, QStringLiteral("Yoklama Kaydını Temizle"));
        EXPECT_EQ(choices[1].second, QStringLiteral("Gelmedi • 0 Saat"));
        EXPECT_EQ(choices.back().second.endsWith(QStringLiteral(" Saat")), true);
    }
    // For 3 hours a day the values are -1, 0, 1, 2, 3, 4, 6, so index 5 is the 4-hour entry. It
    // differs from the plan's day and therefore has the plain label.
    EXPECT_EQ(StudentAttendanceDialog::hoursChoices(3)[5].second, QStringLiteral("4 Saat"));
}

TEST(AttendanceStudentCalendar, MonthLayoutAndDayStates)
{
    applyShellTheme();
    // The calendar is tested without a store: setInput hands it the month, the rows and a tap
    // callback, and the test reads the cells back.
    StudentAttendanceCalendar calendar;
    calendar.resize(700, 600);
    struct Layout {
        // Any day serves to name the month; the cases use the first, a middle and the last day to
        // show that the day itself plays no part in the layout.
        QDate month;
        // Empty cells before the first day in a week starting on Monday, so the weekday number of
        // the 1st less one: Saturday is 6 and gives 5, Sunday is 7 and gives 6.
        int blanks;
        // Blanks and days together, filled up to whole weeks. January 2022 needs 5 + 31 = 36 cells
        // and gets 42; February 2021 needs 0 + 28 and gets exactly 28.
        int cells;
    };
    // Feb 2021 starts on a Monday with 28 days; Jan 2022 on a Saturday, Aug 2021 on a Sunday.
    for (const Layout &l : {Layout{QDate(2021, 2, 1), 0, 28}, Layout{QDate(2022, 1, 31), 5, 42},
                            Layout{QDate(2021, 8, 15), 6, 42}, Layout{QDate(2026, 3, 10), 6, 42}}) {
        calendar.setInput({l.month, {}, {}, {}, {}});
        EXPECT_EQ(calendar.leadingBlanks(), l.blanks) << l.month.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(calendar.cellCount(), l.cells) << l.month.toString(Qt::ISODate).toStdString();
        // Cells are asked for by day of the month, counted from 1. Past the end of the month there
        // is no cell: in February 2021 day 28 exists and day 29 gives null, even where the grid
        // has filler cells.
        EXPECT_NE(calendar.dayCell(l.month.daysInMonth()), nullptr);
        EXPECT_EQ(calendar.dayCell(l.month.daysInMonth() + 1), nullptr);
    }

    // Absent in one plan and 2 hours in another is a presence; two absences an absence; a
    // mark of the last day of the month before stays out.
    std::vector<db::AttendanceData> rows{mark(QDate(2026, 3, 5), 0, QStringLiteral("p-1")),
                                         mark(QDate(2026, 3, 5), 2, QStringLiteral("p-2")),
                                         mark(QDate(2026, 3, 6), 0, QStringLiteral("p-1")),
                                         mark(QDate(2026, 3, 6), 0, QStringLiteral("p-2")),
                                         mark(QDate(2026, 2, 28), 3),
                                         mark(QDate(2026, 3, 1), 3)};
    std::vector<QDate> taps;
    // The callback writes into the local vector by reference, so the vector has to outlive its
    // use. It is replaced by an empty callback further down.
    calendar.setInput({QDate(2026, 3, 20), rows, [&](QDate d) { taps.push_back(d); }, {}, {}});
    EXPECT_EQ(calendar.titleLabel()->text(), QStringLiteral("Mart 2026"));
    EXPECT_EQ(calendar.dayCell(5)->mark(), AttendanceDayMark::present);
    EXPECT_EQ(calendar.dayCell(6)->mark(), AttendanceDayMark::absent);
    // The row holds midnight UTC of 1 March. West of UTC that instant is still the evening of 28
    // February, so the cell is present only if the day is read in UTC.
    EXPECT_EQ(calendar.dayCell(1)->mark(), AttendanceDayMark::present);
    EXPECT_EQ(calendar.dayCell(7)->mark(), AttendanceDayMark::none);
    EXPECT_EQ(calendar.dayCell(5)->toolTip(), QStringLiteral("05.03.2026 • Geldi"));
    EXPECT_EQ(calendar.dayCell(6)->toolTip(), QStringLiteral("06.03.2026 • Gelmedi"));
    EXPECT_EQ(calendar.dayCell(7)->toolTip(), QStringLiteral("07.03.2026 • Kayıt yok"));
    // The object name uses month and day without leading zeros, unlike the tooltip, so a lookup by
    // name has to spell it "3-5" and not "03-05".
    EXPECT_EQ(calendar.dayCell(5)->objectName(), QStringLiteral("attendance-day-2026-3-5"));
    // Weekday captions are numbered as in Qt, 1 for Monday to 7 for Sunday, in line with the
    // leading blanks checked above.
    EXPECT_EQ(calendar.findChild<QLabel *>(QStringLiteral("attendance-weekday-1"))->text(), QStringLiteral("Pzt"));
    EXPECT_EQ(calendar.findChild<QLabel *>(QStringLiteral("attendance-weekday-7"))->text(), QStringLiteral("Paz"));

    // Shown and given time for its events first, so that the cells are visible and laid out when
    // the click is sent.
    calendar.show();
    drainEvents();
    QTest::mouseClick(calendar.dayCell(12), Qt::LeftButton);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], QDate(2026, 3, 12));

    // Without the callback no day reacts, the tooltips stay.
    calendar.setInput({QDate(2026, 3, 20), rows, {}, {}, {}});
    // The same click as before, on a cell fetched anew after the input was replaced. The count
    // below must stay at 1.
    QTest::mouseClick(calendar.dayCell(12), Qt::LeftButton);
    EXPECT_EQ(taps.size(), 1u);
    EXPECT_FALSE(calendar.dayCell(12)->isTappable());
    EXPECT_EQ(calendar.dayCell(6)->toolTip(), QStringLiteral("06.03.2026 • Gelmedi"));

    // Cells under 58 px show an absence as a cross.
    EXPECT_FALSE(calendar.dayCell(6)->isNarrow());
    // Seven columns in 360 px leave at most 51 px each, under the limit of 58. The 700 px used so
    // far allowed up to 100.
    calendar.resize(360, 600);
    drainEvents();
    EXPECT_TRUE(calendar.dayCell(6)->isNarrow());
    saveShot(calendar, QStringLiteral("calendar_narrow_cells"));
}

// ---- the tab and its dialog against the store ----

TEST_F(AttendanceStudentTab, MarkingPresentAbsentAndClearingMovesHoursAndDebt)
{
    // One month of 8 lesson days at 3 hours: 24 hours for 2.400,00 TL, 100 TL an hour.
    const QString student = addStudent({AttendanceWorld::plan(QStringLiteral("svc-math"))});
    StudentAttendanceTab *tab = openTab(student);
    ASSERT_NE(tab, nullptr);
    StudentDetailPage *page = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
    QTabBar *tabs = page->tabBar();
    // Counted from the end, so tabs placed before these two do not matter to the check.
    EXPECT_EQ(tabs->tabText(tabs->count() - 2), QStringLiteral("Yoklama Takvimi"));
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), QStringLiteral("WhatsApp"));
    EXPECT_EQ(tab->calendar()->titleLabel()->text(), QStringLiteral("Mart 2026"));
    EXPECT_EQ(tab->totalLabel()->text(), QStringLiteral("Toplam: 0 saat tamamlandı"));
    EXPECT_TRUE(tab->emptyCard()->isVisible());
    // Having a plan makes no debt by itself: before the first mark both figures are zero, and the
    // debt grows with the attended hours.
    expectFigures(student, 0, 0);
    world.window.resize(1100, 800);
    drainEvents();
    saveShot(world.window, QStringLiteral("tab_empty_wide"));

    // The button: today (the local day, though UTC has moved on west of it), the plan's 3 hours.
    QTest::mouseClick(tab->markButton(), Qt::LeftButton);
    StudentAttendanceDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    // At 22:30 on the 10th the UTC date may already be the 11th, so this would fail west of UTC if
    // the dialog took its day from UTC.
    EXPECT_EQ(d->date().date(), kToday);
    EXPECT_EQ(d->hours(), 3);
    EXPECT_EQ(d->hoursBox()->currentText(), QStringLiteral("Geldi • 3 Saat"));
    EXPECT_EQ(d->hoursBox()->objectName(), QStringLiteral("attendance-hours-") + d->enrollmentId());
    EXPECT_EQ(d->planBox()->currentText(), QStringLiteral("1 Ay • 24 Saat"));
    EXPECT_EQ(d->dateButton()->text(), QStringLiteral("10.03.2026"));
    saveShot(world.window, QStringLiteral("dialog_wide"));
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());

    // The dialog closes without waiting for the tab to have read the new row, so the calendar and
    // total are checked only after the row has come into scope.
    ASSERT_TRUE(waitUntil([&] { return tab->rowsInScope().size() == 1; }));
    auto marks = liveMarks(student);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].attendanceDate, utcMidnight(kToday));
    EXPECT_EQ(marks[0].hours, 3);
    EXPECT_EQ(tab->calendar()->dayCell(10)->mark(), AttendanceDayMark::present);
    EXPECT_EQ(tab->totalLabel()->text(), QStringLiteral("Toplam: 3 saat tamamlandı"));
    // The list is read through its model, row 0 being the top entry, so the check doesn't depend
    // on what is scrolled into view.
    EXPECT_EQ(tab->markList()->model()->index(0, 0).data().toString(), QStringLiteral("10.03.2026 • 3 Saat"));
    expectFigures(student, 3, 30000);

    // A calendar day: that day preselected; absent adds no hours and no debt.
    QTest::mouseClick(tab->calendar()->dayCell(12), Qt::LeftButton);
    d = dialog();
    ASSERT_NE(d, nullptr);
    // The dialog holds the day as local midnight, while the store keeps midnight UTC. Comparing
    // whole values checks the instant and not just the date, so the conversion belongs to saving.
    EXPECT_EQ(d->date(), QDateTime(QDate(2026, 3, 12), QTime(0, 0)));
    choose(d->hoursBox(), 0);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());
    ASSERT_TRUE(waitUntil([&] { return tab->rowsInScope().size() == 2; }));
    EXPECT_EQ(tab->calendar()->dayCell(12)->mark(), AttendanceDayMark::absent);
    EXPECT_EQ(tab->totalLabel()->text(), QStringLiteral("Toplam: 3 saat tamamlandı"));
    // Newest day first.
    EXPECT_EQ(tab->markList()->model()->index(0, 0).data().toString(), QStringLiteral("12.03.2026 • Gelmedi"));
    expectFigures(student, 3, 30000);

    // Changing the day's mark keeps one mark: 6 hours instead of absent.
    QTest::mouseClick(tab->calendar()->dayCell(12), Qt::LeftButton);
    d = dialog();
    ASSERT_NE(d, nullptr);
    choose(d->hoursBox(), 6);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());
    // The absence on the 12th becomes 6 hours: 3 + 6 = 9 hours, and at 100 TL an hour 90000 cents.
    // The count below stays at 2, which shows that the old mark was replaced.
    expectFigures(student, 9, 90000);
    EXPECT_EQ(liveMarks(student).size(), 2u);
    world.window.resize(1100, 800);
    drainEvents();
    saveShot(world.window, QStringLiteral("tab_wide"));
    auto *scroll = tab->findChild<QScrollArea *>(QStringLiteral("student-attendance-scroll"));
    // Scrolled to the end to get the mark list into the picture. The range depends on the layout,
    // so after the window is narrowed below, the events are drained and the maximum is read again.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    drainEvents();
    saveShot(world.window, QStringLiteral("tab_list_wide"));
    world.window.resize(520, 800);
    drainEvents();
    scroll->verticalScrollBar()->setValue(0);
    drainEvents();
    saveShot(world.window, QStringLiteral("tab_narrow"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    drainEvents();
    saveShot(world.window, QStringLiteral("tab_list_narrow"));

    // Clearing the first day removes its mark and what it earned.
    QTest::mouseClick(tab->calendar()->dayCell(10), Qt::LeftButton);
    d = dialog();
    ASSERT_NE(d, nullptr);
    saveShot(world.window, QStringLiteral("dialog_narrow"));
    // The value -1 is the clear entry. With the 3 hours of the 10th gone, 9 - 3 = 6 hours and
    // 60000 cents remain.
    choose(d->hoursBox(), -1);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());
    expectFigures(student, 6, 60000);
    marks = liveMarks(student);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].attendanceDate, utcMidnight(QDate(2026, 3, 12)));
    ASSERT_TRUE(waitUntil([&] { return tab->rowsInScope().size() == 1; }));
    EXPECT_EQ(tab->calendar()->dayCell(10)->mark(), AttendanceDayMark::none);
    // One event for each save that changed something: present, absent, then 6 hours in place of
    // absent are all logged as marked, even though the third replaced a row. Clearing is logged as
    // deleted.
    EXPECT_EQ(world.attendanceEvents(),
              (QStringList{QStringLiteral("attendance.marked"), QStringLiteral("attendance.marked"),
                           QStringLiteral("attendance.marked"), QStringLiteral("attendance.deleted")}));

    // Clearing a day without a mark closes the dialog and changes nothing.
    QTest::mouseClick(tab->calendar()->dayCell(20), Qt::LeftButton);
    d = dialog();
    ASSERT_NE(d, nullptr);
    choose(d->hoursBox(), -1);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());
    // Still the four events from above: clearing a day that has no mark leaves no trace in the
    // log.
    EXPECT_EQ(world.attendanceEvents().size(), 4);
    EXPECT_EQ(liveMarks(student).size(), 1u);

    // The date field: a cancelled picker keeps the day, a picked one replaces it; "Vazgeç"
    // then writes nothing.
    QTest::mouseClick(tab->calendar()->dayCell(21), Qt::LeftButton);
    d = dialog();
    ASSERT_NE(d, nullptr);
    // The picker is opened twice below, so buttons of the same name can remain from the first one.
    // As in dialog(), those in closed routes are skipped, and null comes back if no live one
    // appears in time.
    auto pickerButton = [&](const QString &name) {
        QPushButton *found = nullptr;
        waitUntil([&] {
            for (auto *b : world.window.findChildren<QPushButton *>(name))
                if (!Navigator::isInClosedRoute(b))
                    found = b;
            return found != nullptr;
        });
        return found;
    };
    QTest::mouseClick(d->dateButton(), Qt::LeftButton);
    QPushButton *cancelPick = pickerButton(QStringLiteral("date-picker-cancel"));
    ASSERT_NE(cancelPick, nullptr);
    QTest::mouseClick(cancelPick, Qt::LeftButton);
    // Nothing is expected to change after a cancel, so there is no condition to wait for; pending
    // events are run before the day is checked.
    drainEvents();
    EXPECT_EQ(d->date().date(), QDate(2026, 3, 21));
    QTest::mouseClick(d->dateButton(), Qt::LeftButton);
    QToolButton *day25 = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto *b : world.window.findChildren<QToolButton *>(QStringLiteral("date-picker-day-25")))
            if (!Navigator::isInClosedRoute(b))
                day25 = b;
        return day25 != nullptr;
    }));
    QTest::mouseClick(day25, Qt::LeftButton);
    QTest::mouseClick(pickerButton(QStringLiteral("date-picker-confirm")), Qt::LeftButton);
    // The confirmed day reaches the dialog some time after the click, so it is polled. The button
    // text is compared once the date has changed.
    ASSERT_TRUE(waitUntil([&] { return d->date().date() == QDate(2026, 3, 25); }));
    EXPECT_EQ(d->dateButton()->text(), QStringLiteral("25.03.2026"));
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());
    // Still the single mark of the 12th: neither the picked 25th nor the 21st was written.
    EXPECT_EQ(liveMarks(student).size(), 1u);
}

TEST_F(AttendanceStudentTab, PlanChoiceFiltersAndTheDialogFollowsThePlan)
{
    world.addService(QStringLiteral("svc-long"), QStringLiteral("Uzun Ders"));
    // The service gets its policy by direct update, because addService was given just an id and a
    // name. The first number is the hours per day the dialog later offers, 5 against the 3 of the
    // other plan.
    onWorker(world.db(), [](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE services SET education_policy = ? WHERE id = 'svc-long'"),
                  {EducationPolicy(5, 1, 1, QStringLiteral("monthly")).encode()});
    });
    const QString student = addStudent({AttendanceWorld::plan(QStringLiteral("svc-math"))});
    SaveEnrollmentInput second;
    second.branchId = kBranch;
    second.studentId = student;
    second.serviceId = QStringLiteral("svc-long");
    second.educationPolicy = EducationPolicy(5, 1, 1, QStringLiteral("monthly"));
    second.months = 2;
    // One entry for each of the two months.
    second.monthlyDays = {8, 8};
    second.totalPriceCents = 400000;
    second.status = QStringLiteral("active");
    second.startDate = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    await(world.db().saveEnrollment(second));
    // The second plan is the newer one.
    onWorker(world.db(), [](db::Connection &c) {
        // The box lists the newest plan first. Moving created_at forward makes that order certain
        // even if both plans were stored at nearly the same moment, and the checks on the entries
        // and on the preselected plan rest on it.
        c.execute(QStringLiteral("UPDATE enrollments SET created_at = created_at + 60 WHERE service_id = 'svc-long'"),
                  {});
    });
    const auto plans = world.plansOf(student);
    ASSERT_EQ(plans.size(), 2u);
    QString mathPlan, longPlan;
    // With exactly two plans, checked above, whatever isn't the mathematics plan must be the long
    // one.
    for (const auto &p : plans)
        (p.serviceId == QStringLiteral("svc-math") ? mathPlan : longPlan) = p.id;

    StudentAttendanceTab *tab = openTab(student);
    ASSERT_NE(tab, nullptr);
    QComboBox *box = tab->planBox();
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("Tüm Hizmetler"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("Uzun Ders • 2 ay"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("Matematik • 1 ay"));

    // With both plans the dialog preselects the newest with its own hours per day.
    QTest::mouseClick(tab->markButton(), Qt::LeftButton);
    StudentAttendanceDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->enrollmentId(), longPlan);
    EXPECT_EQ(d->hours(), 5);
    EXPECT_EQ(d->hoursBox()->currentText(), QStringLiteral("Geldi • 5 Saat"));
    // A choice other than the plan's 5 hours is made first, so that the reset on changing plans
    // can be seen: 2 becomes 3, the day of the mathematics plan.
    choose(d->hoursBox(), 2);
    EXPECT_EQ(d->hours(), 2);
    // Another plan resets the hours to that plan's day.
    chooseText(d->planBox(), QStringLiteral("1 Ay • 24 Saat"));
    EXPECT_EQ(d->enrollmentId(), mathPlan);
    EXPECT_EQ(d->hours(), 3);
    EXPECT_EQ(d->hoursBox()->objectName(), QStringLiteral("attendance-hours-") + mathPlan);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());

    // Written past the dialog, straight to the store, to show that the open tab follows changes
    // made elsewhere. With the 3 hours just saved, the total becomes 3 + 5 = 8.
    await(
        world.db().markAttendance({localInstant(QDate(2026, 3, 3), QTime(12, 0)).toLocalTime(), longPlan, 5, student}));
    ASSERT_TRUE(waitUntil([&] { return tab->rowsInScope().size() == 2; }));
    EXPECT_EQ(tab->totalLabel()->text(), QStringLiteral("Toplam: 8 saat tamamlandı"));

    // One plan chosen: its marks only, and the dialog offers that plan only.
    chooseText(tab->planBox(), QStringLiteral("Uzun Ders • 2 ay"));
    EXPECT_EQ(tab->planFilter(), longPlan);
    EXPECT_EQ(tab->planBox()->objectName(), QStringLiteral("attendance-calendar-plan-") + longPlan);
    EXPECT_EQ(tab->totalLabel()->text(), QStringLiteral("Toplam: 5 saat tamamlandı"));
    // The mark of the 10th belongs to the mathematics plan and disappears under the filter; the 5
    // hours of the 3rd stay.
    EXPECT_EQ(tab->calendar()->dayCell(10)->mark(), AttendanceDayMark::none);
    EXPECT_EQ(tab->calendar()->dayCell(3)->mark(), AttendanceDayMark::present);
    QTest::mouseClick(tab->markButton(), Qt::LeftButton);
    d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->planBox()->count(), 1);
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());

    // The total counts every month, not only the one on screen; months go either way.
    QTest::mouseClick(tab->calendar()->previousButton(), Qt::LeftButton);
    // Three steps back from March 2026 cross the turn of the year to December 2025. That month has
    // no marks, yet the total stays at 5 hours.
    QTest::mouseClick(tab->calendar()->previousButton(), Qt::LeftButton);
    QTest::mouseClick(tab->calendar()->previousButton(), Qt::LeftButton);
    EXPECT_EQ(tab->calendar()->titleLabel()->text(), QStringLiteral("Aralık 2025"));
    EXPECT_EQ(tab->totalLabel()->text(), QStringLiteral("Toplam: 5 saat tamamlandı"));
    QTest::mouseClick(tab->calendar()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(tab->calendar()->titleLabel()->text(), QStringLiteral("Ocak 2026"));
}

TEST_F(AttendanceStudentTab, StudentWithoutPlansCannotMark)
{
    const QString student = addStudent({});
    StudentAttendanceTab *tab = openTab(student);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->planBox()->count(), 1);
    EXPECT_EQ(tab->planBox()->itemText(0), QStringLiteral("Tüm Hizmetler"));
    EXPECT_FALSE(tab->markButton()->isEnabled());
    EXPECT_FALSE(tab->calendar()->dayCell(12)->isTappable());
    // The click is sent although the cell is not tappable, to prove that no dialog opens. No mark
    // dialog was opened before in this test, so the search below needs no filter for closed
    // routes.
    QTest::mouseClick(tab->calendar()->dayCell(12), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(world.window.findChildren<StudentAttendanceDialog *>().isEmpty());
    EXPECT_TRUE(tab->emptyCard()->isVisible());
    EXPECT_EQ(static_cast<QLabel *>(tab->emptyCard())->text(), QStringLiteral("Yoklama kaydı bulunmuyor."));
}

// Staff who may register a student, which the test needs for its setup, but lack the right to
// edit.
class AttendanceStudentTabWithoutRight : public AttendanceStudentTab {
protected:
    AttendanceStudentTabWithoutRight()
        : AttendanceStudentTab({QStringLiteral("student_create")})
    {}
};

// The tab still offers marking to this user; the refusal comes from the store on saving. The
// dialog must then stay open, no longer be busy and keep its choices, while neither a mark nor an
// event is written.
TEST_F(AttendanceStudentTabWithoutRight, StoreRefusalKeepsTheDialogAndSaysWhy)
{
    const QString student = addStudent({AttendanceWorld::plan(QStringLiteral("svc-math"))});
    StudentAttendanceTab *tab = openTab(student);
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab->calendar()->dayCell(4), Qt::LeftButton);
    StudentAttendanceDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    choose(d->hoursBox(), 2);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_TRUE(snackText().startsWith(QStringLiteral("Yoklama kaydedilemedi: ")));
    EXPECT_TRUE(snackText().contains(QStringLiteral("yetkiniz yok"))) << snackText().toStdString();
    // Still open with the user's choices, ready for another try.
    EXPECT_FALSE(Navigator::isInClosedRoute(d));
    EXPECT_FALSE(d->isSaving());
    EXPECT_TRUE(d->saveButton()->isEnabled());
    EXPECT_EQ(d->saveButton()->text(), QStringLiteral("Kaydet"));
    EXPECT_EQ(d->hours(), 2);
    EXPECT_EQ(d->date().date(), QDate(2026, 3, 4));
    EXPECT_TRUE(liveMarks(student).empty());
    EXPECT_TRUE(world.attendanceEvents().isEmpty());
}

// ---- the history dialog ----

class AttendanceHistoryDialog : public AttendanceStudentTab {
protected:
    // Opens the history for one plan and waits until it has left its loading state. That includes
    // the state for a student that isn't found, so callers check shown() or tab() themselves. Null
    // means the dialog did not appear or was still loading when the wait ended.
    StudentAttendanceHistoryDialog *openHistory(const QString &student, const QString &plan, QDate month, bool readOnly)
    {
        showStudentAttendanceCalendar(world.navigator->home(), student, plan, month, readOnly);
        auto *dialog = qobject_cast<StudentAttendanceHistoryDialog *>(world.navigator->topContent());
        if (!dialog || !waitUntil([&] { return dialog->shown() != StudentAttendanceHistoryDialog::Shown::Loading; }))
            return nullptr;
        // The tab inside loads on its own and can still be busy when the dialog is ready. A
        // timeout here is not reported; the tests' own checks on the tab then fail.
        if (dialog->tab())
            waitUntil([&] { return dialog->tab()->shown() != StudentAttendanceTab::Shown::Loading; });
        drainEvents();
        return dialog;
    }
};

TEST_F(AttendanceHistoryDialog, ShowsOnePlanOfTheStudentAndMarksIt)
{
    world.addService(QStringLiteral("svc-old"), QStringLiteral("Satranç"));
    const QString student = addStudent(
        {AttendanceWorld::plan(QStringLiteral("svc-math")), AttendanceWorld::plan(QStringLiteral("svc-old"))});
    QString mathPlan;
    for (const auto &p : world.plansOf(student))
        if (p.serviceId == QStringLiteral("svc-math"))
            mathPlan = p.id;
    // Stored before the history is opened, on the last day of January, right at the edge of the
    // February that is shown first. A day shifted by the time zone would turn up in the wrong
    // month.
    await(world.db().markAttendance({QDateTime(QDate(2026, 1, 31), QTime(0, 0)), mathPlan, 3, student}));

    StudentAttendanceHistoryDialog *history = openHistory(student, mathPlan, QDate(2026, 2, 14), false);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->titleText(), QStringLiteral("Ada Yılmaz — Devam Geçmişi"));
    StudentAttendanceTab *tab = history->tab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->planBox()->count(), 1);
    EXPECT_EQ(tab->planBox()->itemText(0), QStringLiteral("Matematik • 1 ay"));
    EXPECT_FALSE(tab->planBox()->isEnabled());
    EXPECT_EQ(tab->calendar()->titleLabel()->text(), QStringLiteral("Şubat 2026"));
    EXPECT_EQ(tab->totalLabel()->text(), QStringLiteral("Toplam: 3 saat tamamlandı"));
    // Total and list cover all months of the plan, so the January mark counts while February is on
    // screen with no marked cell.
    EXPECT_EQ(tab->markList()->model()->rowCount(), 1);

    // The mark of 31 January belongs to January only.
    for (int day = 1; day <= 28; ++day)
        EXPECT_EQ(tab->calendar()->dayCell(day)->mark(), AttendanceDayMark::none) << day;
    QTest::mouseClick(tab->calendar()->previousButton(), Qt::LeftButton);
    EXPECT_EQ(tab->calendar()->titleLabel()->text(), QStringLiteral("Ocak 2026"));
    EXPECT_EQ(tab->calendar()->dayCell(31)->mark(), AttendanceDayMark::present);

    world.window.resize(1100, 800);
    drainEvents();
    // At 1100 px the history is a card of fixed width over the page; at 560 px, further down, it
    // fills the window.
    EXPECT_FALSE(history->isFullScreen());
    EXPECT_EQ(history->card()->width(), 760);
    saveShot(world.window, QStringLiteral("history_wide"));

    // Marking from the history dialog: the dialog over it writes and the tab follows.
    QTest::mouseClick(tab->calendar()->dayCell(20), Qt::LeftButton);
    StudentAttendanceDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->planBox()->count(), 1);
    choose(d->hoursBox(), 0);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());
    // Waits on the cell itself, which shows that the history's tab behind the mark dialog picked
    // up the write without being reopened.
    ASSERT_TRUE(waitUntil([&] { return tab->calendar()->dayCell(20)->mark() == AttendanceDayMark::absent; }));
    EXPECT_EQ(tab->markList()->model()->index(0, 0).data().toString(), QStringLiteral("31.01.2026 • 3 Saat"));
    EXPECT_EQ(tab->markList()->model()->index(1, 0).data().toString(), QStringLiteral("20.01.2026 • Gelmedi"));

    world.window.resize(560, 800);
    drainEvents();
    EXPECT_TRUE(history->isFullScreen());
    saveShot(world.window, QStringLiteral("history_narrow"));

    QTest::mouseClick(history->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return Navigator::isInClosedRoute(history) || !world.navigator->topContent(); }));
}

TEST_F(AttendanceHistoryDialog, ReadOnlyForArchivedCallsAndDeletedServices)
{
    const QString student = addStudent({AttendanceWorld::plan(QStringLiteral("svc-math"))});
    const QString plan = world.plansOf(student).front().id;

    // Either reason alone makes the history read-only: the caller asking for it, or the deleted
    // service of the plan. Only the last case, with neither, is open for marking.
    struct Case {
        const char *name;
        bool readOnly;
        bool deleteService;
    };
    for (const Case &c :
         {Case{"archived call", true, false}, Case{"deleted service", false, true}, Case{"open", false, false}}) {
        SCOPED_TRACE(c.name);
        const QDateTime at = world.clock.now();
        // Each round writes the deletion time anew, so the last case takes back what the one
        // before it did. The time is read on the test's thread and handed over by value.
        onWorker(world.db(), [deleted = c.deleteService, at](db::Connection &conn) {
            db::ServicesCompanion change;
            change.deletedAt = deleted ? std::optional<QDateTime>(at) : std::nullopt;
            db::ServicesTable().update(conn, change, QStringLiteral("id = ?"), {QStringLiteral("svc-math")});
        });
        StudentAttendanceHistoryDialog *history = openHistory(student, plan, kToday, c.readOnly);
        ASSERT_NE(history, nullptr);
        StudentAttendanceTab *tab = history->tab();
        ASSERT_NE(tab, nullptr);
        const bool open = !c.readOnly && !c.deleteService;
        // The service list follows the change made just before.
        EXPECT_TRUE(waitUntil(
            [&] { return tab->shown() == StudentAttendanceTab::Shown::Content && tab->isReadOnly() == !open; }));
        // Repeats part of the wait so that a failure names the value that was wrong, and not just
        // a timeout.
        EXPECT_EQ(tab->isReadOnly(), !open);
        EXPECT_EQ(tab->markButton()->isEnabled(), open);
        EXPECT_EQ(tab->calendar()->dayCell(5)->isTappable(), open);
        // A deleted service keeps its name.
        EXPECT_EQ(tab->planBox()->itemText(0), QStringLiteral("Matematik • 1 ay"));
        QTest::mouseClick(history->closeButton(), Qt::LeftButton);
        drainEvents();
    }
}

TEST_F(AttendanceHistoryDialog, EscapeClosesIt)
{
    const QString student = addStudent({AttendanceWorld::plan(QStringLiteral("svc-math"))});
    const QString plan = world.plansOf(student).front().id;
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "open");
        StudentAttendanceHistoryDialog *history = openHistory(student, plan, kToday, readOnly);
        ASSERT_NE(history, nullptr);
        ASSERT_NE(history->tab(), nullptr);
        // Becomes null when Qt deletes the dialog, so the checks after Escape can tell a deleted
        // dialog from one in a closed route without touching freed memory.
        QPointer<StudentAttendanceHistoryDialog> alive(history);
        if (!readOnly) {
            // Escape in the mark dialog over it does not reach the history dialog.
            QTest::mouseClick(history->tab()->calendar()->dayCell(5), Qt::LeftButton);
            StudentAttendanceDialog *d = dialog();
            ASSERT_NE(d, nullptr);
            // Sent to the focused widget, as a real key press would be, or to the mark dialog when
            // nothing has the focus. The history beneath must survive it.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Escape);
            drainEvents();
            ASSERT_TRUE(alive && !Navigator::isInClosedRoute(alive));
            QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
            ASSERT_TRUE(dialogClosed());
            EXPECT_EQ(world.navigator->topContent(), history);
        }
        // Qt offers a key to the focused widget first and then to its parents, so Escape reaches
        // the history only if the focus is inside it. After the mark dialog has closed, this also
        // proves that the focus came back.
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && history->isAncestorOf(focus)) << "the focus stands in the dialog";
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !alive || Navigator::isInClosedRoute(alive); }));
        EXPECT_NE(world.navigator->topContent(), history);
    }
}

TEST_F(AttendanceHistoryDialog, MonthsStopAtTheFirstAndLastMonthAMarkCanBeKept)
{
    const QString student = addStudent({AttendanceWorld::plan(QStringLiteral("svc-math"))});
    const QString plan = world.plansOf(student).front().id;
    struct Case {
        QDate start;
        QString shown;
        // Clicks on "Sonraki ay" (positive) or "Önceki ay" (negative), one more than the edge needs.
        int clicks;
        QString atEdge;
    };
    // The months run from January 2020 to December 2100. A start outside is moved to the nearest
    // edge, so March 2101 opens on December 2100. From November 2100 the first click reaches
    // December and the second changes nothing.
    const Case cases[] = {
        {QDate(2100, 11, 20), QStringLiteral("Kasım 2100"), 2, QStringLiteral("Aralık 2100")},
        {QDate(2101, 3, 5), QStringLiteral("Aralık 2100"), 1, QStringLiteral("Aralık 2100")},
        {QDate(2020, 2, 29), QStringLiteral("Şubat 2020"), -2, QStringLiteral("Ocak 2020")},
        {QDate(2019, 7, 1), QStringLiteral("Ocak 2020"), -1, QStringLiteral("Ocak 2020")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start.toString(Qt::ISODate).toStdString());
        StudentAttendanceHistoryDialog *history = openHistory(student, plan, c.start, false);
        ASSERT_NE(history, nullptr);
        StudentAttendanceCalendar *calendar = history->tab()->calendar();
        EXPECT_EQ(calendar->titleLabel()->text(), c.shown);
        // The sign of the count picks the button to click; the other one must still work at the
        // edge, so the user can go back.
        QToolButton *toward = c.clicks > 0 ? calendar->nextButton() : calendar->previousButton();
        QToolButton *back = c.clicks > 0 ? calendar->previousButton() : calendar->nextButton();
        for (int i = 0; i < std::abs(c.clicks); ++i)
            QTest::mouseClick(toward, Qt::LeftButton);
        EXPECT_EQ(calendar->titleLabel()->text(), c.atEdge);
        EXPECT_FALSE(toward->isEnabled());
        EXPECT_TRUE(back->isEnabled());
        // The last day of the edge month can still be marked.
        const int lastDay = c.clicks > 0 ? 31 : 1;
        EXPECT_TRUE(calendar->dayCell(lastDay)->isTappable());
        QTest::mouseClick(history->closeButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return Navigator::isInClosedRoute(history) || !world.navigator->topContent(); }));
    }
}

TEST_F(AttendanceHistoryDialog, DeletedStudentShowsNotFoundUnderThePlainTitle)
{
    // Deleting needs a right that the fixture's other rights do not include, so this user is
    // signed in before the student is registered.
    signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch},
               {QStringLiteral("student_create"), QStringLiteral("student_edit"), QStringLiteral("student_delete")});
    const QString student = addStudent({AttendanceWorld::plan(QStringLiteral("svc-math"))});
    const QString plan = world.plansOf(student).front().id;
    StudentAttendanceHistoryDialog *history = openHistory(student, plan, kToday, false);
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->shown(), StudentAttendanceHistoryDialog::Shown::Tab);
    EXPECT_EQ(history->titleText(), QStringLiteral("Ada Yılmaz — Devam Geçmişi"));
    // Deleted while the history is open: the dialog has to notice it by itself, replace the tab
    // with the message and drop the name from its title.
    await(world.db().deleteStudent(student));
    ASSERT_TRUE(waitUntil([&] { return history->shown() == StudentAttendanceHistoryDialog::Shown::Missing; }));
    EXPECT_EQ(history->messageText(), QStringLiteral("Öğrenci bulunamadı."));
    EXPECT_EQ(history->titleText(), QStringLiteral("Devam Geçmişi"));
}

TEST_F(AttendanceHistoryDialog, DailyAttendancePageOpensIt)
{
    const QString student = addStudent({AttendanceWorld::plan(QStringLiteral("svc-math"))});
    const QString plan = world.plansOf(student).front().id;
    // The opener the shell gives the attendance section.
    world.workspace = new AttendanceWorkspace(
        *world.scope, AttendanceScope{QStringLiteral("svc-math")}, [](std::optional<AttendanceScope>) {}, nullptr,
        [this](const QString &planId, QDate month, bool readOnly, const QString &studentId) {
            // The callback receives the plan first and the student last, while the function takes
            // the student first. Both are strings, so a swap would compile and open the wrong
            // history.
            showStudentAttendanceCalendar(world.navigator->home(), studentId, planId, month, readOnly);
        });
    world.hostLayout->addWidget(world.workspace);
    // The page fills its list some time after the workspace is added, so the card is looked up
    // only when there are rows.
    ASSERT_TRUE(waitUntil([&] { return world.workspace->page() && world.workspace->page()->list()->count() > 0; }));
    AttendanceStudentCard *card = world.workspace->page()->cardFor(plan);
    ASSERT_NE(card, nullptr);
    auto *name = card->findChild<QPushButton *>(QStringLiteral("attendance-student-name"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->isVisible());
    QTest::mouseClick(name, Qt::LeftButton);
    StudentAttendanceHistoryDialog *history = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        history = qobject_cast<StudentAttendanceHistoryDialog *>(world.navigator->topContent());
        return history && history->tab() && history->tab()->shown() == StudentAttendanceTab::Shown::Content;
    }));
    // Nothing in the test names a month: the daily page passes its own, which is that of the
    // world's current day.
    EXPECT_EQ(history->tab()->calendar()->titleLabel()->text(), QStringLiteral("Mart 2026"));
    EXPECT_EQ(history->tab()->plansInScope().size(), 1u);
    EXPECT_EQ(history->tab()->plansInScope().front().id, plan);
}

} // namespace

namespace {

// The application's own wiring: the attendance section of the shell opens the history.
TEST(AttendanceHistoryFromShell, StudentNameOnTheDailyPageOpensTheCalendar)
{
    ShellEnv env;
    // Declared before the window, like the environment, so that both are destroyed after it.
    FakeWork work;
    AppDatabase &database = env.scope->databaseProvider();
    const QStringList rights{QStringLiteral("student_create"), QStringLiteral("student_edit")};
    signInUser(database, QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch}, rights);
    onWorker(database, [](db::Connection &c) {
        db::ServicesTable().insert(
            c, db::ServicesCompanion::insert(QStringLiteral("svc-math"), QStringLiteral("Matematik")));
    });
    StudentRegistrationDraft draft;
    draft.branchId = kBranch;
    draft.firstName = QStringLiteral("Ada");
    draft.lastName = QStringLiteral("Yılmaz");
    draft.tc = QStringLiteral("10000000146");
    draft.gradeLevel = QStringLiteral("8. Sınıf");
    draft.address = QStringLiteral("İzmir");
    draft.registrationDate = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    draft.enrollments = {AttendanceWorld::plan(QStringLiteral("svc-math"))};
    const QString student = await(database.registerStudentFull(draft));

    // The shell is given the same user role, branch and rights as the session signed in on the
    // database, so the interface and the store agree on what is allowed.
    ShellWindow window(env.shell(shellUser(QStringLiteral("staff"), {kBranch}, rights), work), QSize(1200, 800));
    // As the application root does for its whole window.
    env.scope->provide(&window.window);
    AppShellTestAccess::selectAttendance(*window.shell, AttendanceScope{QStringLiteral("svc-math")});
    AttendanceWorkspace *workspace = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        workspace = window.shell->findChild<AttendanceWorkspace *>();
        return workspace && workspace->page() && workspace->page()->list()->count() > 0;
    }));
    // One student with one plan was registered, so the first row is the right one and its plan id
    // leads to the card.
    const QString plan = workspace->page()->rows().front().enrollment.id;
    AttendanceStudentCard *card = workspace->page()->cardFor(plan);
    ASSERT_NE(card, nullptr);
    auto *name = card->findChild<QPushButton *>(QStringLiteral("attendance-student-name"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->isVisible());
    QTest::mouseClick(name, Qt::LeftButton);
    StudentAttendanceHistoryDialog *history = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Searched for in the whole window, since the test has no navigator of its own to ask for
        // the top content.
        history = window.window.findChild<StudentAttendanceHistoryDialog *>();
        return history && history->tab() && history->tab()->shown() == StudentAttendanceTab::Shown::Content;
    }));
    EXPECT_EQ(history->titleText(), QStringLiteral("Ada Yılmaz — Devam Geçmişi"));
    ASSERT_EQ(history->tab()->plansInScope().size(), 1u);
    EXPECT_EQ(history->tab()->plansInScope().front().studentId, student);
    EXPECT_FALSE(history->tab()->isReadOnly());
    drainEvents();
    saveShot(window.window, QStringLiteral("history_from_shell"));
    // Closed as a user would, so the caller waiting on it is done before the shell goes.
    QPointer<StudentAttendanceHistoryDialog> open = history;
    QTest::keyClick(history, Qt::Key_Escape);
    // Either deletion or hiding counts as closed; the pointer turns null by itself in the first
    // case.
    ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }));
    drainEvents();
}

} // namespace
