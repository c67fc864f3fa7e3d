// Every page's keyboard round in the application's window: title bar, navigator and shell
// as the application shows them, over a branch with students, plans, payments and lists.

#include "core/widgets/desktop_window_frame.h"
#include "features/attendance/attendance_card_list.h"
#include "features/finance/finance_page.h"
#include "features/finance/finance_receipts.h"
#include "features/management/management_page.h"
#include "features/profile/device_sessions_card.h"
#include "features/profile/profile_page.h"
#include "features/students/guardian_dialog.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_dialog.h"
#include "features/students/student_payment_dialogs.h"
#include "features/students/student_plan_edit.h"
#include "features/sync/sync_activity_page.h"
#include "features/sync/sync_decision_dialog.h"
#include "features/whatsapp/whatsapp_contact_dialog.h"
#include "features/whatsapp/whatsapp_workspace.h"

#include "core/widgets/tab_walk.h"
#include "shell_test_env.h"
#include "support/database_fixture.h"

#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace kav;
using namespace kav::test;

namespace {

const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

// Noon keeps the date steady when the time is turned into local time: 12:00 UTC is 15:00 in
// Istanbul, on the same day.
QDateTime utcDay(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc());
}

// The central branch: a school, a profession and two services; thirty students (more than
// a page of the list), each with a six-month plan begun in autumn and a deposit, the first
// with a mother and a father.
struct PageWorld {
    // The order matters: the clock is set first, then the records are saved, and only then is the
    // shell built, so its pages find the complete branch on their first read. Each save is
    // awaited, because later records need the ids of earlier ones.
    explicit PageWorld(QSize size)
    {
        // In mid January the six-month plans begun from September to November are partly run, so
        // their instalments lie on both sides of today.
        env.clock.setNow(utcDay(2026, 1, 12));
        AppDatabase &db = env.scope->databaseProvider();
        // Saves a lookup and gives its id. Names go through UTF-8 for their Turkish letters; the
        // types are plain ASCII.
        auto lookup = [&db](const char *name, const char *type) {
            SaveLookupInput input;
            input.name = QString::fromUtf8(name);
            input.type = QString::fromLatin1(type);
            return await(db.saveLookup(input));
        };
        const QString school = lookup("Atatürk Ortaokulu", "school");
        const QString profession = lookup("Öğretmen", "profession");
        services = {lookup("LGS Matematik", "service"), lookup("YKS Fizik", "service")};
        const char *const first[] = {"Ayşe", "Mert", "Işıl", "Can", "Zeynep", "Ömer"};
        const char *const last[] = {"Yılmaz", "Şahin", "Çelik", "Demir", "Öztürk"};
        // Six first names and five last names have no common factor, so the thirty pairs are all
        // different. Each first name comes up five times: Ayşe at 0, 6, 12, 18 and 24, which the
        // receipts page below counts on.
        for (int i = 0; i < 30; ++i) {
            StudentRegistrationDraft draft;
            draft.branchId = kBranch;
            draft.firstName = QString::fromUtf8(first[i % 6]);
            draft.lastName = QString::fromUtf8(last[i % 5]);
            // A 1 and ten digits make eleven, different for each student: 11000000000 for the
            // first, 11000007919 for the second.
            draft.tc = QStringLiteral("1%1").arg(1000000000 + i * 7919, 10, 10, QLatin1Char('0'));
            draft.schoolId = school;
            // Runs from grade 5 to grade 12 and then starts over, so the home page's grade chart
            // has several groups.
            draft.gradeLevel = QStringLiteral("%1. Sınıf").arg(5 + i % 8);
            draft.phone = QStringLiteral("+90532%1").arg(1000000 + i);
            draft.address = QStringLiteral("Kadıköy, İstanbul");
            draft.registrationDate = utcDay(2025, 9, 1 + i % 20);
            if (i == 0) {
                GuardianDraft mother;
                mother.relation = QStringLiteral("mother");
                mother.firstName = QStringLiteral("Fatma");
                mother.lastName = QStringLiteral("Yılmaz");
                mother.phone = QStringLiteral("+905551112233");
                mother.professionId = profession;
                // The father starts as a copy of the mother and keeps her last name and
                // profession; only the relation, first name and phone are replaced.
                GuardianDraft father = mother;
                father.relation = QStringLiteral("father");
                father.firstName = QStringLiteral("Ali");
                father.phone = QStringLiteral("+905551112244");
                draft.guardians = {mother, father};
            }
            EnrollmentDraft plan;
            plan.months = 6;
            // One entry for each of the six months; a change of `months` needs the same number of
            // entries here.
            plan.monthlyDays = {8, 8, 8, 8, 8, 8};
            // Amounts are in cents: 12,000.00 in total less a deposit of 1,000.00 leaves 11,000.00
            // open, which gives the debtors page its rows.
            plan.totalPriceCents = 1200000;
            plan.depositCents = 100000;
            plan.depositReceiverName = QStringLiteral("Mert Kaya");
            // Services alternate, so each gets fifteen plans; the attendance page opens the first
            // one, which the students with even numbers take.
            plan.serviceId = services[std::size_t(i % 2)];
            // Start months go round September, October and November, always on the first.
            plan.startDate = utcDay(2025, 9 + i % 3, 1);
            draft.enrollments = {plan};
            // Ids are kept in the order of registration, so `students[0]` is the one with both
            // guardians.
            students.push_back(await(db.registerStudentFull(draft)));
        }
        auto content = env.shell(shellUser(QStringLiteral("superadmin"), {}, {}, QStringLiteral("Mert Demir")), work,
                                 size.width(), size.height());
        window = std::make_unique<ShellWindow>(std::move(content), size);
        // The window has taken over the shell, so this pointer is only a view of it and is valid
        // as long as the window is.
        shell = window->shell;
        // As the application root provides it: routes above the shell find it too.
        env.scope->provide(&window->window);
        window->window.activateWindow();
        // As long as a busy machine needs: only an active window's widgets take the focus.
        EXPECT_TRUE(waitUntil([this] { return window->window.isActiveWindow(); }));
        drainEvents(5);
    }

