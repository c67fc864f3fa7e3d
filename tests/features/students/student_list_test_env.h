/*
 * Puts deterministic students into a real database file, signs a user in and shows the student
 * list page in a window. SeedStudent derives its column values from the index n alone, so a test
 * can compute what a row must hold without reading it. The constructor signs in, seed() writes the
 * rows on the database worker, and openPage() shows the page and waits for its content. content(),
 * search() and shownIds() go through the page pointer, so they need openPage() first. restart()
 * replaces the scope over the same data folder and leaves no page open.
 */
#pragma once

// The student list over a real database file with a seeded branch, a signed-in
// superadmin of the stand-in, and a window with the in-window navigator.

#include "core/education/education_policy.h"
#include "features/students/student_list_page.h"
#include "features/sync/sync_log_test_env.h"
#include "support/database_fixture.h"
#include "support/test_util.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

namespace kav::test::studentlist {

inline const QString kCentral = QString::fromLatin1(db::kCentralBranchId);
inline const QString kSecondBranch = QStringLiteral("b2000000-0000-4000-8000-000000000002");

// Picked by n % 8, so n = 9 is called Işıl. One name starts with a small ü, which gives sorting
// and searching a mixed-case, non-ASCII case.
inline const char *const kFirstNames[] = {"Ayşe", "Işıl", "Çağla", "Ömer", "Şule", "İlker", "ümit", "Gökçe"};

// The seeded student n of the central branch, as stored.
struct SeedStudent {
    int n;
    // Zero padding to seven digits makes text order equal number order: n = 12 gives
    // s0000012-0000-4000-8000-000000000000.
    QString id() const { return QStringLiteral("s%1-0000-4000-8000-000000000000").arg(n, 7, 10, QLatin1Char('0')); }
    QString first() const { return QString::fromUtf8(kFirstNames[n % 8]); }
    QString last() const { return QStringLiteral("Öğrenci%1").arg(n, 4, 10, QLatin1Char('0')); }
    std::optional<QString> tc() const
    {
        // Each tenth student has no tc; the others get eleven digits, such as 10000000007 for n =
        // 7.
        return n % 10 == 0 ? std::nullopt : std::optional<QString>(QString::number(10000000000LL + n));
    }
    QString phone() const { return QStringLiteral("+90532%1").arg(n, 7, 10, QLatin1Char('0')); }
    std::optional<QString> email() const
    {
        return n % 3 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("ogrenci%1@example.com").arg(n));
    }
    std::optional<QString> grade() const
    {
        // n = 11 gives "12. Sınıf" and n = 13 gives "2. Sınıf". Grades 1, 5 and 9 never occur,
        // because they would need an n divisible by four, and those have no grade.
        return n % 4 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("%1. Sınıf").arg(n % 12 + 1));
    }
    bool completed() const { return n % 5 == 0; }
    // Even students have a plan: n = 2 owes a balance, n = 4 is paid up, and n = 1 counts as paid
    // up for want of a plan.
    bool hasPlan() const { return n % 2 == 0; }
    // A plan paid whole by its deposit leaves no balance.
    bool paidUp() const { return !hasPlan() || n % 4 == 0; }
    // For odd n the value never reaches the database, as seed() writes a plan only when hasPlan()
    // holds.
    QString service() const { return n % 6 == 0 ? QStringLiteral("svc-physics") : QStringLiteral("svc-math"); }
    // One hour apart, so registration times are distinct and rise with n.
    qint64 registeredSecs() const { return 1735689600LL + qint64(n) * 3600; }
};

class StudentListEnv : public SyncLogEnv {
public:
    // The account has to exist before signIn() can use it. userId is empty if no cached user is
    // found.
    StudentListEnv()
    {
        addUser("admin@example.com", "superadmin", {});
        signIn("admin@example.com");
        userId = awaitUser();
    }

    // Closes the window while the members still live, since the page's openStudent hook captures
    // this object and appends to opened.
    ~StudentListEnv() { closePage(); }

    QString awaitUser()
    {
        const auto user = await(AuthRepository::readCachedUser());
        return user ? user->id : QString();
    }

