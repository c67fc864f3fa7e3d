/*
 * Checks the attendance section from picker to course page against a real database: which courses
 * are offered, how one is opened and left, where the focus goes, and which marks and payments a
 * page reads and lets go. Most tests start from CoursesWorld, whose plans on math, on chess and
 * without a service give the row counts they expect. Changes travel from a database write through
 * the providers to the widgets, so the tests poll with waitUntil or drain events before they look.
 */
#include "core/widgets/navigator.h"
#include "features/attendance/attendance_card_list.h"
#include "features/attendance/attendance_providers.h"
#include "features/attendance/attendance_student_card.h"
#include "features/attendance/attendance_widgets.h"
#include "features/attendance/course_picker.h"
#include "features/shell/app_shell_factory.h"
#include "features/shell/sidebar.h"
#include "features/shell/sidebar_parts.h"

#include "attendance_test_env.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStackedLayout>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::attendance;

namespace {

void softDelete(AppDatabase &database, const QString &table, const QString &id)
{
    onWorker(database, [table, id](db::Connection &c) {
        // The table name is put into the text because SQL cannot bind identifiers, while the id is
        // bound as a value. The row itself stays, so plans that point at it keep their service id.
        c.execute(QStringLiteral("UPDATE %1 SET deleted_at = 1767225600 WHERE id = ?").arg(table), {id});
        c.markChanged(table);
    });
}

// Live math with two students, an unassigned plan, chess deleted with one student,
// and a deleted service without students.
struct CoursesWorld : AttendanceWorld {
    CoursesWorld()
    {
        addService(QStringLiteral("math"), QStringLiteral("Matematik"));
        addService(QStringLiteral("chess"), QStringLiteral("Satranç"));
        addService(QStringLiteral("empty"), QStringLiteral("Resim"), true);
        addService(QStringLiteral("physics"), QStringLiteral("Fizik"));
        ali = registerStudent(QStringLiteral("Ali"), QStringLiteral("Kaya"), {plan(QStringLiteral("math"))},
                              QStringLiteral("10000000146"));
        // Berk counts twice: as the second row of math and as the sole row of the unassigned
        // course. With Ali's and Cem's plans that makes 4 plans in all.
        registerStudent(QStringLiteral("Berk"), QStringLiteral("Ay"),
                        {plan(QStringLiteral("math")), plan(std::nullopt)}, QStringLiteral("10000000212"),
                        QStringLiteral("7. Sınıf"));
        cem = registerStudent(QStringLiteral("Cem"), QStringLiteral("Su"), {plan(QStringLiteral("chess"))},
                              QStringLiteral("10000000378"));
        // Done after Cem is registered, so his plan was made while the service was still live.
        // This gives chess a student, unlike the service that was added as deleted above.
        softDelete(db(), QStringLiteral("services"), QStringLiteral("chess"));
    }
    QString ali;
    QString cem;
};

QStringList destinationKeys(const std::vector<AttendanceDestination> &list)
{
    QStringList keys;
    // An archived course gets a trailing star, so one comparison covers order, scope and state:
    // chess comes out as service:chess* and math as service:math.
    for (const auto &d : list)
        keys << d.scope.key() + (d.archived ? QStringLiteral("*") : QString());
    return keys;
}

} // namespace

