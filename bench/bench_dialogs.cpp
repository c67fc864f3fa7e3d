// The dialogs of the finance page on the large centre (20,000 students, 40,000 plans,
// 100,000 payments): "Yeni Ödeme Al" from the header (the first payable student) and
// from a debtor's "Ödeme Al" (that student preselected), from the call until the form
// shows and again until its student list is filled; "Ödemeyi Düzenle" until it shows.
// Each with the longest time the UI thread was held. The baselines are raw sqlite3
// doing the same reads in the same run: the payable students' names and search fields
// (the list the new payment offers), and one payment row (the edit form's input).
// Then the student dialog (registration, and editing a student until the card is read
// into it; in a window of two panes and in a narrower one), the guardian dialog and the plan editor, against raw
// sqlite3 reading the lookup lists they offer (and, for the edit, the student's own rows).
#include "bench/bench_centre.h"
#include "bench/bench_ui.h"
#include "core/database/app_database.h"
#include "core/database/store/finance_report.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/navigator.h"
#include "features/finance/finance_page.h"
#include "features/finance/payment_dialogs.h"
#include "features/students/guardian_dialog.h"
#include "features/students/student_dialog.h"
#include "features/students/student_plan_edit.h"

#include <QAbstractButton>
#include <QPushButton>

#include <QApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace kav;

namespace {

const QString kBranch = QString::fromLatin1(db::kCentralBranchId);
const std::string kRawBranch = kBranch.toStdString();

using kav::bench::UiHold;
using kav::bench::waitUntil;

// The large centre's file, a signed-in user who may take payments and the finance page
// as the shell shows it, on a navigator.
struct Fixture : bench::CentreFile {
    FakeClock clock{bench::financeYearEnd()};
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<Navigator> navigator;
    FinancePage *page = nullptr;

    Fixture()
        : CentreFile(QStringLiteral("dialogs.sqlite"), bench::financeYearShape())
    {
        scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(path, &clock));
        AuthenticatedUserData user;
        user.id = QStringLiteral("u-bench");
        user.fullName = QStringLiteral("Ayşe Kaya");
        user.email = QStringLiteral("ayse@example.test");
        user.role = QStringLiteral("superadmin");
        user.branchIds = {kBranch};
        user.permissions = {QStringLiteral("view_finance"), QStringLiteral("student_edit")};
        bench::wait(scope->databaseProvider().cacheAuthenticatedUser(user));
        page = new FinancePage(*scope);
        navigator = std::make_unique<Navigator>(page);
        // As the application root provides it: the dialogs find it from their opener.
        scope->provide(navigator.get());
        bench::showPage(*navigator, [this] { return page->report() != nullptr; });
    }

    std::shared_ptr<const FinanceReport> report() const
    {
        // The page keeps its report; the dialog shares it as the page hands it over.
        return std::shared_ptr<const FinanceReport>(std::shared_ptr<void>(), page->report());
    }

    template <typename W> W *shownDialog(const char *name) const
    {
        for (W *w : navigator->findChildren<W *>(QString::fromLatin1(name)))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    // Pops what lets itself be popped, presses "Vazgeç" or the close button of what does not.
    void closeDialogs()
    {
        for (int round = 0; round < 10 && navigator->depth() > 1; ++round) {
            const int depth = navigator->depth();
            navigator->pop();
            QCoreApplication::processEvents();
            // One dialog is open at a time: its buttons are the shown ones of that text.
            if (navigator->depth() == depth)
                for (QAbstractButton *button : navigator->findChildren<QAbstractButton *>())
                    if (button->isVisible() && (button->text() == QStringLiteral("Vazgeç") ||
                                                button->objectName() == QStringLiteral("form-close-button"))) {
                        button->click();
                        break;
                    }
            waitUntil([this, depth] { return navigator->depth() < depth; });
        }
        QCoreApplication::processEvents();
    }
};

bench::Lazy<Fixture> fixture;

// The new payment: shown, then listed; `debtor` preselects a student in the middle of the list.
void BM_NewPaymentDialogOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool debtor = state.range(0) != 0;
    const auto &overviews = f.page->report()->snapshot().overviews;
    const std::optional<QString> student =
        debtor ? std::optional<QString>(overviews[overviews.size() / 2].id) : std::nullopt;
    UiHold hold;
    double shownMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        hold.start();
        f.page->_newPayment(f.report(), student);
        GlobalPaymentDialog *dialog = nullptr;
        waitUntil([&] { return (dialog = f.shownDialog<GlobalPaymentDialog>("new-payment-dialog")) != nullptr; });
        shownMs += double(timer.nsecsElapsed()) / 1e6;
        waitUntil([&] { return dialog->studentsListed(); });
        hold.stop();
        state.PauseTiming();
        f.closeDialogs();
        state.ResumeTiming();
    }
    state.counters["shown_ms"] = shownMs / double(state.iterations());
    state.counters["longest_ui_ms"] = double(hold.longestMs());
}

