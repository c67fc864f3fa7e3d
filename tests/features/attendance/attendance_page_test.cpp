#include "core/finance/attendance_debt.h"
#include "core/finance/education_pricing.h"
#include "core/formatters/display_text.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/snack_bar.h"
#include "features/attendance/attendance_card_list.h"
#include "features/attendance/attendance_student_card.h"
#include "features/attendance/attendance_widgets.h"

#include "attendance_test_env.h"
#include "core/widgets/dialog_reading.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::attendance;

namespace {

const AttendanceScope kMath{QStringLiteral("math")};
constexpr qint64 kDayMs = 24LL * 3600 * 1000;

template <typename T> T *find(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// The shown one: a closed dialog's widgets linger until deleted.
template <typename T> T *shown(QWidget &root, const QString &name)
{
    for (T *widget : root.findChildren<T *>(name))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible());
    QTest::mouseClick(widget, Qt::LeftButton);
}

QString snackText(QWidget *page)
{
    SnackBarHost *host = page->findChild<SnackBarHost *>();
    return host ? host->text() : QString();
}

QString expectedDayLabel(QDate date)
{
    return date == QDate::currentDate() ? QStringLiteral("Bugün") : dateText(date);
}

struct MathWorld : AttendanceWorld {
    explicit MathWorld(QDateTime now = localInstant(QDate(2026, 3, 10), QTime(10, 0)))
        : AttendanceWorld(now)
    {
        addService(QStringLiteral("math"), QStringLiteral("Matematik"));
        student = registerStudent(QStringLiteral("Deniz"), QStringLiteral("Yıldız"), {plan(QStringLiteral("math"))},
                                  QStringLiteral("12345678901"));
        planId = plansOf(student).front().id;
    }
    QString student;
    QString planId;
};

} // namespace