TEST(AttendanceWorkspaceTest, ArchivedCourseIsViewOnlyAndTheSidebarListsTheSameCourses)
{
    CoursesWorld world;
    AttendanceWorkspace *workspace = world.openWorkspace();
    ASSERT_TRUE(waitUntil([&] { return workspace->picker() != nullptr; }));
    const auto &value = AttendanceProviders::of(*world.scope).attendanceDestinationsProvider();
    ASSERT_TRUE(value.value().has_value());
    // Physics stands before math although it was added later, which fits the names Fizik and
    // Matematik. It is listed without having a student, whereas the deleted service without
    // students is missing, and the archived course comes last.
    EXPECT_EQ(destinationKeys(*value.value()),
              (QStringList{"service:physics", "service:math", "unassigned", "service:chess*"}));

    CoursePicker *picker = workspace->picker();
    ASSERT_NE(picker->findChild<QLabel *>(QStringLiteral("attendance-archived-heading")), nullptr);
    auto *archivedGrid = picker->findChild<CourseGrid *>(QStringLiteral("attendance-archived-grid"));
    ASSERT_NE(archivedGrid, nullptr);
    ASSERT_EQ(archivedGrid->cards().size(), 1u);
    EXPECT_EQ(archivedGrid->cards()[0]->objectName(), QStringLiteral("attendance-course-service:chess"));
    EXPECT_EQ(picker->findChild<QWidget *>(QStringLiteral("attendance-no-courses")), nullptr);
    EXPECT_EQ(picker->findChild<QWidget *>(QStringLiteral("attendance-course-service:empty")), nullptr);

    // The archived course opens read-only.
    QTest::mouseClick(archivedGrid->cards()[0], Qt::LeftButton);
    // The click runs the callback from openWorkspace, so the choice is already recorded and handed
    // to setScope before the page is awaited.
    ASSERT_EQ(world.selections.size(), 1u);
    EXPECT_EQ(world.selections[0], std::optional<AttendanceScope>(AttendanceScope{QStringLiteral("chess")}));
    ASSERT_TRUE(waitUntil([&] { return workspace->page() && workspace->page()->list()->count() == 1; }));
    AttendancePage *page = workspace->page();
    EXPECT_EQ(page->objectName(), QStringLiteral("attendance-page-") + kBranch + QStringLiteral("-service:chess"));
    EXPECT_TRUE(page->archived());
    EXPECT_EQ(page->status(), attendanceStatus::all);
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("page-title"))->text(), QStringLiteral("Satranç Yoklaması"));
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("attendance-archived-note"))->isVisible());
    // Cards are looked up by plan id, not by student id. Cem has one plan, so the first is the
    // right one.
    AttendanceStudentCard *card = page->cardFor(world.plansOf(world.cem).front().id);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("attendance-archived-chip"))->isVisible());
    EXPECT_FALSE(card->mainButton()->isVisible());
    EXPECT_FALSE(card->menuButton()->isVisible());
    // Nothing is written from an archived page, whatever asks.
    Q_EMIT card->markRequested(3);
    // The buttons are hidden, so the signal was emitted directly to reach whatever is connected to
    // it. Running the events gives a write started that way a chance to show up in the outbox.
    drainEvents();
    EXPECT_TRUE(world.attendanceEvents().isEmpty());

    // The shell's menu is fed from the same destinations.
    FakeWork work;
    SignedInArguments arguments;
    arguments.user = shellUser(QStringLiteral("staff"), {kBranch}, {});
    arguments.scope = world.scope.get();
    arguments.onLogout = []() -> QCoro::Task<> { co_return; };
    // The shell stands on the stack after world and work, so it is destroyed before the scope it
    // points to.
    AppShell shell(std::move(arguments), work.wire());
    feedAttendanceMenu(shell, *world.scope);
    shell.resize(1200, 760);
    shell.show();
    drainEvents();
    AppShellTestAccess::select(shell, AppSection::attendance);
    drainEvents();
    QStringList menu;
    for (SidebarTile *entry : shell.sidebar()->attendanceMenu()->entries())
        menu << entry->objectName();
    // The same courses in the same order as the destinations above; the entry names carry nothing
    // that sets an archived course apart.
    EXPECT_EQ(menu, (QStringList{"attendance-menu-service:physics", "attendance-menu-service:math",
                                 "attendance-menu-unassigned", "attendance-menu-service:chess"}));
    // Choosing a course in the menu opens its page in the shell.
    shell.findChild<SidebarTile *>(QStringLiteral("attendance-menu-service:math"))->click();
    drainEvents();
    auto *shellWorkspace = qobject_cast<AttendanceWorkspace *>(shell.page());
    ASSERT_NE(shellWorkspace, nullptr);
    // The two rows are Ali's plan and Berk's math plan. Berk's plan without a service belongs to
    // the unassigned course.
    ASSERT_TRUE(waitUntil([&] { return shellWorkspace->page() && shellWorkspace->page()->list()->count() == 2; }));
    EXPECT_EQ(shellWorkspace->page()->findChild<QLabel *>(QStringLiteral("page-title"))->text(),
              QStringLiteral("Matematik Yoklaması"));
    // Back to the picker through the page's own button.
    QTest::mouseClick(shellWorkspace->page()->findChild<QPushButton *>(QStringLiteral("attendance-back")),
                      Qt::LeftButton);
    // The scope must be cleared as soon as the click returns, while the picker is looked for after
    // the events have run.
    EXPECT_EQ(shell.attendanceScope(), std::nullopt);
    drainEvents();
    EXPECT_NE(shellWorkspace->picker(), nullptr);
}

