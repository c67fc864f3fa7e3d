/*
 * Gives the finance tests their common ground: seed functions that write students, plans and
 * payments on the database worker, and FinanceEnv, which ties a temporary folder, a fake clock, a
 * provider scope and a window with the page together. A test seeds and signs in first, then calls
 * open() and waits for settled(), because the page has no report until its load is done. The hooks
 * handed to the page write opened files and students into the env, where the test reads them.
 * Plans and payments meet through one id rule, "e-" followed by the student id.
 */
#pragma once

// A finance page over a real database file on a fixed clock, and the rows of a
// small branch written straight into its tables.

#include "core/database/app_database.h"
#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/navigator.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "features/finance/finance_page.h"

#include "features/shell/shell_test_env.h"
#include "support/database_fixture.h"
#include "support/test_util.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kav::test {

// The default branch of both seed structs and of signIn, so seeded rows and the user's rights meet
// in one branch unless a test names another.
inline const QString kFinanceBranch = QString::fromLatin1(db::kCentralBranchId);

// Built in the machine's local time zone, so 10 January is 10 January on the local calendar
// wherever the tests run.
inline QDateTime localTime(int year, int month, int day, int hour = 12, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// A left click in the widget's middle, then the events it sets off.
inline void tap(QWidget *widget)
{
    // ASSERT_TRUE leaves only this function: for a null widget the failure is recorded and the
    // calling test goes on without the click.
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    drainEvents(3);
}

// One row for seedStudents. The last two fields have defaults, so a list entry can stop after the
// names; archived is stored the other way round, as isActive = false.
struct SeedStudent {
    QString id;
    QString firstName;
    QString lastName;
    bool archived = false;
    QString branch = kFinanceBranch;
};

// One row for seedPayments. The amount is in kuruş, so 20000 is 200,00 lira. A nullopt receiver,
// note or receipt means no value at all, which is not the same as an empty string.
struct SeedPayment {
    QString id;
    QString studentId;
    qint64 cents;
    QString method;
    QDateTime paidAt;
    std::optional<QString> receiver;
    std::optional<QString> note;
    std::optional<QString> receipt;
    QString branch = kFinanceBranch;
};

// Each student with one active three-month plan "e-<student id>" of 9.000 lira.
inline void seedStudents(AppDatabase &database, const std::vector<SeedStudent> &students)
{
    // The list is captured by value, so the work on the database side does not lean on the
    // caller's vector.
    onWorker(database, [students](db::Connection &c) {
        const QDateTime created = localTime(2026, 6, 1);
        for (const SeedStudent &s : students) {
            auto row = db::StudentsCompanion::insert(s.id, s.branch, s.firstName, s.lastName, created, created);
            row.registrationDate = created;
            row.isActive = !s.archived;
            db::StudentsTable().insert(c, row);
            auto plan = db::EnrollmentsCompanion::insert(QStringLiteral("e-") + s.id, s.branch, s.id, 3);
            // What a student still owes in the tests is this amount less the payments on the plan:
            // for Zeynep 900000 - 40000 = 860000 kuruş.
            plan.totalPriceCents = 900000;
            plan.status = QStringLiteral("active");
            plan.startDate = std::optional<QDateTime>(localTime(2026, 9, 1));
            plan.totalHours = 72;
            plan.monthlyHours = 24;
            plan.createdAt = created;
            plan.updatedAt = created;
            db::EnrollmentsTable().insert(c, plan);
        }
    });
}

inline void seedPayments(AppDatabase &database, const std::vector<SeedPayment> &payments)
{
    onWorker(database, [payments](db::Connection &c) {
        // All rows go in under one transaction, and the commit comes only after the last insert.
        db::Transaction tx(c);
        for (const SeedPayment &p : payments) {
            auto row = db::PaymentsCompanion::insert(p.id, p.studentId, p.branch, p.cents, p.method, p.paidAt.toUTC());
            // Rebuilds the plan id by the rule of seedStudents, so the student has to be seeded
            // there for the payment to name an existing plan.
            row.enrollmentId = std::optional<QString>(QStringLiteral("e-") + p.studentId);
            row.receiverName = p.receiver;
            row.note = p.note;
            row.receiptNo = p.receipt;
            row.createdAt = p.paidAt;
            row.updatedAt = p.paidAt;
            db::PaymentsTable().insert(c, row);
        }
        tx.commit();
    });
}

// The result is set even for "", as an empty string; pass std::nullopt where a payment is to have
// no value.
inline std::optional<QString> text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Ayşe, Işık and Zeynep are live, Can is archived. Today is Sunday 10 January 2027.
inline void seedFinanceBranch(AppDatabase &database)
{
    seedStudents(database, {{QStringLiteral("s1"), QStringLiteral("Ayşe"), QStringLiteral("Yılmaz")},
                            {QStringLiteral("s2"), QStringLiteral("Işık"), QStringLiteral("Öztürk")},
                            {QStringLiteral("s3"), QStringLiteral("Can"), QStringLiteral("Er"), true},
                            {QStringLiteral("s4"), QStringLiteral("Zeynep"), QStringLiteral("Çelik")}});
    // The dates lie around the clock: today, yesterday, two in December, two in summer before the
    // plans start on 1 September, and one in February that is still to come. The padded "  Mert
    // Kaya " is the same receiver as "Mert Kaya" only once names are trimmed.
    seedPayments(database, {{QStringLiteral("p-jan10"), QStringLiteral("s1"), 20000, QStringLiteral("cash"),
                             localTime(2027, 1, 10, 9), text("Mert Kaya"), text("Ocak taksidi"), text("M-1")},
                            {QStringLiteral("p-jan09"), QStringLiteral("s2"), 30000, QStringLiteral("card"),
                             localTime(2027, 1, 9, 11), text("  Mert Kaya "), std::nullopt, text("M-2")},
                            {QStringLiteral("p-dec30"), QStringLiteral("s4"), 40000, QStringLiteral("eft_havale"),
                             localTime(2026, 12, 30, 10), std::nullopt, std::nullopt, std::nullopt},
                            {QStringLiteral("p-dec05"), QStringLiteral("s3"), 15000, QStringLiteral("cash"),
                             localTime(2026, 12, 5, 10), text("Ali Veli"), std::nullopt, std::nullopt},
                            {QStringLiteral("p-aug05"), QStringLiteral("s1"), 10000, QStringLiteral("cash"),
                             localTime(2026, 8, 5, 10), text("Ali Veli"), std::nullopt, std::nullopt},
                            {QStringLiteral("p-jul15"), QStringLiteral("s2"), 7000, QStringLiteral("card"),
                             localTime(2026, 7, 15, 10), std::nullopt, std::nullopt, std::nullopt},
                            {QStringLiteral("p-feb15"), QStringLiteral("s2"), 12000, QStringLiteral("card"),
                             localTime(2027, 2, 15, 10), text("Zeynep Ak"), std::nullopt, std::nullopt}});
}

// A scope over a database file on a clock standing at Sunday 10 January 2027, 14:00.
class FinanceEnv {
public:
    FinanceEnv()
        : clock(localTime(2027, 1, 10, 14, 0))
    {
        applyShellTheme();
        ProviderScope::Overrides o;
        const QString folder = dir.filePath(QStringLiteral("data"));
        QDir().mkpath(folder);
        // The scope makes its database through this function. The folder is captured by value
        // because the constructor's local is gone when the scope outlives it.
        o.database = [folder] {
            return std::make_unique<AppDatabase>(std::function<QString()>([folder] { return folder; }));
        };
        o.clock = &clock;
        o.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/");
        scope = std::make_unique<ProviderScope>(o);
        exportFolder = dir.filePath(QStringLiteral("downloads"));
        QDir().mkpath(exportFolder);
    }

    ~FinanceEnv()
    {
        // The window goes first, since its page was built on the scope and its hooks use members
        // of this env. Left to the implicit order, exportFolder and the opened lists would be
        // destroyed before the window, as they are declared after it.
        window.reset();
        scope.reset();
    }

    AppDatabase &database() { return scope->databaseProvider(); }

    // The signed-in user may see the finance data of the given branches.
    void signIn(const QStringList &permissions, const QStringList &branches = {kFinanceBranch})
    {
        // The user id is the same on each call, so a second call changes the rights of the user
        // already signed in; tests use this to take student_edit away under an open form.
        signInUser(database(), QStringLiteral("u-finance"), QStringLiteral("admin"), branches, permissions);
    }

    // The page as the shell shows it: the first route of a navigator in a window.
    FinancePage &open(QSize size = {1280, 900})
    {
        FinancePage::Hooks hooks;
        hooks.exportFolder = [this] { return exportFolder; };
        hooks.openFile = [this](const QString &path) { opened << path; };
        // Copied at this point, just as withStudentPage is read at this point, so both must be set
        // before open(). The export folder is looked up only when its hook runs.
        hooks.buildReport = buildReport;
        if (withStudentPage)
            hooks.studentDetailPage = [this](const QString &id) {
                openedStudents << id;
                auto *page = new QWidget;
                page->setObjectName(QStringLiteral("student-detail-") + id);
                return page;
            };
        window = std::make_unique<QWidget>();
        // page and navigator are plain pointers into the widget tree, and the window owns the
        // navigator through the layout. A second open() deletes the earlier window, so pointers
        // kept from it are stale.
        page = new FinancePage(*scope, hooks);
        navigator = new Navigator(page);
        auto *layout = new QVBoxLayout(window.get());
        // Without margins the navigator fills the window, so the widths a test asks for are not
        // reduced by a border.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        window->resize(size);
        window->show();
        drainEvents();
        return *page;
    }

    // Waits until the page shows its content with a report.
    bool settled()
    {
        // A null page, before open(), counts as not settled; the result is false when the wait
        // runs out.
        return waitUntil([this] { return page && page->report() && page->overview(); });
    }

    QString snackText() const
    {
        // A missing host also reads as empty text, so a test can poll this until a message
        // appears.
        SnackBarHost *host = SnackBarHost::of(page);
        return host ? host->text() : QString();
    }

    // The folder and the clock are declared before the scope, which works on both: the database
    // file lies under the folder and the scope keeps a pointer to the clock. Members are destroyed
    // in reverse order, so both outlast it.
    QTemporaryDir dir;
    FakeClock clock;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
    FinancePage *page = nullptr;
    QString exportFolder;
    QStringList opened;
    QStringList openedStudents;
    bool withStudentPage = false;
    // Replaces the page's report build when set.
    decltype(FinancePage::Hooks::buildReport) buildReport;
};

} // namespace kav::test