// The edit form of the newest payment.
void BM_PaymentEditDialogOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    const db::Payment payment = f.page->report()->snapshot().payments.front();
    UiHold hold;
    for (auto _ : state) {
        hold.start();
        f.page->_editPayment(payment);
        waitUntil([&] { return f.shownDialog<PaymentEditDialog>("edit-payment-dialog") != nullptr; });
        hold.stop();
        state.PauseTiming();
        f.closeDialogs();
        state.ResumeTiming();
    }
    state.counters["longest_ui_ms"] = double(hold.longestMs());
}

// The payable students' names and searched fields, in the overviews' order, on one connection.
void BM_RawSqliteReadPayableStudents(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle,
                           "SELECT s.id, s.first_name, s.last_name, s.tc, s.phone, s.email FROM students s "
                           "WHERE s.branch_id = ? AND s.deleted_at IS NULL AND EXISTS (SELECT 1 FROM enrollments e "
                           "WHERE e.student_id = s.id AND e.deleted_at IS NULL) ORDER BY s.created_at DESC, s.id",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, kRawBranch.c_str(), int(kRawBranch.size()), SQLITE_STATIC);
        benchmark::DoNotOptimize(bench::readEveryColumn(stmt));
    }
    sqlite3_close(handle);
}

// One payment row by id, on one connection.
void BM_RawSqliteReadPayment(benchmark::State &state)
{
    Fixture &f = fixture();
    const std::string id = f.page->report()->snapshot().payments.front().id.toStdString();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, "SELECT * FROM payments WHERE id = ?", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, id.c_str(), int(id.size()), SQLITE_STATIC);
        benchmark::DoNotOptimize(bench::readEveryColumn(stmt));
    }
    sqlite3_close(handle);
}

// A dialog opened by `open` until `ready` holds for the widget of `name`, closed outside the timing.
template <typename Ready>
void openDialog(benchmark::State &state, const std::function<void()> &open, const char *name, Ready ready)
{
    Fixture &f = fixture();
    UiHold hold;
    for (auto _ : state) {
        hold.start();
        open();
        QWidget *dialog = nullptr;
        waitUntil([&] { return (dialog = f.shownDialog<QWidget>(name)) != nullptr && ready(dialog); });
        hold.stop();
        state.PauseTiming();
        f.closeDialogs();
        state.ResumeTiming();
    }
    state.counters["longest_ui_ms"] = double(hold.longestMs());
}

db::Student benchStudent()
{
    db::Student student;
    student.id = bench::centreId('s', 7);
    student.branchId = kBranch;
    return student;
}

// Registration (0) or the edit of a student (1), until its save button may be pressed, in a
// window wide enough for the two panes (1) or not (0).
void BM_StudentDialogOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool edit = state.range(0) != 0;
    const QSize before = f.navigator->size();
    f.navigator->resize(state.range(1) != 0 ? QSize(1280, 900) : QSize(900, 760));
    QCoreApplication::processEvents();
    openDialog(
        state,
        [&f, edit] {
            showStudentRegistration(f.page, edit ? std::optional<db::Student>(benchStudent()) : std::nullopt);
        },
        "student-dialog",
        [](QWidget *dialog) {
            // This dialog's own button: the window may still hold a closed one.
            QPushButton *save = static_cast<AddStudentDialog *>(dialog)->saveButton();
            return save && save->isEnabled();
        });
    f.navigator->resize(before);
}