TEST(AttendancePageTest, FollowsTodayAcrossMidnightAndStopsWhileInTheBackground)
{
    MathWorld world(localInstant(QDate(2026, 3, 10), QTime(23, 59)));
    AttendancePage *page = world.openPage(kMath);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->date(), QDate(2026, 3, 10));
    EXPECT_TRUE(page->followsToday());
    EXPECT_TRUE(find<QWidget>(page, "attendance-follow-today")->isVisible());
    EXPECT_FALSE(find<QWidget>(page, "attendance-return-today")->isVisible());
    EXPECT_EQ(find<QPushButton>(page, "attendance-date-picker")->text(), QStringLiteral("10.03.2026"));

    // Local midnight moves the page to the new day.
    world.clock.advance(61'000);
    EXPECT_EQ(page->date(), QDate(2026, 3, 11));
    EXPECT_EQ(find<QPushButton>(page, "attendance-date-picker")->text(), QStringLiteral("11.03.2026"));

    // A clock set forward by a day shows within 60 s.
    world.clock.setNow(world.clock.now().addMSecs(kDayMs));
    world.clock.advance(60'000);
    EXPECT_EQ(page->date(), QDate(2026, 3, 12));

    // A past day chosen in the picker stays over midnight.
    click(find<QPushButton>(page, "attendance-date-picker"));
    drainEvents();
    auto *panel = shown<DatePickerPanel>(world.window, QStringLiteral("date-picker-panel"));
    ASSERT_NE(panel, nullptr);
    panel->setSelectedDate(QDate(2026, 3, 5));
    click(shown<QPushButton>(world.window, QStringLiteral("date-picker-confirm")));
    ASSERT_TRUE(waitUntil([&] { return page->date() == QDate(2026, 3, 5); }));
    EXPECT_FALSE(page->followsToday());
    EXPECT_FALSE(page->dateTimersActive());
    EXPECT_TRUE(find<QWidget>(page, "attendance-return-today")->isVisible());
    EXPECT_FALSE(find<QWidget>(page, "attendance-follow-today")->isVisible());
    world.clock.advance(kDayMs);
    EXPECT_EQ(page->date(), QDate(2026, 3, 5));

    // "Bugüne Dön" brings back today and the chip.
    click(find<QPushButton>(page, "attendance-return-today"));
    EXPECT_EQ(page->date(), QDate(2026, 3, 13));
    EXPECT_TRUE(page->followsToday());
    EXPECT_TRUE(page->dateTimersActive());
    EXPECT_TRUE(find<QWidget>(page, "attendance-follow-today")->isVisible());

    // Choosing today's date in the picker follows today again.
    click(find<QPushButton>(page, "attendance-date-picker"));
    drainEvents();
    shown<DatePickerPanel>(world.window, QStringLiteral("date-picker-panel"))->setSelectedDate(QDate(2026, 3, 2));
    click(shown<QPushButton>(world.window, QStringLiteral("date-picker-confirm")));
    ASSERT_TRUE(waitUntil([&] { return page->date() == QDate(2026, 3, 2); }));
    click(find<QPushButton>(page, "attendance-date-picker"));
    drainEvents();
    shown<DatePickerPanel>(world.window, QStringLiteral("date-picker-panel"))->setSelectedDate(QDate(2026, 3, 13));
    click(shown<QPushButton>(world.window, QStringLiteral("date-picker-confirm")));
    ASSERT_TRUE(waitUntil([&] { return page->date() == QDate(2026, 3, 13); }));
    EXPECT_TRUE(page->followsToday());
    EXPECT_TRUE(page->dateTimersActive());

    // In the background the timers stop; losing the focus alone changes nothing.
    page->didChangeAppLifecycleState(Qt::ApplicationInactive);
    EXPECT_TRUE(page->dateTimersActive());
    page->didChangeAppLifecycleState(Qt::ApplicationHidden);
    EXPECT_FALSE(page->applicationActive());
    EXPECT_FALSE(page->dateTimersActive());
    EXPECT_EQ(world.clock.activeTimerCount(), 0);
    world.clock.setNow(world.clock.now().addMSecs(2 * kDayMs));
    world.clock.advance(120'000);
    EXPECT_EQ(page->date(), QDate(2026, 3, 13));
    // Back on a later day: that day at once, timers again.
    page->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(page->date(), QDate(2026, 3, 15));
    EXPECT_TRUE(page->dateTimersActive());
    page->didChangeAppLifecycleState(Qt::ApplicationSuspended);
    EXPECT_FALSE(page->dateTimersActive());
}

TEST(AttendancePageTest, MarksPresentAbsentAndClearsWithTheDomainsSums)
{
    MathWorld world;
    AttendancePage *page = world.openPage(kMath);
    ASSERT_NE(page, nullptr);
    const db::Enrollment plan = world.plansOf(world.student).front();
    ASSERT_EQ(plan.totalHours, 24);

    // Three lesson days "Geldi"; the page follows the clock from day to day.
    for (int day = 0; day < 3; ++day) {
        SCOPED_TRACE(day);
        if (day > 0)
            world.clock.advance(kDayMs);
        ASSERT_EQ(page->date(), QDate(2026, 3, 10 + day));
        // The rows of the new day are computed off the UI thread; until then the cards wait.
        if (AttendanceStudentCard *stale = page->cardFor(world.planId); stale && page->rowsDate() != page->date())
            EXPECT_FALSE(stale->mainButton()->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return page->rowsDate() == page->date(); }));
        AttendanceStudentCard *card = page->cardFor(world.planId);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->mainButton()->text(), QStringLiteral("Geldi İşaretle"));
        EXPECT_FALSE(card->clearAction()->isEnabled()) << "nothing to clear on a day without a mark";
        click(card->mainButton());
        // A second tap while the first save runs is ignored.
        EXPECT_TRUE(page->isBusy(world.planId));
        EXPECT_FALSE(card->mainButton()->isEnabled());
        Q_EMIT card->markRequested(3);
        QTest::mouseClick(card->mainButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !page->isBusy(world.planId); }));
        EXPECT_EQ(snackText(page), QStringLiteral("3 saat katılım kaydedildi."));
        ASSERT_TRUE(waitUntil([&] {
            AttendanceStudentCard *c = page->cardFor(world.planId);
            return c && c->data().row.dayMark.has_value();
        }));
    }
    EXPECT_EQ(world.attendanceEvents(), (QStringList{"attendance.marked", "attendance.marked", "attendance.marked"}));

    AttendanceStudentCard *card = page->cardFor(world.planId);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->hoursLabel()->text(), QStringLiteral("9 / 24 saat"));
    EXPECT_EQ(card->hoursLeftLabel()->text(), QStringLiteral("Bitmeye 15 saat kaldı (3/8 gün)"));
    EXPECT_EQ(card->dayPill()->text(),
              QStringLiteral("✓ ") + expectedDayLabel(page->date()) + QStringLiteral(" Geldi"));
    EXPECT_EQ(card->mainButton()->text(), QStringLiteral("İptal Et"));
    EXPECT_EQ(
        card->findChild<AttendanceProgressBar *>(QStringLiteral("attendance-progress-") + world.planId)->progress(),
        9.0 / 24.0);

    // Due and accrued are the domain's.
    const AttendanceListRow &row = card->data().row;
    EXPECT_EQ(row.attendedHours, 9);
    EXPECT_EQ(row.attendedLessons, 3);
    AttendancePaymentInput in;
    in.attendedHours = 9;
    in.attendedLessons = 3;
    in.attendedMonthlyHours = row.monthHours;
    in.depositCents = plan.depositCents;
    in.educationPolicy = plan.educationRules();
    in.monthlyDays = parseMonthlyDays(plan.monthlyDays);
    in.monthlyHours = int(plan.monthlyHours);
    in.months = int(plan.months);
    in.totalHours = int(plan.totalHours);
    in.totalPriceCents = plan.totalPriceCents;
    const AttendancePaymentState state = attendancePaymentState(in);
    EXPECT_GT(state.debt().accruedCents(), 0);
    EXPECT_EQ(state.debt().accruedCents(), plan.totalPriceCents * 9 / 24);
    EXPECT_EQ(card->statePill()->text(), state.title());
    QString detail = state.detail();
    if (state.debt().dueCents() >= 1)
        detail += QStringLiteral(" Cari borç: ") + currencyText(state.debt().dueCents());
    EXPECT_EQ(card->detailLabel()->text(), detail);
    EXPECT_EQ(card->remainingLabel()->text(), QStringLiteral("Toplam kalan: ") + currencyText(plan.totalPriceCents));

    // "İptal Et" asks first; "Vazgeç" keeps the mark and frees the row.
    click(card->mainButton());
    auto *cancel = shown<QPushButton>(world.window, QStringLiteral("confirm-dialog-cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(page->isBusy(world.planId));
    click(cancel);
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(world.planId); }));
    EXPECT_EQ(world.attendanceEvents().size(), 3);
    card = page->cardFor(world.planId);
    EXPECT_TRUE(card->mainButton()->isEnabled());

    // Confirmed: the day is cleared and an "attendance.deleted" event queued.
    click(card->mainButton());
    drainEvents();
    click(shown<QPushButton>(world.window, QStringLiteral("confirm-dialog-confirm")));
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(world.planId); }));
    EXPECT_EQ(snackText(page), QStringLiteral("Yoklama kaydı iptal edildi."));
    EXPECT_EQ(world.attendanceEvents().last(), QStringLiteral("attendance.deleted"));
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(world.planId)->hoursLabel()->text() == "6 / 24 saat"; }));

    // "Gelmedi • 0 Saat" keeps an absent mark; the main action offers "Geldi" again.
    card = page->cardFor(world.planId);
    EXPECT_EQ(card->presentAction()->text(), QStringLiteral("Geldi • 3 Saat"));
    card->absentAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(world.planId); }));
    EXPECT_EQ(snackText(page), QStringLiteral("Gelmedi olarak kaydedildi."));
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(world.planId)->dayPill()->isVisible(); }));
    card = page->cardFor(world.planId);
    EXPECT_EQ(card->dayPill()->text(), expectedDayLabel(page->date()) + QStringLiteral(" gelmedi"));
    EXPECT_EQ(card->mainButton()->text(), QStringLiteral("Geldi İşaretle"));
    EXPECT_TRUE(card->clearAction()->isEnabled());
    EXPECT_EQ(world.attendanceEvents().last(), QStringLiteral("attendance.marked"));
}