    Navigator *navigator() const { return Navigator::of(shell); }

    // Members are destroyed in reverse order, so the window and its shell go before the fake work
    // and the environment they use. Keep these two above the window.
    ShellEnv env;
    FakeWork work;
    std::unique_ptr<ShellWindow> window;
    AppShell *shell = nullptr;
    std::vector<QString> services;
    std::vector<QString> students;
};

// Gives the first visible descendant of the type, or null. An empty name matches any, and hidden
// widgets are passed over, so the result is one that a user could see. The root itself is not
// looked at.
template <typename W> W *shown(QWidget *root, const QString &name = {})
{
    for (W *w : root->findChildren<W *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// A section of the shell, its page ready when `ready` holds.
QWidget *openSection(PageWorld &w, AppSection section, std::function<bool(QWidget *)> ready)
{
    // The page is fetched only after the switch has been processed, as selecting a section may
    // replace it.
    AppShellTestAccess::select(*w.shell, section);
    drainEvents(5);
    QWidget *page = w.shell->page();
    // A failed wait marks the test as failed but still returns the page, so the walk can report
    // its own faults as well.
    EXPECT_TRUE(waitUntil([&] { return ready(page); })) << appSectionName(section).toStdString();
    drainEvents(5);
    return page;
}

// A finance view chosen by its chip, as a click chooses it.
QWidget *openFinanceView(PageWorld &w, int view)
{
    // Both the report and the overview must be loaded before the chip is clicked, so that data
    // arriving late does not rebuild the view chosen here.
    QWidget *page = openSection(w, AppSection::finance, [](QWidget *p) {
        auto *finance = qobject_cast<FinancePage *>(p);
        return finance && finance->report() && finance->overview();
    });
    // The chip's object name ends in the number of its view, which is why callers pass the
    // FinanceView value as an int.
    QWidget *chip = shown<QWidget>(page, QStringLiteral("finance-view-%1").arg(view));
    EXPECT_NE(chip, nullptr);
    if (chip)
        QTest::mouseClick(chip, Qt::LeftButton);
    drainEvents(10);
    return page;
}

QWidget *openManagementTab(PageWorld &w, int tab)
{
    // Nothing is waited for at this point, since the content depends on the tab; the wait for the
    // list comes after the tab is set.
    QWidget *page = openSection(w, AppSection::management, [](QWidget *) { return true; });
    auto *tabs = shown<QTabBar>(page, QStringLiteral("management-tabs"));
    EXPECT_NE(tabs, nullptr);
    if (tabs)
        tabs->setCurrentIndex(tab);
    EXPECT_TRUE(waitUntil([page] { return shown<QWidget>(page, QStringLiteral("management-list")) != nullptr; }));
    drainEvents(10);
    return page;
}

// A route above the shell, the widget it shows once `name` shows in it.
QWidget *openRoute(PageWorld &w, const std::function<void()> &open, const QString &name)
{
    open();
    QWidget *route = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        // Depth 1 is the shell alone, so until a route has been pushed there is no content to look
        // at. The top is read anew on each try, because the route may appear later.
        route = w.navigator()->depth() > 1 ? w.navigator()->topContent() : nullptr;
        return route && shown<QWidget>(route, name);
    })) << name.toStdString();
    drainEvents(10);
    return route;
}