TEST(AttendanceWorkspaceTest, ACourseOpenedByKeyTakesTheFocusToItsPage)
{
    CoursesWorld world;
    world.window.activateWindow();
    // QApplication::focusWidget() can be null while no window of the application is active, so the
    // test goes on once activation is confirmed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&world.window));
    AttendanceWorkspace *workspace = world.openWorkspace();
    ASSERT_TRUE(waitUntil([&] { return workspace->picker() != nullptr; }));
    QWidget *card = Navigator::firstTabStopWithin(workspace->current());
    ASSERT_NE(card, nullptr);
    card->setFocus(Qt::TabFocusReason);
    QTest::keyClick(card, Qt::Key_Return);
    ASSERT_EQ(world.selections.size(), 1u);
    // The first tab stop decides which course opens, so the test asks for a chosen course without
    // naming it.
    ASSERT_TRUE(world.selections.front().has_value());
    ASSERT_TRUE(waitUntil([&] { return workspace->page() && workspace->page()->list()->isVisible(); }));
    drainEvents();
    // Not the sidebar, where the window's chain would have put it: the page's first control.
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // Compared as a standard string so that a failure prints readable text; the class name helps
    // when the focused widget has no object name.
    EXPECT_EQ(focus->objectName().toStdString(), "attendance-back") << focus->metaObject()->className();
}