// An absence is a record: the row no longer says that there is none, on that day or later.
TEST(AttendancePageTest, AnAbsentMarkIsNotToldAsNoRecord)
{
    MathWorld world;
    AttendancePage *page = world.openPage(kMath);
    ASSERT_NE(page, nullptr);
    AttendanceStudentCard *card = page->cardFor(world.planId);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->statePill()->text(), QStringLiteral("Başlamadı"));
    EXPECT_EQ(card->detailLabel()->text(), QStringLiteral("Henüz yoklama kaydı yok"));
    EXPECT_TRUE(card->detailLabel()->isVisible());

    card->absentAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(world.planId); }));
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(world.planId)->dayPill()->isVisible(); }));
    card = page->cardFor(world.planId);
    EXPECT_EQ(card->dayPill()->text(), expectedDayLabel(page->date()) + QStringLiteral(" gelmedi"));
    EXPECT_EQ(card->statePill()->text(), QStringLiteral("Başlamadı"));
    EXPECT_FALSE(card->detailLabel()->isVisible()) << card->detailLabel()->text().toStdString();

    // The next day, without a mark of its own.
    world.clock.advance(kDayMs);
    ASSERT_TRUE(waitUntil([&] { return !page->cardFor(world.planId)->dayPill()->isVisible(); }));
    EXPECT_FALSE(page->cardFor(world.planId)->detailLabel()->isVisible());
}

