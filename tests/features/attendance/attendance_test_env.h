/*
 * Builds the state that attendance tests start from and gives them short calls to fill it and open
 * screens in it. The constructor signs a staff user in, selects the central branch and shows a
 * window without a workspace; openWorkspace or openPage then puts one into the host. The database
 * helpers wait for their work, so a test can use the results on the next line. A course selection
 * comes back through the callback in openWorkspace, which records it and applies it.
 */
#pragma once

// A signed-in world for the attendance screens: a real database file, a provider
// scope over it on a fake clock, and a window with the in-window navigator.

#include "core/database/app_database.h"
#include "core/database/schema/outbox_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/navigator.h"
#include "features/attendance/attendance_page.h"
#include "features/attendance/attendance_workspace.h"

#include "features/shell/shell_test_env.h"
#include "support/database_fixture.h"
#include "support/test_util.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QVBoxLayout>

#include <memory>

namespace kav::test::attendance {

inline const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

// A local wall-clock time as the instant a clock reports.
inline QDateTime localInstant(QDate date, QTime time)
{
    // Qt::LocalTime makes 10:00 mean ten o'clock on the machine that runs the test, so the
    // expected calendar day is the same whatever its time zone.
    return QDateTime(date, time, Qt::LocalTime).toUTC();
}

class AttendanceWorld {
public:
    explicit AttendanceWorld(QDateTime now = localInstant(QDate(2026, 3, 10), QTime(10, 0)))
        : clock(now)
    {
        applyShellTheme();
        const QString path = folder.path();
        ProviderScope::Overrides o;
        // The path is captured by value, so the factory does not refer to a local of this
        // constructor if the scope calls it later.
        o.database = [path] {
            return std::make_unique<AppDatabase>(std::function<QString()>([path] { return path; }));
        };
        o.clock = &clock;
        // A loopback address keeps requests built on it on this machine.
        o.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/");
        scope = std::make_unique<ProviderScope>(o);
        // Signing in goes through db(), which asks the scope for the database, so the scope has to
        // exist first. The user is given the same branch that is selected next and that
        // registerStudent writes to.
        signInUser(db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch},
                   {QStringLiteral("student_create"), QStringLiteral("student_edit")});
        scope->selectedBranchIdProvider().setValue(kBranch);
        window.resize(1100, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        host = new QWidget;
        hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(host);
        layout->addWidget(navigator);
        scope->provide(&window);
        window.show();
        drainEvents();
    }

    AppDatabase &db() { return scope->databaseProvider(); }

    void addService(const QString &id, const QString &name, bool deleted = false)
    {
        // The time is read before the job is handed over and copied into it with the other values.
        // It matters just for a deleted service.
        const QDateTime at = clock.now();
        onWorker(db(), [id, name, deleted, at](db::Connection &c) {
            auto row = db::ServicesCompanion::insert(id, name);
            if (deleted)
                row.deletedAt = std::optional<QDateTime>(at);
            db::ServicesTable().insert(c, row);
        });
    }

    // A plan of `months` months of 8 lesson days (3 hours a day by the default rules).
    static EnrollmentDraft plan(std::optional<QString> serviceId, int months = 1, qint64 priceCents = 240000)
    {
        EnrollmentDraft draft;
        draft.months = months;
        // One entry per month keeps monthlyDays as long as months: 3 months give 8, 8, 8. The
        // price covers the whole plan and does not grow with months.
        for (int i = 0; i < months; ++i)
            draft.monthlyDays.append(8);
        draft.totalPriceCents = priceCents;
        draft.serviceId = std::move(serviceId);
        // Noon UTC falls on the same calendar day in time zones less than twelve hours ahead or
        // behind, so the start date does not shift with the machine.
        draft.startDate = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
        return draft;
    }

    QString registerStudent(const QString &first, const QString &last, QList<EnrollmentDraft> plans, const QString &tc,
                            const QString &grade = QStringLiteral("8. Sınıf"))
    {
        StudentRegistrationDraft draft;
        draft.branchId = kBranch;
        draft.firstName = first;
        draft.lastName = last;
        draft.tc = tc;
        draft.gradeLevel = grade;
        draft.address = QStringLiteral("İzmir");
        draft.registrationDate = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
        draft.enrollments = std::move(plans);
        return await(db().registerStudentFull(draft));
    }

    // The student's plans.
    std::vector<db::Enrollment> plansOf(const QString &studentId)
    {
        // No order is asked for, so taking front() of the result is clear just for a student with
        // a single plan.
        return onWorker(db(), [studentId](db::Connection &c) {
            return db::EnrollmentsTable().select(c, QStringLiteral("WHERE student_id = ?"), {studentId});
        });
    }

    // Event types queued for attendance, in order.
    QStringList attendanceEvents()
    {
        const auto rows = onWorker(db(), [](db::Connection &c) {
            return db::OutboxEventsTable().select(
                c, QStringLiteral("WHERE aggregate_type = 'attendance' ORDER BY rowid"), {});
        });
        QStringList types;
        for (const auto &row : rows)
            types << row.eventType;
        return types;
    }

    AttendanceWorkspace *openWorkspace(std::optional<AttendanceScope> selected = std::nullopt)
    {
        // The callback plays the owner's part: it notes the selection and passes it back with
        // setScope. It reads the workspace member when it runs, so that member must point to the
        // live workspace. The starting scope is not recorded in selections.
        workspace = new AttendanceWorkspace(*scope, std::move(selected), [this](std::optional<AttendanceScope> s) {
            selections.push_back(s);
            workspace->setScope(s);
        });
        hostLayout->addWidget(workspace);
        drainEvents();
        return workspace;
    }

    // Opens the course's page and waits for its rows.
    AttendancePage *openPage(const AttendanceScope &selected)
    {
        openWorkspace(selected);
        // A course without rows does not meet this condition, so it ends in nullptr just like a
        // page that fails to open. Callers have to check the result.
        if (!waitUntil([&] { return workspace->page() && workspace->page()->list()->count() > 0; }))
            return nullptr;
        return workspace->page();
    }

    // The order of these members matters, since they are destroyed in reverse: the window with its
    // widgets goes before the scope they use, the scope before the clock it points to, and the
    // folder with the database goes last.
    QTemporaryDir folder;
    FakeClock clock;
    std::unique_ptr<ProviderScope> scope;
    QWidget window;
    QWidget *host = nullptr;
    QVBoxLayout *hostLayout = nullptr;
    Navigator *navigator = nullptr;
    AttendanceWorkspace *workspace = nullptr;
    std::vector<std::optional<AttendanceScope>> selections;
};

} // namespace kav::test::attendance