// What else a round must hold on a page; a fault's text, else empty.
using RoundCheck = std::function<QString(QWidget *page, const std::vector<QPointer<QWidget>> &round)>;

// The name becomes part of the test's name and of the screenshot's, so it must be unique and made
// of letters, digits and underscores, as GoogleTest requires. `open` gives the widget whose Tab
// stops are walked.
struct PageCase {
    const char *name;
    std::function<QWidget *(PageWorld &)> open;
    RoundCheck alsoHolds = {};
    // The window's width: narrower than 720, the shell's sections are in its drawer.
    int width = 1260;
};

// Every row of the attendance list is reached, also those whose cards are made only
// when they scroll into view.
QString reachesEveryAttendanceRow(QWidget *page, const std::vector<QPointer<QWidget>> &round)
{
    auto *list = shown<AttendanceCardList>(page, QStringLiteral("attendance-list"));
    if (!list)
        return QStringLiteral("no attendance list");
    // The pointers are null for controls destroyed since the walk, so each is tested before its
    // name is read.
    const auto names = std::count_if(round.begin(), round.end(), [](const QPointer<QWidget> &stop) {
        return stop && stop->objectName() == QLatin1String("attendance-student-name");
    });
    // The comparison is with the list's own count and not with the cards that exist, so a row
    // whose card was never made shows up as missing.
    return names == list->count() ? QString()
                                  : QStringLiteral("Tab reaches %1 of the %2 rows").arg(names).arg(list->count());
}

// The buttons of a row, which every row repeats, draw the keyboard focus.
RoundCheck drawsFocusOn(const QStringList &names, RoundCheck alsoHolds = {})
{
    // Both arguments are captured by value, because the returned check is stored in the table of
    // cases and runs long after this function has ended.
    return [names, alsoHolds](QWidget *page, const std::vector<QPointer<QWidget>> &round) {
        QStringList faults;
        // The further check goes first, while the page is still as the walk left it; the loop
        // below moves the focus.
        if (alsoHolds)
            faults << alsoHolds(page, round);
        for (const QString &name : names) {
            // One button stands for its whole row type: the first shown one is tested.
            QWidget *button = shown<QWidget>(page, name);
            if (!button) {
                faults << QStringLiteral("no %1 shows").arg(name);
                continue;
            }
            // The Tab reason matters, since a widget may draw its focus only when it came from the
            // keyboard.
            button->setFocus(Qt::TabFocusReason);
            drainEvents(1);
            const QImage focused = button->grab().toImage();
            button->clearFocus();
            drainEvents(1);
            // The same button is drawn with and without focus; identical pixels mean that a
            // keyboard user could not see where the focus is.
            if (button->grab().toImage() == focused)
                faults << QStringLiteral("%1 draws no focus").arg(describeControl(button));
        }
        // A passed further check adds an empty string, which would otherwise leave a blank line
        // and make the result look like a fault.
        faults.removeAll(QString());
        return faults.join(QLatin1Char('\n'));
    };
}