// The action menu of a row opens under its button and inside the window, whose right end
// the button stands at.
TEST(AttendancePageTest, TheActionMenuOpensInsideTheWindow)
{
    MathWorld world;
    AttendancePage *page = world.openPage(kMath);
    ASSERT_NE(page, nullptr);
    // Narrower than the screen, so that the screen's edge would not pull the menu in, and
    // wide enough for the card to stand its actions at its right end.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    world.window.move(screen.topLeft());
    for (const QSize size : {QSize(screen.width() - 10, 700), QSize(screen.width() + 200, 700)}) {
        SCOPED_TRACE(size.width());
        world.window.resize(size);
        drainEvents();
        AttendanceStudentCard *card = page->cardFor(world.planId);
        ASSERT_NE(card, nullptr);
        ASSERT_GE(card->width(), AttendanceStudentCard::rowMinWidth);
        click(card->menuButton());
        QMenu *menu = card->actionMenu();
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        const QRect window(world.window.mapToGlobal(QPoint(0, 0)), world.window.size());
        EXPECT_TRUE(window.contains(menu->geometry()))
            << menu->geometry().x() << "+" << menu->width() << " in " << window.x() << "+" << window.width();
        const QRect button(card->menuButton()->mapToGlobal(QPoint(0, 0)), card->menuButton()->size());
        EXPECT_EQ(menu->geometry().top(), button.bottom() + 1);
        menu->hide();
        drainEvents();
    }
}

