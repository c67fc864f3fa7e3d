/*
 * Fills a database with students in different attendance and payment states, then renders the
 * attendance section at two sizes for the picker and two for a course page, saving each picture as
 * a PNG. The data is built once in an AttendanceWorld, while shellOver makes a fresh AppShell over
 * it for each shot. A shot without a scope waits for the picker, one with a scope for the course's
 * list.
 */
#include "features/attendance/attendance_card_list.h"
#include "features/attendance/attendance_student_card.h"
#include "features/shell/app_shell_factory.h"

#include "attendance_test_env.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::attendance;

namespace {

// One student with a math plan. daysAttended counts the marks written backwards from the world's
// day, and todayAbsent turns the first of them into a mark of 0 hours. A paidCents of 0 means that
// no payment is written.
struct Row {
    const char *first;
    const char *last;
    const char *tc;
    const char *grade;
    int daysAttended;
    qint64 paidCents;
    bool todayAbsent;
};

// The shell gets a plain pointer to the world's scope, so world must outlive the returned shell.
std::unique_ptr<AppShell> shellOver(AttendanceWorld &world, FakeWork &work)
{
    SignedInArguments arguments;
    arguments.user = shellUser(QStringLiteral("staff"), {kBranch}, {}, QStringLiteral("Mert Demir"));
    arguments.scope = world.scope.get();
    arguments.onLogout = []() -> QCoro::Task<> { co_return; };
    auto shell = std::make_unique<AppShell>(std::move(arguments), work.wire());
    feedAttendanceMenu(*shell, *world.scope);
    return shell;
}

} // namespace

TEST(AttendanceScreenshotTest, PickerAndDailyListLookFinishedWideAndNarrow)
{
    AttendanceWorld world(localInstant(QDate(2026, 3, 12), QTime(10, 0)));
    world.addService(QStringLiteral("math"), QStringLiteral("LGS Matematik"));
    world.addService(QStringLiteral("physics"), QStringLiteral("YKS Fizik"));
    world.addService(QStringLiteral("chess"), QStringLiteral("Satranç"));
    const Row rows[] = {
        {"Deniz", "Yıldız", "10000000146", "8. Sınıf", 2, 0, false},
        {"Ece", "Kara", "10000000212", "8. Sınıf", 8, 240000, false},
        {"Mert", "Aydın", "10000000378", "7. Sınıf", 5, 100000, true},
        {"Zeynep", "Çelik", "10000000434", "7. Sınıf", 0, 0, false},
    };
    for (const Row &r : rows) {
        const QString student = world.registerStudent(QString::fromUtf8(r.first), QString::fromUtf8(r.last),
                                                      {AttendanceWorld::plan(QStringLiteral("math"))},
                                                      QString::fromLatin1(r.tc), QString::fromUtf8(r.grade));
        const QString planId = world.plansOf(student).front().id;
        // Day 0 is the world's own day. Mert, with 5 days and todayAbsent, gets 0, 3, 3, 3 and 3
        // hours going back, 12 in total; Zeynep gets no mark because the loop does not run.
        for (int d = 0; d < r.daysAttended; ++d) {
            MarkAttendanceInput mark;
            mark.date = QDateTime(QDate(2026, 3, 12).addDays(-d), QTime(12, 0));
            mark.enrollmentId = planId;
            mark.hours = (r.todayAbsent && d == 0) ? 0 : 3;
            mark.studentId = student;
            await(world.db().markAttendance(mark));
        }
        if (r.paidCents) {
            AddPaymentInput payment;
            payment.studentId = student;
            payment.enrollmentId = planId;
            payment.amountCents = r.paidCents;
            payment.method = QStringLiteral("cash");
            payment.paidAt = QDateTime(QDate(2026, 3, 2), QTime(12, 0));
            await(world.db().addPayment(payment));
        }
    }
    world.registerStudent(QStringLiteral("Selin"), QStringLiteral("Öz"), {AttendanceWorld::plan(std::nullopt)},
                          QStringLiteral("10000000590"));
    const QString chess =
        world.registerStudent(QStringLiteral("Can"), QStringLiteral("Er"),
                              {AttendanceWorld::plan(QStringLiteral("chess"))}, QStringLiteral("10000000656"));
    Q_UNUSED(chess);
    onWorker(world.db(), [](db::Connection &c) {
        // Setting deleted_at leaves the row in place, so Can's plan still points at chess. The
        // statement is raw SQL, and markChanged names the table it touched.
        c.execute(QStringLiteral("UPDATE services SET deleted_at = 1767225600 WHERE id = 'chess'"), {});
        c.markChanged(QStringLiteral("services"));
    });

    FakeWork work;
    const struct {
        const char *name;
        QSize size;
        std::optional<AttendanceScope> scope;
    } shots[] = {
        {"attendance_picker_wide", QSize(1280, 800), std::nullopt},
        {"attendance_picker_narrow", QSize(560, 760), std::nullopt},
        {"attendance_page_wide", QSize(1280, 860), AttendanceScope{QStringLiteral("math")}},
        {"attendance_page_narrow", QSize(600, 900), AttendanceScope{QStringLiteral("math")}},
    };
    for (const auto &shot : shots) {
        SCOPED_TRACE(shot.name);
        auto content = shellOver(world, work);
        AppShellTestAccess::selectAttendance(*content, shot.scope);
        ShellWindow w(std::move(content), shot.size);
        auto *workspace = qobject_cast<AttendanceWorkspace *>(w.shell->page());
        ASSERT_NE(workspace, nullptr);
        // Four students hold a math plan but three rows are expected: Ece already has 8 marks of 3
        // hours on a plan of 8 lesson days. A change to the rows above can change this count.
        if (shot.scope)
            ASSERT_TRUE(waitUntil([&] { return workspace->page() && workspace->page()->list()->count() == 3; }));
        else
            ASSERT_TRUE(waitUntil([&] { return workspace->picker() != nullptr; }));
        // The list or picker exists by now but may still have layout or paint events waiting; they
        // are run before the grab so that they reach the picture.
        drainEvents(10);
        const QImage image = w.window.grab().toImage();
        ASSERT_TRUE(image.save(screenshotPath(QString::fromLatin1(shot.name) + QStringLiteral(".png"))));
        if (shot.scope) {
            // Only the cards in view exist.
            EXPECT_LE(workspace->page()->list()->cardCount(), 3);
        }
    }
}