// Each case runs in a PageWorld of its own, so what one does to its page, such as a search or a
// chosen tab, does not reach the next.
const PageCase kPages[] = {
    {"home",
     [](PageWorld &w) {
         return openSection(w, AppSection::home,
                            [](QWidget *p) { return shown<QWidget>(p, QStringLiteral("grade-chart")) != nullptr; });
     }},
    {"students",
     [](PageWorld &w) {
         // The table shows before its students are read, so rows are asked for as well; an empty
         // table would give a shorter round.
         return openSection(w, AppSection::students, [](QWidget *p) {
             auto *table = shown<QTableView>(p, QStringLiteral("student-table-view"));
             return table && table->model()->rowCount() > 0;
         });
     }},
    {"attendance",
     [](PageWorld &w) {
         // Opens the course directly and so skips the section's course picker.
         AppShellTestAccess::selectAttendance(*w.shell, AttendanceScope{w.services[0]});
         QWidget *page = w.shell->page();
         EXPECT_TRUE(waitUntil([page] {
             auto *list = shown<AttendanceCardList>(page, QStringLiteral("attendance-list"));
             return list && list->count() > 0;
         }));
         drainEvents(10);
         return page;
     },
     drawsFocusOn({QStringLiteral("attendance-main-action"), QStringLiteral("attendance-action-menu")},
                  reachesEveryAttendanceRow)},
    {"finance_overview", [](PageWorld &w) { return openFinanceView(w, int(FinanceView::overview)); }},
    {"finance_receipts",
     [](PageWorld &w) {
         QWidget *page = openFinanceView(w, int(FinanceView::receipts));
         // Rows on one page: every date, the payments of the students named Ayşe.
         if (QWidget *all = shown<QWidget>(page, QStringLiteral("finance-period-all-dates")))
             QTest::mouseClick(all, Qt::LeftButton);
         if (auto *search = shown<QLineEdit>(page, QStringLiteral("finance-search")))
             search->setText(QStringLiteral("Ayşe"));
         // The clock stands still unless it is moved, so anything the page times after the typing
         // needs this step before the filtered rows can come.
         w.env.clock.advance(1000);
         EXPECT_TRUE(waitUntil([page] {
             auto *receipts = shown<FinanceReceipts>(page);
             // Five students are named Ayşe and each has one payment, the deposit, so five rows
             // show that both the period and the search have taken effect.
             return receipts && receipts->pageRows().size() == 5;
         }));
         drainEvents(10);
         return page;
     },
     drawsFocusOn({QStringLiteral("finance-payment-edit"), QStringLiteral("finance-payment-delete")})},
    {"finance_dues", [](PageWorld &w) { return openFinanceView(w, int(FinanceView::dues)); }},
    {"finance_calendar", [](PageWorld &w) { return openFinanceView(w, int(FinanceView::calendar)); }},
    {"finance_debtors", [](PageWorld &w) { return openFinanceView(w, int(FinanceView::debtors)); },
     drawsFocusOn({QStringLiteral("debtor-pay"), QStringLiteral("debtor-whatsapp")})},
    {"settings_branches", [](PageWorld &w) { return openManagementTab(w, 0); }},
    {"settings_schools", [](PageWorld &w) { return openManagementTab(w, 2); }},
    {"settings_professions", [](PageWorld &w) { return openManagementTab(w, 3); }},
    {"settings_services", [](PageWorld &w) { return openManagementTab(w, 4); }},
    {"settings_trash", [](PageWorld &w) { return openManagementTab(w, 5); }},
    // Once its device sessions are in: the card is built anew when they come, which would
    // take the focus out of a round walked meanwhile.
    {"profile",
     [](PageWorld &w) {
         return openSection(w, AppSection::profile, [](QWidget *p) {
             auto *profile = qobject_cast<ProfilePage *>(p);
             const DeviceSessionsCard *card = profile ? profile->sessionsCard() : nullptr;
             // An error counts as ready too: what matters is that the card has reached its final
             // form, not that sessions were found.
             return card && !card->isLoading() && (card->sessions() || card->error());
         });
     }},
    {"student_card",
     [](PageWorld &w) {
         // The first student is used because it has guardians, so its card has the fullest
         // content.
         return openRoute(
             w, [&w] { showStudentDetail(w.shell, w.students[0]); }, QStringLiteral("student-identity-tab"));
     }},
    {"whatsapp",
     [](PageWorld &w) {
         return openRoute(
             w, [&w] { showWhatsappWorkspace(w.shell, w.students[0]); }, QStringLiteral("whatsapp-workspace-close"));
     }},
    {"sync_log",
     [](PageWorld &w) {
         return openRoute(
             w, [&w] { showSyncActivityLog(w.shell, *w.env.scope); }, QStringLiteral("sync-log-list"));
     }},
    {"drawer",
     [](PageWorld &w) {
         // The drawer itself is given as the page, so the walk starts inside it. At a width of 700
         // the sections are there and not beside the page.
         w.shell->openDrawer();
         drainEvents(5);
         return shown<QWidget>(w.shell, QStringLiteral("shell-drawer"));
     },
     {},
     700},
    {"student_dialog",
     [](PageWorld &w) {
         return openRoute(
             w, [&w] { showStudentRegistration(w.shell, std::nullopt); }, QStringLiteral("student-dialog-save"));
     }},
};