TEST(AttendancePageTest, AFailedSaveSaysSoAndFreesTheRow)
{
    MathWorld world;
    AttendancePage *page = world.openPage(kMath);
    ASSERT_NE(page, nullptr);
    // Someone without the right to change students signs in; the list stays readable.
    signInUser(world.db(), QStringLiteral("u-2"), QStringLiteral("staff"), {kBranch}, {});
    ASSERT_TRUE(waitUntil([&] { return page->list()->isVisible() && page->cardFor(world.planId); }));
    AttendanceStudentCard *card = page->cardFor(world.planId);
    click(card->mainButton());
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(world.planId); }));
    EXPECT_EQ(snackText(page), QStringLiteral("Yoklama kaydedilemedi. Lütfen tekrar deneyin."));
    EXPECT_TRUE(world.attendanceEvents().isEmpty());
}

namespace {

// Three students in the course, in list order: Deniz, Ilgaz and Işıl.
struct ThreeStudentsWorld : MathWorld {
    ThreeStudentsWorld()
    {
        ilgaz = plansOf(registerStudent(QStringLiteral("Ilgaz"), QStringLiteral("Kaya"), {plan(QStringLiteral("math"))},
                                        QStringLiteral("12345678902")))
                    .front();
        isil = plansOf(registerStudent(QStringLiteral("Işıl"), QStringLiteral("Aydın"), {plan(QStringLiteral("math"))},
                                       QStringLiteral("12345678903")))
                   .front();
    }
    db::Enrollment ilgaz;
    db::Enrollment isil;
};

// Where a focus change went: "row:" and the plan of the card it went into, "dialog" for an
// open question, else the control's object name.
QString placeOf(QWidget *widget, Navigator *navigator)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *card = qobject_cast<AttendanceStudentCard *>(w))
            return QStringLiteral("row:") + card->data().row.enrollment.id;
        if (w->objectName() == QLatin1String("confirm-dialog"))
            return QStringLiteral("dialog");
    }
    if (navigator->depth() > 1 && navigator->isAncestorOf(widget) && !navigator->home()->isAncestorOf(widget))
        return QStringLiteral("dialog");
    return QStringLiteral("<%1>").arg(widget ? widget->objectName() : QStringLiteral("none"));
}

} // namespace

