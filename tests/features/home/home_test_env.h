/*
 * Builds the world a home page test runs in: rows written directly into the tables and a page
 * shown in a real window. The seeders each hand one block of work to the database's worker and
 * commit it as a single transaction, and seedHomeFixture runs them in order, the branch first,
 * then its students, then the payments and messages that name those students. HomeEnv ties a
 * temporary database, a fixed clock and the selected branch together in one provider scope. A test
 * constructs it, seeds through database(), calls open() and then waits in settled() before it
 * looks at the page.
 */
#pragma once

// The dashboard over a real database file on a fixed clock, and a small branch
// written straight into its tables.

#include "core/database/app_database.h"
#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/preference_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/navigator.h"
#include "features/home/home_page.h"

#include "features/shell/shell_test_env.h"
#include "support/database_fixture.h"
#include "support/test_util.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace kav::test {

// The seeded students, plans, attendance marks and payments carry this id, and HomeEnv selects the
// same one. Rows under another id would not belong to the selected branch.
inline const QString kHomeBranch = QStringLiteral("b-kadikoy");

// No time zone is given, so the result is in the local time of the machine. The default of noon
// keeps the same calendar date in UTC for offsets of less than twelve hours either way.
inline QDateTime homeTime(int year, int month, int day, int hour = 12, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// Today in the fixture: Sunday 10 January 2027, 14:00 local time.
inline QDateTime homeNow()
{
    // At this hour the fixture's payments of 00:30 and 09:00 are past and belong to today, while
    // the one at 23:30 on 9 January belongs to yesterday.
    return homeTime(2027, 1, 10, 14, 0);
}

// seedHomeFixture fills this by position, so a new field belongs at the end, with a default. The
// two amounts choose which plan seedHomeStudents writes; with both at 0 the student gets no plan.
struct HomeStudent {
    QString id;
    QString firstName;
    QString lastName;
    // Written as it stands, surrounding spaces included; without a value the column gets none.
    std::optional<QString> grade;
    // Also becomes the created and updated time of the student's plan and attendance mark.
    QDateTime registered;
    // The education status of the student only. The plan written beside it stays "active", even
    // for a "completed" student.
    QString status = QStringLiteral("continuing");
    // Above 0: an open-ended plan at this day price with one attended lesson day,
    // so that exactly this much is due.
    qint64 dueCents = 0;
    // A one-month plan of 3 hours at this price, not attended and not paid: with the
    // education completed, the whole price stays open while nothing is due.
    qint64 finishedOwedCents = 0;
};

// paidAt is given in local time; seedHomePayments converts it to UTC for the payment date.
struct HomePayment {
    QString id;
    QString studentId;
    qint64 cents;
    QDateTime paidAt;
    bool deposit = false;
};

// recipient is a role such as "mother" or "guardian", not a phone number; every seeded message
// gets the same number.
struct HomeMessage {
    QString id;
    QString studentId;
    QString recipient;
    QString text;
    QDateTime sentAt;
};

// The work captures its own copy of the list, so it does not lean on the caller's vector while it
// runs on the worker.
inline void seedHomeStudents(AppDatabase &database, const std::vector<HomeStudent> &students)
{
    onWorker(database, [students](db::Connection &c) {
        db::Transaction tx(c);
        for (const HomeStudent &s : students) {
            auto row =
                db::StudentsCompanion::insert(s.id, kHomeBranch, s.firstName, s.lastName, s.registered, s.registered);
            row.registrationDate = s.registered;
            row.gradeLevel = s.grade;
            row.educationStatus = s.status;
            db::StudentsTable().insert(c, row);
            // Decides between the two plans. A due of 80000 gives 0 months, 0 hours and a price of
            // 80000; a finished debt of 450000 gives 1 month, 3 hours and a price of 450000. When
            // both amounts are set, the due one wins.
            const bool openEnded = s.dueCents > 0;
            if (!openEnded && s.finishedOwedCents == 0)
                continue;
            // Derived from the student's id, "d1" giving plan "e-d1" and mark "a-d1", which stays
            // unique because a student gets at most one of each.
            const QString planId = QStringLiteral("e-") + s.id;
            auto plan = db::EnrollmentsCompanion::insert(planId, kHomeBranch, s.id, openEnded ? 0 : 1);
            plan.totalPriceCents = openEnded ? s.dueCents : s.finishedOwedCents;
            plan.status = QStringLiteral("active");
            plan.totalHours = openEnded ? 0 : 3;
            plan.monthlyHours = openEnded ? 0 : 3;
            plan.createdAt = s.registered;
            plan.updatedAt = s.registered;
            db::EnrollmentsTable().insert(c, plan);
            if (!openEnded)
                continue;
            // The lesson day is a plain date kept as midnight UTC, five days before homeNow().
            // Built with local midnight at UTC+3 it would fall on 4 January, 21:00 UTC.
            auto mark = db::AttendanceCompanion::insert(QStringLiteral("a-") + s.id, kHomeBranch, s.id,
                                                        QDateTime(QDate(2027, 1, 5), QTime(0, 0), Qt::UTC));
            // Ties the attended hours to the plan just written, so that they count against its
            // price.
            mark.enrollmentId = std::optional<QString>(planId);
            mark.hours = 3;
            mark.createdAt = s.registered;
            mark.updatedAt = s.registered;
            db::AttendanceTable().insert(c, mark);
        }
        // Reached only after the loop, so students, plans and marks are committed together.
        tx.commit();
    });
}

inline void seedHomePayments(AppDatabase &database, const std::vector<HomePayment> &payments)
{
    onWorker(database, [payments](db::Connection &c) {
        db::Transaction tx(c);
        for (const HomePayment &p : payments) {
            // At UTC+3 a payment at 00:30 on 10 January is stored as 21:30 on the 9th, so a query
            // that compares UTC dates instead of local days would miss it.
            auto row = db::PaymentsCompanion::insert(p.id, p.studentId, kHomeBranch, p.cents, QStringLiteral("cash"),
                                                     p.paidAt.toUTC());
            // The note text is the only thing that sets a deposit apart here; the amount and the
            // method "cash" are written as for other payments.
            if (p.deposit)
                row.note = std::optional<QString>(QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)"));
            row.createdAt = p.paidAt;
            row.updatedAt = p.paidAt;
            db::PaymentsTable().insert(c, row);
        }
        tx.commit();
    });
}

// Each message uses its sending time as its creation time too, so both orders agree.
inline void seedHomeMessages(AppDatabase &database, const std::vector<HomeMessage> &messages)
{
    onWorker(database, [messages](db::Connection &c) {
        db::Transaction tx(c);
        for (const HomeMessage &m : messages) {
            auto row = db::WhatsappMessageHistoryCompanion::insert(m.id, m.studentId, m.recipient,
                                                                   QStringLiteral("+905551112233"), m.text, m.sentAt);
            row.createdAt = m.sentAt;
            db::WhatsappMessageHistoryTable().insert(c, row);
        }
        tx.commit();
    });
}

// The branch of the fixture beside the central one, which is renamed so that the
// name shown for an unknown branch cannot come from it.
inline void seedHomeBranch(AppDatabase &database)
{
    // Two writes in one transaction. The rename matches by id, so it takes effect only on a
    // central branch row that the database already holds.
    onWorker(database, [](db::Connection &c) {
        db::Transaction tx(c);
        const QDateTime at = homeTime(2026, 1, 1);
        auto branch = db::BranchesCompanion::insert(kHomeBranch, QStringLiteral("Kadıköy"), QStringLiteral("KDK"));
        branch.createdAt = at;
        branch.updatedAt = at;
        db::BranchesTable().insert(c, branch);
        db::BranchesCompanion rename;
        rename.name = QStringLiteral("Merkez");
        db::BranchesTable().update(c, rename, QStringLiteral("id = ?"), {QString::fromLatin1(db::kCentralBranchId)});
        tx.commit();
    });
}

// Seven current debtors (two owing the same), a finished student who still owes, students
// of several grades, today's payments (one a deposit) and yesterday's, and two messages.
inline void seedHomeFixture(AppDatabase &database, int debtors = 7)
{
    seedHomeBranch(database);
    const QString none;
    // Measured against homeNow(), n1 and n2 registered today, n3 half an hour before today began,
    // and the others in 2026. c1 and f1 are both completed, but only f1 has a plan with money
    // open.
    std::vector<HomeStudent> students = {
        // Registered at today's local midnight, stored as the previous evening in UTC.
        {QStringLiteral("n1"), QStringLiteral("ömer"), QStringLiteral("Kaya"), QStringLiteral("  5. Sınıf "),
         homeTime(2027, 1, 10, 0, 0)},
        {QStringLiteral("n2"), QStringLiteral("Işıl"), QStringLiteral("Demir"), std::nullopt, homeTime(2027, 1, 10, 9)},
        {QStringLiteral("n3"), QStringLiteral("Zehra"), QStringLiteral("Aydın"), QStringLiteral("Mezun"),
         homeTime(2027, 1, 9, 23, 30)},
        {QStringLiteral("c1"), QStringLiteral("Can"), QStringLiteral("Er"), QStringLiteral("12. Sınıf"),
         homeTime(2026, 9, 1), QStringLiteral("completed")},
        {QStringLiteral("f1"), QStringLiteral("Deniz"), QStringLiteral("Ak"), QStringLiteral("8. Sınıf"),
         homeTime(2026, 9, 2), QStringLiteral("completed"), 0, 450000},
        {QStringLiteral("p1"), QStringLiteral("Selin"), QStringLiteral("Tan"), QStringLiteral("5. Sınıf"),
         homeTime(2026, 9, 3)},
    };
    // Deliberately unsorted: by amount the order is d4, d1, d7, d6, then d2 and d3 level at 30000,
    // then d5. All seven together owe 380000.
    const qint64 dues[] = {80000, 30000, 30000, 120000, 15000, 45000, 60000};
    const char *const names[][2] = {{"Ayşe", "Yılmaz"}, {"Mert", "Şahin"}, {"Ali", "Koç"},   {"Ece", "Güneş"},
                                    {"Berk", "Tekin"},  {"Nil", "Arslan"}, {"Umut", "Polat"}};
    // Stops at the seven names whatever count is asked for; 0 adds no debtor. The grades cycle
    // through 9, 10 and 11, and the registration days run from 1 to 7 August 2026.
    for (int i = 0; i < debtors && i < 7; ++i)
        students.push_back({QStringLiteral("d%1").arg(i + 1), QString::fromUtf8(names[i][0]),
                            QString::fromUtf8(names[i][1]), QStringLiteral("%1. Sınıf").arg(9 + i % 3),
                            homeTime(2026, 8, 1 + i), QStringLiteral("continuing"), dues[i]});
    seedHomeStudents(database, students);
    // Today's two payments make 70000, of which 50000 is the deposit. Yesterday's 99900 would show
    // at once in a total that took the wrong day.
    seedHomePayments(database,
                     {{QStringLiteral("pay-morning"), QStringLiteral("p1"), 20000, homeTime(2027, 1, 10, 9)},
                      {QStringLiteral("pay-deposit"), QStringLiteral("n2"), 50000, homeTime(2027, 1, 10, 0, 30), true},
                      {QStringLiteral("pay-yesterday"), QStringLiteral("p1"), 99900, homeTime(2027, 1, 9, 23, 30)}});
    seedHomeMessages(database, {{QStringLiteral("m1"), QStringLiteral("p1"), QStringLiteral("mother"),
                                 QStringLiteral("Merhaba, Selin'in ocak ayı ödemesi alınmıştır. Teşekkür ederiz."),
                                 homeTime(2027, 1, 10, 10, 5)},
                                {QStringLiteral("m2"), QStringLiteral("d1"), QStringLiteral("guardian"),
                                 QStringLiteral("Sayın veli, cari borç hatırlatması."), homeTime(2027, 1, 8, 16, 40)}});
}

// A scope over a database file in a temporary folder on a clock standing at homeNow().
class HomeEnv {
public:
    HomeEnv()
        : clock(homeNow())
    {
        // Applied before a widget exists, so the page is built and measured with the shell's look.
        applyShellTheme();
        ProviderScope::Overrides o;
        const QString folder = dir.filePath(QStringLiteral("data"));
        QDir().mkpath(folder);
        // The scope receives a way to make the database, not the database itself. The folder is
        // captured by value at both levels, so neither closure depends on this constructor's
        // local.
        o.database = [folder] {
            return std::make_unique<AppDatabase>(std::function<QString()>([folder] { return folder; }));
        };
        // The scope keeps only a pointer, so the clock has to outlive it; it is declared before
        // the scope for that reason.
        o.clock = &clock;
        // A loopback address, so that requests made during a test stay on this machine.
        o.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/");
        scope = std::make_unique<ProviderScope>(o);
        // Only the id is set here; the branch row itself arrives when a test seeds it.
        scope->selectedBranchIdProvider().setValue(kHomeBranch);
    }

    // The page refers to the scope, so the window goes first. The scope goes next, while the clock
    // and the temporary folder it uses still exist.
    ~HomeEnv()
    {
        window.reset();
        scope.reset();
    }

    AppDatabase &database() { return scope->databaseProvider(); }

    // The role and the branch are fixed; tests vary only the permissions.
    void signIn(const QStringList &permissions)
    {
        signInUser(database(), QStringLiteral("u-home"), QStringLiteral("admin"), {kHomeBranch}, permissions);
    }

    // The page as the shell shows it: the first route of a navigator in a window.
    HomePage &open(QSize size = {1280, 900})
    {
        HomePage::Hooks hooks;
        hooks.studentDetailPage = [this](const QString &id) {
            openedStudents << id;
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("student-detail-") + id);
            return page;
        };
        hooks.showWhatsappWorkspace = [this](QWidget *, const QString &id) { whatsappStudents << id; };
        // Opening a second time destroys the earlier window, so a page reference kept from the
        // first call no longer holds.
        window = std::make_unique<QWidget>();
        page = new HomePage(
            *scope, [this] { ++showAllCalls; }, QStringLiteral("Ayşe Kaya"), hooks);
        navigator = new Navigator(page);
        // The layout makes the navigator a child of the window, which then deletes it. The member
        // pointers only look on.
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        window->resize(size);
        window->show();
        drainEvents();
        return *page;
    }

    // Waits until the page has the branch's students and messages.
    bool settled(std::size_t students)
    {
        // The student count must match exactly, so a wrong number runs into the time limit and
        // gives false. seedHomeFixture writes 13 by default, six fixed students and seven debtors.
        const bool loaded = waitUntil([&] {
            auto &overviews = scope->studentOverviewsProvider();
            return overviews.hasData() && overviews.value()->size() == students &&
                   scope->recentWhatsappHistoryProvider().hasData() && scope->allPaymentsProvider().hasData() &&
                   scope->branchesProvider().hasData();
        });
        // The page rebuilds once the queued notices are through.
        drainEvents(10);
        return loaded;
    }

    // Declared first and so destroyed last, after the database file inside it is no longer in use.
    QTemporaryDir dir;
    FakeClock clock;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<QWidget> window;
    // Null until open() is called, and owned by the window from then on.
    Navigator *navigator = nullptr;
    HomePage *page = nullptr;
    // Ids in the order the page asked for them, so a test can check both the student and the
    // number of openings.
    QStringList openedStudents;
    QStringList whatsappStudents;
    int showAllCalls = 0;
};

} // namespace kav::test