class PageKeyboardTest : public ::testing::TestWithParam<PageCase> {};

// Puts the focus on the first stop within `root` and walks the window's Tab round from
// it; the controls reached go to `round`.
QStringList walkRoundFrom(PageWorld &w, QWidget *root, std::vector<QPointer<QWidget>> &round)
{
    // A page without any Tab stop is reported as a fault of its own, as there would be nothing to
    // start from.
    QWidget *first = Navigator::firstTabStopWithin(root);
    if (!first)
        return {QStringLiteral("no Tab stop within the page")};
    first->setFocus(Qt::TabFocusReason);
    drainEvents(2);

    TabWalkOptions options;
    options.page = root;
    // The title bar's buttons are left to the window menu (Alt+Space), as a native caption's are.
    options.offRound = [](const QWidget *control) {
        // A text names the other way to reach the control and takes it off the round; an empty one
        // keeps it on.
        return qobject_cast<const CaptionButton *>(control) ? QStringLiteral("window menu") : QString();
    };
    // The walk fills the caller's list, which the later checks on rows and field labels read.
    options.reached = &round;
    return tabRoundFaults(&w.window->window, options);
}

} // namespace

TEST_P(PageKeyboardTest, TabWalksThePageRoundAsTheScreenShowsIt)
{
    PageWorld w(QSize(GetParam().width, 800));
    QWidget *page = GetParam().open(w);
    ASSERT_NE(page, nullptr);
    std::vector<QPointer<QWidget>> round;
    QStringList faults = walkRoundFrom(w, page, round);
    // Runs after the walk because it needs the finished round. Its fault joins the others, so one
    // run reports everything wrong with the page.
    if (GetParam().alsoHolds)
        if (const QString fault = GetParam().alsoHolds(page, round); !fault.isEmpty())
            faults << fault;
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // The picture is saved after a failure too, since the expectation above does not end the test.
    w.window->window.grab().save(
        screenshotPath(QStringLiteral("tab_round_%1.png").arg(QString::fromLatin1(GetParam().name))));
}

INSTANTIATE_TEST_SUITE_P(Pages, PageKeyboardTest, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase> &info) { return std::string(info.param.name); });