// A row's action pressed by keyboard: while it runs, and while its question is open, the
// focus stays on that row (never on the next student's, nor out of the list), it ends on the
// same action, and the message is heard with the student's name.
TEST(AttendancePageTest, TheFocusStaysOnTheRowActedOnAndTheMessageNamesTheStudent)
{
    const struct {
        const char *name;
        bool markedFirst;    // the row is marked present before: its action is "İptal Et"
        bool byMenu;         // "Gelmedi • 0 Saat" from the row's menu instead of the main action
        const char *answer;  // the question's button pressed, when one is asked
        bool withoutRight;   // someone without the right to change students is signed in
        bool lastRow;        // Işıl's row, the list's last, instead of Ilgaz's
        const char *message; // shown, empty for none
    } cases[] = {
        {"present", false, false, nullptr, false, false, "3 saat katılım kaydedildi."},
        {"cancel, then Vazgeç", true, false, "confirm-dialog-cancel", false, false, ""},
        {"cancel, confirmed", true, false, "confirm-dialog-confirm", false, false, "Yoklama kaydı iptal edildi."},
        {"absent from the menu", false, true, nullptr, false, false, "Gelmedi olarak kaydedildi."},
        {"refused, last row", false, false, nullptr, true, true, "Yoklama kaydedilemedi. Lütfen tekrar deneyin."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ThreeStudentsWorld world;
        const db::Enrollment &acted = c.lastRow ? world.isil : world.ilgaz;
        const QString plan = acted.id;
        const QString student = c.lastRow ? QStringLiteral("Işıl Aydın") : QStringLiteral("Ilgaz Kaya");
        if (c.markedFirst) {
            MarkAttendanceInput mark;
            mark.studentId = acted.studentId;
            mark.enrollmentId = plan;
            mark.date = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
            mark.hours = 3;
            await(world.db().markAttendance(mark));
        }
        AttendancePage *page = world.openPage(kMath);
        ASSERT_NE(page, nullptr);
        if (c.withoutRight)
            signInUser(world.db(), QStringLiteral("u-2"), QStringLiteral("staff"), {kBranch}, {});
        ASSERT_TRUE(waitUntil([&] {
            AttendanceStudentCard *card = page->rowsDate() == page->date() ? page->cardFor(plan) : nullptr;
            return page->rows().size() == 3 && card && card->data().row.dayMark.has_value() == c.markedFirst &&
                   card->mainButton()->isEnabled();
        }));
        world.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&world.window));
        AttendanceStudentCard *card = page->cardFor(plan);
        QWidget *action = c.byMenu ? static_cast<QWidget *>(card->menuButton()) : card->mainButton();
        action->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), action);

        AccessibleEventLog log;
        QStringList places;
        const QMetaObject::Connection watch =
            QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget *, QWidget *now) {
                // Nothing focused (a popup menu has the keyboard) tells tools nothing.
                if (now)
                    places << placeOf(now, world.navigator);
            });
        if (c.byMenu) {
            QTest::keyClick(action, Qt::Key_Space);
            ASSERT_TRUE(waitUntil([&] { return card->actionMenu()->isVisible(); }));
            card->actionMenu()->setActiveAction(card->absentAction());
            QTest::keyClick(card->actionMenu(), Qt::Key_Return);
        } else {
            QTest::keyClick(action, Qt::Key_Space);
        }
        if (c.answer) {
            QPushButton *answer = nullptr;
            ASSERT_TRUE(waitUntil(
                [&] { return (answer = shown<QPushButton>(world.window, QString::fromLatin1(c.answer))) != nullptr; }));
            answer->setFocus(Qt::TabFocusReason);
            QTest::keyClick(answer, Qt::Key_Space);
        }
        ASSERT_TRUE(waitUntil([&] { return !page->isBusy(plan); }));
        drainEvents();
        QObject::disconnect(watch);

        // Every place the focus went: the row acted on, or the question over it.
        for (const QString &place : places)
            EXPECT_TRUE(place == QStringLiteral("row:") + plan || place == QStringLiteral("dialog"))
                << place.toStdString() << " in " << places.join(QStringLiteral(", ")).toStdString();
        AttendanceStudentCard *now = page->cardFor(plan);
        ASSERT_NE(now, nullptr);
        QWidget *expected = c.byMenu ? static_cast<QWidget *>(now->menuButton()) : now->mainButton();
        // The offscreen platform leaves the window inactive after a popup: active again, as on screen.
        world.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&world.window));
        waitUntil([&] { return QApplication::focusWidget() == expected; });
        EXPECT_EQ(QApplication::focusWidget(), expected);
        if (*c.message) {
            EXPECT_EQ(snackText(page), QString::fromUtf8(c.message));
            EXPECT_EQ(announcementFault(log, student + QStringLiteral(": ") + QString::fromUtf8(c.message)), QString());
        } else {
            EXPECT_EQ(snackText(page), QString());
        }
    }
}

namespace {

const DialogReadingCase kAttendanceDialogs[] = {
    {"CancellingADaysMark",
     [] {
         auto world = std::make_shared<MathWorld>();
         AttendancePage *page = world->openPage(kMath);
         if (!page || !waitUntil([&] { return page->rowsDate() == page->date() && page->cardFor(world->planId); }))
             return OpenDialog{};
         click(page->cardFor(world->planId)->mainButton());
         if (!waitUntil([&] {
                 AttendanceStudentCard *card = page->cardFor(world->planId);
                 return !page->isBusy(world->planId) && card && card->data().row.dayMark.has_value();
             }))
             return OpenDialog{};
         click(page->cardFor(world->planId)->mainButton());
         drainEvents();
         return openOn(world, &world->window);
     },
     QStringLiteral("Yoklama iptal edilsin mi?"), QStringLiteral("10.03.2026 tarihindeki yoklama iptal edilecek.")},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Attendance, DialogReadingTest, ::testing::ValuesIn(kAttendanceDialogs), dialogCaseName);