    // Students 0..count-1 in the central branch, services, and a second branch with `other` students.
    void seed(int count, int other = 3)
    {
        // Encoded here and captured by value, so the closure run on the worker holds no reference
        // into this frame.
        const QString policy = EducationPolicy().encode();
        onWorker(database(), [count, other, policy](db::Connection &c) {
            db::Transaction tx(c);
            c.execute(QStringLiteral("INSERT INTO branches(id, name, code) VALUES (?, 'Kadıköy', 'KDK')"),
                      {kSecondBranch});
            c.execute(QStringLiteral("INSERT INTO services(id, name) VALUES ('svc-math', 'Matematik')"));
            c.execute(QStringLiteral("INSERT INTO services(id, name) VALUES ('svc-physics', 'Fizik')"));
            const QString studentSql = QStringLiteral(
                "INSERT INTO students(id, branch_id, first_name, last_name, tc, phone, email, grade_level, "
                "registration_date, education_status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?)");
            const QString planSql = QStringLiteral(
                "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, deposit_cents, "
                "service_id, start_date, total_hours, monthly_hours, monthly_days, lesson_schedule, education_policy, "
                "status) VALUES (?, ?, ?, 1, 100000, ?, ?, ?, 24, 24, '8,8,8', '[]', ?, 'active')");
            auto value = [](const std::optional<QString> &v) { return v ? db::SqlValue(*v) : db::SqlValue(); };
            // The numbering runs on into the second branch: count = 10 and other = 3 give n 0 to 9
            // to the central branch and 10 to 12 to the second, so no id repeats.
            for (int n = 0; n < count + other; ++n) {
                const SeedStudent s{n};
                const bool central = n < count;
                const QString branch = central ? kCentral : kSecondBranch;
                c.execute(studentSql, {s.id(), branch, s.first(), s.last(), value(s.tc()), s.phone(), value(s.email()),
                                       value(s.grade()), s.registeredSecs(),
                                       s.completed() ? QStringLiteral("completed") : QStringLiteral("continuing"),
                                       s.registeredSecs(), s.registeredSecs()});
                // The plan takes the student's digits, s0000004 becoming e0000004. Of the price of
                // 100000 cents, n = 4 has deposited everything and n = 2 only 20000, leaving
                // 80000.
                if (s.hasPlan())
                    c.execute(planSql, {QStringLiteral("e") + s.id().mid(1), branch, s.id(),
                                        qint64(s.paidUp() ? 100000 : 20000), s.service(), s.registeredSecs(), policy});
            }
            // Has to name the tables inserted into above; extend it when seeding another one.
            c.markChanged(QSet<QString>{QStringLiteral("students"), QStringLiteral("enrollments"),
                                        QStringLiteral("branches"), QStringLiteral("services")});
            tx.commit();
            return 0;
        });
    }

    // The page in a window of that size, shown once its list has arrived.
    StudentListPage *openPage(QSize size = QSize(1400, 900), StudentListPage::Hooks hooks = {})
    {
        closePage();
        window = std::make_unique<QWidget>();
        scope->provide(window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Overrides an openStudent passed by the caller: opened ids are recorded in place of
        // showing a student.
        hooks.openStudent = [this](QWidget *, const QString &id) { opened << id; };
        page = new StudentListPage(*scope, std::move(hooks));
        navigator = new Navigator(page);
        layout->addWidget(navigator);
        window->resize(size);
        window->show();
        // Two waits, because the content can be the shown body before its layout user is known.
        EXPECT_TRUE(waitUntil([&] { return page->shownBody() == page->content(); }));
        EXPECT_TRUE(waitUntil([&] { return page->content()->layoutUser().has_value(); }));
        drainEvents(5);
        return page;
    }

    // Also runs with no page open, on the first openPage() and possibly from the destructor.
    void closePage()
    {
        closeWindow();
        page = nullptr;
    }

    // Another start of the application on the same file: a new scope and page.
    void restart()
    {
        // The page goes before the scope it was built on, and the API address is read before the
        // scope is reset.
        closePage();
        const QString dataFolder = folder.filePath(QStringLiteral("data"));
        const QString apiBase = scope->apiBaseUrl();
        scope.reset();
        drainEvents(5);
        ProviderScope::Overrides o;
        o.database = [dataFolder] {
            return std::make_unique<AppDatabase>(std::function<QString()>([dataFolder] { return dataFolder; }));
        };
        o.clock = &clock;
        o.apiBaseUrl = apiBase;
        scope = std::make_unique<ProviderScope>(o);
        signIn("admin@example.com");
    }

    StudentListContent *content() const { return page->content(); }

    // The ids shown by the list now, in order.
    QStringList shownIds() const
    {
        QStringList ids;
        for (const StudentOverview &o : *page->content()->_filtered())
            ids << o.id;
        return ids;
    }

    void choose(QComboBox *box, const QString &value)
    {
        // Finds the entry by its data, not its label. A failed assertion leaves only this helper,
        // and the calling test goes on.
        const int index = box->findData(value);
        ASSERT_GE(index, 0) << value.toStdString();
        box->setCurrentIndex(index);
        drainEvents(2);
    }

    // Types the text key by key, letters outside ASCII too.
    static void type(QWidget *widget, const QString &text)
    {
        // The letter travels in the event's text, so the key code can stay unknown. sendEvent()
        // delivers at once, which keeps the letters in order.
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(widget, &release);
        }
    }

    void search(const QString &text)
    {
        QLineEdit *field = page->content()->searchField();
        field->clear();
        type(field, text);
        drainEvents(2);
    }

    static QString screenshotPath(const QString &name)
    {
        const QString dir = kav::test::binPath(QStringLiteral("/../screenshots/students"));
        QDir().mkpath(dir);
        return dir + QLatin1Char('/') + name;
    }
    void saveScreenshot(const QString &name) { window->grab().save(screenshotPath(name)); }

    QString userId;
    StudentListPage *page = nullptr;
    QStringList opened;
};

} // namespace kav::test::studentlist