namespace {

// A dialog over the shell, the content of its route once `name` shows in it.
QWidget *openDialog(PageWorld &w, const std::function<void()> &open, const QString &name)
{
    return openRoute(w, open, name);
}

// The student dialog fills its sections over several turns and reads a student to edit:
// its round is walked once its save may be pressed.
QWidget *openStudentDialog(PageWorld &w, std::optional<db::Student> student)
{
    QWidget *dialog = openDialog(
        w, [&w, student] { showStudentRegistration(w.shell, student); }, QStringLiteral("student-dialog-save"));
    QWidget *save = dialog ? dialog->findChild<QWidget *>(QStringLiteral("student-dialog-save")) : nullptr;
    // The null test comes first, so a dialog that did not open fails here instead of being read
    // through a null pointer.
    EXPECT_TRUE(save && waitUntil([save] { return save->isEnabled(); }));
    return dialog;
}

// Presses the first shown button of the name on the page and gives the dialog it opens.
QWidget *pressForDialog(PageWorld &w, QWidget *page, const QString &button, const QString &name)
{
    // The click happens inside the opening step, so openRoute waits for the dialog afterwards. The
    // references captured here are good for that long, as the step is called before openRoute
    // returns.
    return openDialog(
        w,
        [&] {
            auto *pressed = shown<QPushButton>(page, button);
            EXPECT_NE(pressed, nullptr) << button.toStdString();
            if (pressed)
                pressed->click();
        },
        name);
}

// The first student as the card knows it.
db::Student firstStudent(PageWorld &w)
{
    // Filled by hand and not read from the database, so the names must match those PageWorld gives
    // to student 0. Other fields keep their defaults.
    db::Student student;
    student.id = w.students[0];
    student.branchId = kBranch;
    student.firstName = QStringLiteral("Ayşe");
    student.lastName = QStringLiteral("Yılmaz");
    return student;
}

// A change of this device the server refused, with the record's server history: the
// decision dialog shows both payloads and every button but the take-over.
SyncDecision refusedChange()
{
    SyncDecision decision;
    decision.event.id = QStringLiteral("event-1");
    decision.event.eventType = QStringLiteral("payment.updated");
    decision.event.aggregateType = QStringLiteral("payment");
    decision.event.aggregateId = QStringLiteral("payment-1");
    // The amount differs from the server's in the history below, 1500 against 2000, so the two
    // payloads shown are not the same.
    decision.event.payloadJson = QStringLiteral(R"({"amount_cents": 1500, "note": "Şubat taksiti"})");
    decision.event.lastError = QStringLiteral("Kayıt sunucuda değişmiş.");
    decision.history = {Json{{"id", "s1"}, {"payload", {{"amount_cents", 2000}}}}};
    return decision;
}

struct DialogCase {
    const char *name;
    std::function<QWidget *(PageWorld &)> open;
};

const DialogCase kDialogs[] = {
    {"new_payment",
     [](PageWorld &w) {
         auto *page = qobject_cast<FinancePage *>(openFinanceView(w, int(FinanceView::overview)));
         return openDialog(
             w, [page] { page->newPaymentButton()->click(); }, QStringLiteral("new-payment-dialog"));
     }},
    {"debtor_payment",
     [](PageWorld &w) {
         QWidget *page = openFinanceView(w, int(FinanceView::debtors));
         // The result is not checked here: if no button has come, pressForDialog reports it by
         // name.
         waitUntil([page] { return shown<QPushButton>(page, QStringLiteral("debtor-pay")) != nullptr; });
         return pressForDialog(w, page, QStringLiteral("debtor-pay"), QStringLiteral("new-payment-dialog"));
     }},
    {"payment_edit",
     [](PageWorld &w) {
         QWidget *page = openFinanceView(w, int(FinanceView::receipts));
         if (QWidget *all = shown<QWidget>(page, QStringLiteral("finance-period-all-dates")))
             QTest::mouseClick(all, Qt::LeftButton);
         waitUntil([page] { return shown<QWidget>(page, QStringLiteral("finance-payment-edit")) != nullptr; });
         return openDialog(
             w,
             [page] {
                 // Without a button nothing is clicked, and the wait for the edit dialog then
                 // fails the test.
                 if (auto *edit = shown<QAbstractButton>(page, QStringLiteral("finance-payment-edit")))
                     edit->click();
             },
             QStringLiteral("edit-payment-dialog"));
     }},
    {"student_registration", [](PageWorld &w) { return openStudentDialog(w, std::nullopt); }},
    {"student_edit", [](PageWorld &w) { return openStudentDialog(w, firstStudent(w)); }},
    {"card_payment",
     [](PageWorld &w) {
         // This plan exists only here and is handed straight to the dialog; 48 is six months of 8,
         // the figures PageWorld's plans have.
         db::Enrollment plan;
         plan.id = QStringLiteral("e-card");
         plan.studentId = w.students[0];
         plan.months = 6;
         plan.totalHours = 48;
         return openDialog(
             w, [&w, plan] { StudentPaymentDialog::open(*w.navigator(), *w.env.scope, w.students[0], {plan}); },
             QStringLiteral("student-payment-dialog"));
     }},
    {"plan_editor",
     [](PageWorld &w) {
         return openDialog(
             w, [&w] { editStudentEnrollment(w.shell, *w.env.scope, firstStudent(w)); },
             QStringLiteral("enrollment-draft-editor"));
     }},
    {"lookup_create",
     [](PageWorld &w) {
         QWidget *registration = openStudentDialog(w, std::nullopt);
         // The registration stays open below. Until the second dialog is on top, the top content
         // is the registration, which lacks the form waited for, so the wait cannot end too soon.
         return pressForDialog(w, registration, QStringLiteral("reference-picker-add"),
                               QStringLiteral("create-reference-form"));
     }},
    {"whatsapp_contact",
     [](PageWorld &w) {
         return openDialog(
             w,
             [&w] {
                 WhatsappContactDialog::open(*w.navigator(), w.env.scope->databaseProvider(), firstStudent(w), {},
                                             std::nullopt);
             },
             QStringLiteral("whatsapp-phone-owner"));
     }},
    {"guardian",
     [](PageWorld &w) {
         return openDialog(
             w, [&w] { editGuardianDraft(w.shell, kBranch); }, QStringLiteral("guardian-dialog"));
     }},
    // The sync log's dialogs: the decision on a refused change, the reason of a take-over.
    {"sync_decision",
     [](PageWorld &w) {
         // The dialog's result is dropped on purpose: the round needs it open, and nobody answers
         // it.
         return openDialog(
             w, [&w] { (void)showSyncDecisionDialog(*w.navigator(), refusedChange()); },
             QStringLiteral("sync-decision-close"));
     }},
    {"sync_takeover_reason",
     [](PageWorld &w) {
         return openDialog(
             w, [&w] { (void)askTakeOverReason(*w.navigator()); }, QStringLiteral("sync-takeover-reason"));
     }},
};

class DialogKeyboardTest : public ::testing::TestWithParam<DialogCase> {};

} // namespace

// Every field of a dialog is named by the label it shows, on a sound keyboard round.
TEST_P(DialogKeyboardTest, EveryFieldIsNamedByItsShownLabel)
{
    PageWorld w(QSize(1260, 800));
    QWidget *dialog = GetParam().open(w);
    ASSERT_NE(dialog, nullptr);
    std::vector<QPointer<QWidget>> round;
    QStringList faults = walkRoundFrom(w, dialog, round);
    // Only controls the walk reached are checked for their labels, so this has to follow it; a
    // field that Tab misses is a fault of the walk instead.
    faults << fieldLabelFaults(round);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    w.window->window.grab().save(
        screenshotPath(QStringLiteral("dialog_round_%1.png").arg(QString::fromLatin1(GetParam().name))));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogKeyboardTest, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<DialogCase> &info) { return std::string(info.param.name); });