void BM_GuardianDialogOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    openDialog(
        state, [&f] { editGuardianDraft(f.page, kBranch); }, "guardian-dialog", [](QWidget *) { return true; });
}

void BM_PlanEditorOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    openDialog(
        state, [&f] { editStudentEnrollment(f.page, *f.scope, benchStudent()); }, "enrollment-draft-editor",
        [](QWidget *) { return true; });
}

// The lookup lists the forms offer (schools, professions, services) and, with `student`, the
// student's row, guardians and plans, on one connection.
void BM_RawSqliteReadStudentForm(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool student = state.range(0) != 0;
    const std::string id = benchStudent().id.toStdString();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    auto read = [handle](const char *sql, const std::string *bound) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        if (bound)
            sqlite3_bind_text(stmt, 1, bound->c_str(), int(bound->size()), SQLITE_STATIC);
        return bench::readEveryColumn(stmt);
    };
    for (auto _ : state) {
        qint64 cells = read("SELECT * FROM schools WHERE deleted_at IS NULL ORDER BY name", nullptr) +
                       read("SELECT * FROM professions WHERE deleted_at IS NULL ORDER BY name", nullptr) +
                       read("SELECT * FROM services WHERE deleted_at IS NULL ORDER BY name", nullptr);
        if (student)
            cells += read("SELECT * FROM students WHERE id = ?", &id) +
                     read("SELECT * FROM guardians WHERE student_id = ? AND deleted_at IS NULL", &id) +
                     read("SELECT * FROM enrollments WHERE student_id = ? AND deleted_at IS NULL", &id);
        benchmark::DoNotOptimize(cells);
    }
    sqlite3_close(handle);
}

} // namespace

BENCHMARK(BM_RawSqliteReadStudentForm)
    ->ArgName("student")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_StudentDialogOpen)
    ->ArgNames({"edit", "wide"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_GuardianDialogOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlanEditorOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawSqliteReadPayableStudents)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NewPaymentDialogOpen)->ArgName("debtor")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawSqliteReadPayment)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_PaymentEditDialogOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    bench::BenchmarkRun run;
    run.ratios = [](const bench::RatioReporter &reporter) {
        for (const char *args : {"/debtor:0", "/debtor:1"})
            reporter.printRatio(std::string("BM_NewPaymentDialogOpen") + args, "BM_RawSqliteReadPayableStudents",
                                std::string("new payment shown and listed") + args +
                                    " / raw payable students on one connection");
        reporter.printRatio("BM_PaymentEditDialogOpen", "BM_RawSqliteReadPayment",
                            "payment edit shown / raw payment row on one connection");
        for (const char *wide : {"/wide:1", "/wide:0"}) {
            reporter.printRatio(std::string("BM_StudentDialogOpen/edit:0") + wide,
                                "BM_RawSqliteReadStudentForm/student:0",
                                std::string("registration ready") + wide + " / raw lookup lists on one connection");
            reporter.printRatio(std::string("BM_StudentDialogOpen/edit:1") + wide,
                                "BM_RawSqliteReadStudentForm/student:1",
                                std::string("student edit ready") + wide +
                                    " / raw lookup lists and the student's rows on one connection");
        }
        reporter.printRatio("BM_GuardianDialogOpen", "BM_RawSqliteReadStudentForm/student:0",
                            "guardian dialog shown / raw lookup lists on one connection");
        reporter.printRatio("BM_PlanEditorOpen", "BM_RawSqliteReadStudentForm/student:0",
                            "plan editor shown / raw lookup lists on one connection");
    };
    run.release = [] { fixture.reset(); };
    return bench::runUiBenchmarks(argc, argv, run, bench::Screen::Offscreen);
}