TEST(AttendanceWorkspaceTest, AVanishedDestinationOffersTheWayBack)
{
    CoursesWorld world;
    AttendanceWorkspace *workspace = world.openWorkspace(AttendanceScope::unassigned());
    // The one row is Berk's second plan, so giving that plan a service empties the course.
    ASSERT_TRUE(waitUntil([&] { return workspace->page() && workspace->page()->list()->count() == 1; }));
    // The last plan without a service gets one: the page gives way.
    onWorker(world.db(), [](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE enrollments SET service_id = 'physics' WHERE service_id IS NULL"), {});
        c.markChanged(QStringLiteral("enrollments"));
    });
    ASSERT_TRUE(waitUntil([&] { return workspace->current()->objectName() == "attendance-destination-missing"; }));
    auto *back = workspace->findChild<QPushButton *>(QStringLiteral("attendance-missing-back"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    // The starting scope was given to openWorkspace directly and is not recorded, so the entry at
    // the back comes from the button.
    ASSERT_EQ(world.selections.back(), std::nullopt);
    drainEvents();
    EXPECT_NE(workspace->picker(), nullptr);
}

// What a row shows that marks and payments decide, one text per row in the list's order.
QStringList rowFigures(const std::vector<AttendanceListRow> &rows)
{
    QStringList out;
    for (const AttendanceListRow &row : rows) {
        QStringList months;
        for (int hours : row.monthHours.value_or(QList<int>()))
            months << QString::number(hours);
        // A missing number becomes -1 and a missing day mark a dash, so both stay apart from a
        // real 0, such as a mark of 0 hours. Months are joined with slashes, 3 and 0 hours giving
        // 3/0. The paid figure is in cents.
        out << QStringLiteral("%1 %2h %3 kr %4 lessons %5 marks day %6 months %7")
                   .arg(row.enrollment.id)
                   .arg(row.attendedHours.value_or(-1))
                   .arg(row.paidCents.value_or(-1))
                   .arg(row.attendedLessons)
                   .arg(row.markCount)
                   .arg(row.dayMark ? QString::number(row.dayMark->hours) : QStringLiteral("-"))
                   .arg(months.join(QLatin1Char('/')));
    }
    return out;
}

// A course's page reads the marks and payments of its own plans only, not the branch's
// whole lists, and shows the rows the whole lists give; a course left lets its marks go.
TEST(AttendanceWorkspaceTest, ACoursePageReadsOnlyItsOwnPlansAndShowsTheBranchsRows)
{
    CoursesWorld world;
    // A mark and a payment on every plan, today and on an earlier day.
    const QDateTime today(QDate(2026, 3, 10), QTime(12, 0));
    int hours = 0;
    for (const auto &plan : onWorker(world.db(), [](db::Connection &c) {
             return db::EnrollmentsTable().select(c, QStringLiteral("ORDER BY id"), {});
         })) {
        // The counter runs on across the plans: the first gets marks of 1 and 2 hours, the second
        // 3 and 0, and then the pattern repeats. Neighbouring plans differ that way, and a mark of
        // 0 hours is covered too.
        for (const QDateTime &day : {today, today.addDays(-3)})
            await(world.db().markAttendance(MarkAttendanceInput{day, plan.id, ++hours % 4, plan.studentId}));
        AddPaymentInput pay;
        // The counter has gone up by 2 per plan, so the payments are 10002, 10004, 10006 and 10008
        // cents. A payment put on the wrong row shows up in the comparison.
        pay.amountCents = 10000 + hours;
        pay.enrollmentId = plan.id;
        pay.method = QStringLiteral("cash");
        pay.paidAt = today;
        pay.studentId = plan.studentId;
        await(world.db().addPayment(pay));
    }

    // The branch's whole lists, as the rows were once made from.
    QObject holder;
    auto *allMarks = world.db().watchAllAttendance(world.scope->selectedBranchIdProvider().value(), &holder);
    allMarks->start();
    auto &providers = AttendanceProviders::of(*world.scope);
    // Makes a course's rows from the branch-wide lists. Date and status are taken from the page
    // itself, so a difference from page.rows() cannot come from another day or filter.
    const auto wholeRows = [&](const AttendancePage &page, const AttendanceScope &course) {
        AttendanceRowsInput input;
        // The lists are read at the moment of the call, so this must run after the wait in the
        // loop below has seen them arrive.
        input.attendance = allMarks->value();
        input.date = page.date();
        input.enrollments = world.scope->allEnrollmentsProvider().value();
        input.payments = world.scope->allPaymentsProvider().value();
        input.services = providers.attendanceServicesProvider().value();
        input.overviews = world.scope->studentOverviewsProvider().value();
        for (const db::Service &service : input.services)
            input.knownServiceIds.insert(service.id);
        // These three fields describe one choice: math gives true, its id and false, while the
        // unassigned course gives false, an empty id and true.
        input.hasService = bool(course.serviceId);
        input.serviceId = course.serviceId.value_or(QString());
        input.unassigned = !course.serviceId;
        input.status = page.status();
        return attendanceRows(input);
    };

    AttendanceWorkspace *workspace = world.openWorkspace();
    // The numbers are the rows expected per course. 2 + 1 + 1 accounts for the 4 plans, so no plan
    // is left out of the comparison.
    std::vector<std::pair<AttendanceScope, std::size_t>> courses = {{AttendanceScope{QStringLiteral("math")}, 2},
                                                                    {AttendanceScope::unassigned(), 1},
                                                                    {AttendanceScope{QStringLiteral("chess")}, 1}};
    // The marks provider of the course shown in the round before; null in the first round, when no
    // course has been left yet.
    StreamProviderBase *left = nullptr;
    for (const auto &[course, count] : courses) {
        SCOPED_TRACE(course.key().toStdString());
        // Moves the same workspace straight from one course to the next, so the page before has to
        // give way. The selection callback is not involved.
        workspace->setScope(course);
        // The branch-wide lists are awaited along with the page, because comparing before they
        // arrive would set the page's rows against incomplete ones.
        ASSERT_TRUE(waitUntil([&] {
            return workspace->page() && workspace->page()->list()->count() > 0 && allMarks->hasValue() &&
                   world.scope->allPaymentsProvider().hasData() && world.scope->studentOverviewsProvider().hasData();
        }));
        AttendancePage *page = workspace->page();
        ASSERT_EQ(page->rows().size(), count);
        EXPECT_EQ(rowFigures(page->rows()), rowFigures(wholeRows(*page, course)));

        // Only the course's plans' marks and payments were read.
        QSet<QString> plans;
        for (const AttendanceListRow &row : page->rows())
            plans.insert(row.enrollment.id);
        auto &marks = world.scope->courseAttendanceProvider(course.serviceId);
        auto &payments = world.scope->coursePaymentsProvider(course.serviceId);
        ASSERT_TRUE(marks.hasData() && payments.hasData());
        // Two marks and one payment were written per plan, so math with its 2 plans must hold 4
        // marks and 2 payments, out of 8 and 4 in the branch. The loops check that they belong to
        // the right plans.
        EXPECT_EQ(marks.value()->size(), 2 * plans.size());
        for (const auto &mark : *marks.value())
            EXPECT_TRUE(plans.contains(mark.enrollmentId.value_or(QString())));
        EXPECT_EQ(payments.value()->size(), plans.size());
        for (const auto &payment : *payments.value())
            EXPECT_TRUE(plans.contains(payment.enrollmentId.value_or(QString())));

        // The course left before lets its marks go once its page is gone.
        if (left)
            ASSERT_TRUE(waitUntil([&] {
                // Qt carries out deleteLater() when control returns to an event loop, which
                // polling inside a test need not do, so the deferred deletions are sent by hand.
                // Without this the old page could live on and keep its marks in use.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return left->isReleased();
            }));
        // Looked at in the next round, once another course has taken this one's place. The last
        // course in the list is not checked for release.
        left = &marks;
    }
}

// Assistive tools see a course's card as a button whose press opens the course.
TEST(AttendanceWorkspaceTest, ACourseCardIsAButtonToolsPress)
{
    std::optional<AttendanceScope> chosen;
    // The card stands alone, without a world or a workspace. Its callback writes into chosen,
    // which is declared first and so outlives the card.
    CourseCard card(AttendanceDestination{AttendanceScope{QStringLiteral("sv-1")}, QStringLiteral("Matematik"), 3},
                    [&](std::optional<AttendanceScope> scope) { chosen = scope; });
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Matematik Yoklaması, Yoklamayı Aç"));
    ASSERT_NE(iface->actionInterface(), nullptr);
    // The result is checked right after the press with no events run in between, so the action has
    // to reach the callback synchronously.
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->key(), QStringLiteral("service:sv-1"));
}

// The section opened again on a course shows the rows its last visit left at once, while
// the course's marks, let go with the section, are read anew; the rows made from them
// then replace the kept ones.
TEST(AttendanceWorkspaceTest, ACourseOpenedAgainShowsItsLastRowsUntilTheNewOnesAreMade)
{
    CoursesWorld world;
    AttendancePage *page = world.openPage(AttendanceScope{QStringLiteral("math")});
    ASSERT_NE(page, nullptr);
    const std::size_t rowCount = page->rows().size();
    ASSERT_EQ(rowCount, 2u);
    auto &marks = world.scope->courseAttendanceProvider(QStringLiteral("math"));
    // A weak pointer tells when the list itself is freed. Holding a shared pointer here would keep
    // the list alive, and the wait for expired() below could not succeed.
    const std::weak_ptr<const std::vector<db::AttendanceData>> read = marks.value();
    // Deleted at once, not with deleteLater(), so the section is gone before the wait starts. The
    // member is then cleared because it would otherwise point to a deleted widget.
    delete world.workspace;
    world.workspace = nullptr;
    ASSERT_TRUE(waitUntil([&] { return marks.isReleased(); }));
    // The course's marks are not kept for the next visit.
    ASSERT_TRUE(waitUntil([&] { return read.expired(); }));

    // The plan id is looked up before the worker is blocked below, because plansOf needs that
    // worker to answer.
    const QString plan = world.plansOf(world.ali).front().id;
    MarkAttendanceInput mark;
    mark.date = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
    mark.enrollmentId = plan;
    mark.hours = 3;
    mark.studentId = world.ali;
    // Written while no page is open, so the rows kept from the last visit cannot include it. That
    // is how old and new rows are told apart.
    await(world.db().markAttendance(mark));

    // The database's worker waits until the kept rows were looked at (and is let go
    // whatever happens).
    auto gate = std::make_shared<QSemaphore>();
    // A failed ASSERT returns early, and the guard lets the worker go in that case too. On the
    // normal path the semaphore is released twice, which does no harm as a single acquire waits on
    // it. The captured shared pointer keeps it alive for the job as well as the test.
    const auto letGo = qScopeGuard([gate] { gate->release(); });
    // The semaphore starts at 0, so this job holds the worker until release(). Up to that point
    // the test must not wait for a database result, or it would be waiting on itself.
    auto held = world.db().executor().run([gate](db::Connection &) { gate->acquire(); });
    world.openWorkspace(AttendanceScope{QStringLiteral("math")});
    // Read without waitUntil: the page has to be there as soon as the workspace is opened, even
    // with the database held.
    page = world.workspace->page();
    ASSERT_NE(page, nullptr);
    drainEvents();
    // Marks that are still loading show that the rows checked next do not come from a new read.
    EXPECT_TRUE(marks.isLoading());
    ASSERT_EQ(page->rows().size(), rowCount);
    EXPECT_EQ(page->list()->count(), int(rowCount));
    EXPECT_EQ(page->rowsDate(), QDate(2026, 3, 10));
    EXPECT_TRUE(page->list()->isVisible());
    // Searches afresh at each call, since the page's rows are replaced later and an iterator kept
    // from before would be left dangling.
    const auto aliRow = [&] {
        const auto &rows = page->rows();
        return std::find_if(rows.begin(), rows.end(),
                            [&](const AttendanceListRow &row) { return row.enrollment.id == plan; });
    };
    ASSERT_NE(aliRow(), page->rows().end());
    // The kept row lacks the mark written in between, which shows that it is the old one.
    EXPECT_FALSE(aliRow()->dayMark);

    gate->release();
    await(std::move(held));
    // The end of the list is checked before the row is read, because the row might be absent at
    // one of the polls.
    ASSERT_TRUE(waitUntil([&] { return aliRow() != page->rows().end() && aliRow()->dayMark.has_value(); }));
    // The single mark of 3 hours is the whole total, since CoursesWorld writes no marks itself.
    EXPECT_EQ(aliRow()->attendedHours, 3);
    EXPECT_EQ(page->rows().size(), rowCount);
}
