/*
 * Builds the fixture that tests construct to get a running app scope, a signed-in user and a
 * visible window. The PlanWorld constructor does this in a fixed order: scope first, since sign-in
 * writes through its database, then the window, which receives the scope before it is shown. Tests
 * then seed data with addService and registerStudent, which go through that same database.
 */
#pragma once

// A signed-in world for the plan screens: a real database file under a temporary
// folder, a provider scope over it, and a window with the in-window navigator.

#include "core/database/app_database.h"
#include "core/database/schema/reference_tables.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"

#include "core/education/domain_test_util.h"
#include "features/shell/shell_test_env.h"
#include "support/database_fixture.h"
#include "support/test_util.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVBoxLayout>

#include <memory>

namespace kav::test::students {

// Shared by the signed-in user and by registerStudent, so seeded students belong to a branch the
// user has.
inline const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

inline void applyTheme()
{
    applyShellTheme();
}

// Saves a grab of the widget as build/screenshots/<name>.png.
inline bool saveScreenshot(QWidget &widget, const QString &name)
{
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots"));
    QDir().mkpath(folder);
    return widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Noon keeps the calendar date the same in any local zone less than twelve hours ahead of UTC.
inline QDateTime utcNoon(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0), QTimeZone::utc());
}

class PlanWorld {
public:
    explicit PlanWorld(const QStringList &permissions = {QStringLiteral("student_create"),
                                                         QStringLiteral("student_edit")})
    {
        applyTheme();
        const QString path = folder.path();
        ProviderScope::Overrides o;
        // The path is captured by value in both lambdas, because they can run after the
        // constructor's local has gone.
        o.database = [path] {
            return std::make_unique<AppDatabase>(std::function<QString()>([path] { return path; }));
        };
        o.clock = &clock;
        // A loopback address, so requests to the API stay on this machine.
        o.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/");
        scope = std::make_unique<ProviderScope>(o);
        signInUser(db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch}, permissions);
        window.resize(900, 760);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(new QWidget);
        layout->addWidget(navigator);
        scope->provide(&window);
        window.show();
        drainEvents();
    }

    AppDatabase &db() { return scope->databaseProvider(); }

    QString addService(const QString &id, const QString &name, const std::optional<EducationPolicy> &policy = {})
    {
        onWorker(db(), [id, name, policy](db::Connection &c) {
            auto row = db::ServicesCompanion::insert(id, name);
            // Without a policy the column is left as insert() set it.
            if (policy)
                row.educationPolicy = std::optional<QString>(policy->encode());
            db::ServicesTable().insert(c, row);
        });
        return id;
    }

    // A student registered with the plans, as the student dialog would save it.
    QString registerStudent(QList<EnrollmentDraft> plans, const QString &tc = QStringLiteral("11111111111"))
    {
        // Repeated calls share one tc unless the caller passes another.
        StudentRegistrationDraft draft;
        draft.branchId = kBranch;
        draft.firstName = QStringLiteral("Can");
        draft.lastName = QStringLiteral("Arslan");
        draft.tc = tc;
        draft.gradeLevel = QStringLiteral("Mezun");
        draft.address = QStringLiteral("İzmir");
        draft.registrationDate = utcNoon(2025, 9, 1);
        draft.enrollments = std::move(plans);
        return await(db().registerStudentFull(draft));
    }

    // Members are destroyed in reverse order: the window goes first, taking the navigator it owns,
    // then the scope, then the clock it points to, and last the folder holding the database.
    QTemporaryDir folder;
    FakeClock clock;
    std::unique_ptr<ProviderScope> scope;
    QWidget window;
    Navigator *navigator = nullptr;
};

} // namespace kav::test::students
