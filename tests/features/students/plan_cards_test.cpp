/*
 * Checks what the plan summary and the plan choice card display, by building enrollments in memory
 * and comparing the resulting text, amounts and buttons. The tests start from one plan builder,
 * change the odd field, hand the plan to a widget together with attendance, payments and
 * callbacks, then read the widget back through its accessors. Money goes in as whole cents and
 * comes out as Turkish-formatted lira, and hours are turned into lesson days using the plan's
 * stored rules, 3 hours a day when none are set. The later tests drive the card with mouse,
 * keyboard and accessibility actions and render both widgets at two widths.
 */
#include "core/widgets/collapsible_section.h"
#include "features/students/education_plan_summary.h"
#include "features/students/enrollment_choice_card.h"

#include "students_test_env.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

// Builds an active plan with a fixed id and start date, so tests can expect "01.09.2025" and look
// up child widgets by "plan-1". Zero months stands for an open-ended plan, whose price is then per
// lesson instead of for the whole contract. Leaving out the days models a plan with no monthly day
// breakdown.
db::Enrollment limitedPlan(qint64 months, qint64 totalHours, qint64 price, std::optional<QString> days = {})
{
    db::Enrollment plan;
    plan.id = QStringLiteral("plan-1");
    plan.months = months;
    plan.totalHours = totalHours;
    // Rounds up, so the monthly hours times the months cover the total: 25 hours over 2 months
    // give (25 + 1) / 2 = 13. Zero months takes the fixed 3, which also avoids dividing by zero.
    plan.monthlyHours = months > 0 ? (totalHours + months - 1) / months : 3;
    plan.totalPriceCents = price;
    plan.monthlyDays = std::move(days);
    plan.status = QStringLiteral("active");
    plan.startDate = utcNoon(2025, 9, 1);
    return plan;
}

QString valueOf(const EducationPlanSummary &summary, const char *caption)
{
    const QLabel *label = summary.value(QString::fromUtf8(caption));
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

TEST(EducationPlanSummary, ShowsPlannedAndTakenEducation)
{
    applyTheme();
    // With 3-hour lesson days, 7 hours are 2.33 days, shown as 2.3, while 6 hours are exactly 2
    // and show no decimal.
    const struct {
        const char *name;
        db::Enrollment plan;
        int attended;
        const char *planned;
        const char *taken;
    } cases[] = {
        {"7 of 24 hours", limitedPlan(1, 24, 90000, QStringLiteral("8")), 7, "8 gün / 24 saat", "2.3 gün / 7 saat"},
        {"6 of 24 hours", limitedPlan(1, 24, 90000, QStringLiteral("8")), 6, "8 gün / 24 saat", "2 gün / 6 saat"},
        {"a tie rounds up", limitedPlan(2, 30, 90000), 15, "10 gün / 30 saat", "5 gün / 15 saat"},
    };
    for (const auto &c : cases) {
        EducationPlanSummary summary({c.plan, QStringLiteral("YKS"), c.attended});
        EXPECT_EQ(valueOf(summary, "Planlanan eğitim"), QString::fromUtf8(c.planned)) << c.name;
        EXPECT_EQ(valueOf(summary, "Alınan eğitim"), QString::fromUtf8(c.taken)) << c.name;
    }

    // 8 hours a lesson day: 10 planned hours are 1 whole day, 10 taken are 1.25 → 1.3.
    db::Enrollment eight = limitedPlan(2, 10, 100001);
    // Replaces the default 3-hour lesson day with an 8-hour one, which changes the day counts and
    // daily fees below.
    eight.educationPolicy = EducationPolicy(8, 8, 2, QStringLiteral("monthly")).encode();
    EducationPlanSummary summary({eight, QStringLiteral("YKS"), 10});
    EXPECT_EQ(valueOf(summary, "Planlanan eğitim"), QStringLiteral("1 gün / 10 saat"));
    EXPECT_EQ(valueOf(summary, "Alınan eğitim"), QStringLiteral("1.3 gün / 10 saat"));
    // 100001 cents do not halve evenly: month 1 gets 50001 and month 2 gets 50000, so the months
    // still add up to the contract price. The daily fee divides by the unrounded day count: 5 / 8
    // = 0.625 days, and 500,01 / 0.625 = 800,02, although the line prints 0.6.
    EXPECT_EQ(valueOf(summary, "Aylık ücret"), QStringLiteral("500,01 TL")) << "the first month takes the remainder";
    // No monthly days: 10 hours split 5 / 5 over the months, the price 500,01 / 500,00.
    EXPECT_EQ(summary.monthLines(),
              (QStringList{QStringLiteral("1. ay • 0.6 eğitim günü (5 saat) • 500,01 TL • Günlük 800,02 TL"),
                           QStringLiteral("2. ay • 0.6 eğitim günü (5 saat) • 500,00 TL • Günlük 800,00 TL")}));
    EXPECT_EQ(summary.monthSection()->subtitle(),
              QStringLiteral("Aylık gün bilgisi eksik. Planı düzenleyerek kontrol edin."));
    // The explanation quotes the plan's own hours per day, not the default.
    EXPECT_NE(summary.explanation()->text().indexOf(QStringLiteral("Bir eğitim günü 8 saattir.")), -1);
}

TEST(EducationPlanSummary, ShowsAPulledPlanWhoseRulesThisDeviceWouldNotTake)
{
    applyTheme();
    // Pulled as the server holds them: rules this device's own forms refuse.
    const struct {
        const char *name;
        const char *policy;
        const char *planned;
    } cases[] = {
        {"30 hours a lesson day",
         R"({"version":1,"hours_per_day":30,"payment_cycle":"hours","payment_every":20,"warning_before":4})",
         "1 gün / 30 saat"},
        {"no hours a lesson day",
         R"({"version":1,"hours_per_day":0,"payment_cycle":"monthly","payment_every":8,"warning_before":2})",
         "30 gün / 30 saat"},
    };
    // The JSON is stored as raw text instead of being built through EducationPolicy. Thirty hours
    // at 30 a day make 1 day; with 0 hours a day the expected 30 days match one hour a day, so a
    // zero must not reach a division. Both month lines must still appear.
    for (const auto &c : cases) {
        db::Enrollment plan = limitedPlan(2, 30, 90000);
        plan.educationPolicy = QString::fromUtf8(c.policy);
        EducationPlanSummary summary({plan, QStringLiteral("YKS"), 0});
        EXPECT_EQ(valueOf(summary, "Planlanan eğitim"), QString::fromUtf8(c.planned)) << c.name;
        EXPECT_EQ(summary.monthLines().size(), 2) << c.name;
    }
}

TEST(EducationPlanSummary, ShowsTheAgreedPaidAndOwedAmounts)
{
    applyTheme();
    // Two months of 8 days (24 hours each), 900,00 TL, deposit 100,00 TL, 12 hours in month 1.
    db::Enrollment plan = limitedPlan(2, 48, 90000, QStringLiteral("8,8"));
    plan.depositCents = 10000;
    // After the attended hours come the payments without the deposit, in cents, then the number of
    // lessons attended, then the attended hours month by month. The monthly list matters because
    // the debt is worked out with the fee and hours of the month the lessons fell in.
    EducationPlanSummary summary({plan, QStringLiteral("YKS"), 12, 5000, 4, QList<int>{12, 0}});
    EXPECT_EQ(summary.heading()->text(), QStringLiteral("YKS • 2 ay • Aktif"));
    EXPECT_EQ(valueOf(summary, "Anlaşılan toplam ücret"), QStringLiteral("900,00 TL"));
    EXPECT_EQ(valueOf(summary, "Aylık ücret"), QStringLiteral("450,00 TL"));
    EXPECT_EQ(valueOf(summary, "Plan başlangıcı"), QStringLiteral("01.09.2025"));
    EXPECT_EQ(valueOf(summary, "Kapora"), QStringLiteral("100,00 TL"));
    EXPECT_EQ(valueOf(summary, "Kapora hariç ödeme"), QStringLiteral("50,00 TL"));
    // (450 − 100) × 12 ÷ 24 = 175 earned, 50 paid: 125 due; 900 − 100 − 50 open.
    EXPECT_EQ(valueOf(summary, "Yoklamaya göre cari borç"), QStringLiteral("125,00 TL"));
    EXPECT_EQ(valueOf(summary, "Toplam sözleşme bakiyesi"), QStringLiteral("750,00 TL"));
    EXPECT_EQ(summary.monthLines(),
              (QStringList{QStringLiteral("1. ay • 8 eğitim günü (24 saat) • 450,00 TL • Günlük 56,25 TL"),
                           QStringLiteral("2. ay • 8 eğitim günü (24 saat) • 450,00 TL • Günlük 56,25 TL")}));
    // The day list has an entry for both months, so the warning about missing monthly days stays
    // away.
    EXPECT_TRUE(summary.monthSection()->subtitle().isEmpty());
    // The plan stores no rules of its own, so this text shows the defaults: 3 hours a day, payment
    // at the end of the month, warning 2 lesson days ahead.
    EXPECT_EQ(
        summary.explanation()->text(),
        QStringLiteral("Cari borç, alınan eğitimin ayına ait ücret ve gün sayısıyla hesaplanır. Bir eğitim günü 3 "
                       "saattir. Kapora ilk ay ücretinden, diğer ödemeler cari tutardan düşülür.\nÖdeme kuralı: "
                       "Her eğitim ayının sonunda; 2 eğitim günü önce uyarı."));
}

TEST(EducationPlanSummary, EdgeCasesOfTheLimitedCard)
{
    applyTheme();
    // A price that does not divide: 1.000,00 TL over 3 months of 8 days.
    EducationPlanSummary uneven({limitedPlan(3, 72, 100000, QStringLiteral("8,8,8")), QStringLiteral("YKS")});
    // 100000 / 3 leaves one cent over, and month 1 takes it: 33334, 33333, 33333. Divided by 8
    // days, both amounts round to 41,67.
    EXPECT_EQ(valueOf(uneven, "Aylık ücret"), QStringLiteral("333,34 TL"));
    EXPECT_EQ(uneven.monthLines().at(0),
              QStringLiteral("1. ay • 8 eğitim günü (24 saat) • 333,34 TL • Günlük 41,67 TL"));
    EXPECT_EQ(uneven.monthLines().at(2),
              QStringLiteral("3. ay • 8 eğitim günü (24 saat) • 333,33 TL • Günlük 41,67 TL"));

    db::Enrollment noStart = limitedPlan(6, 144, 60000, QStringLiteral("8,8,8,8,8,0"));
    noStart.startDate.reset();
    EducationPlanSummary six({noStart, QStringLiteral("YKS")});
    EXPECT_EQ(valueOf(six, "Plan başlangıcı"), QStringLiteral("—"));
    EXPECT_TRUE(six.monthSection()->isExpanded()) << "6 months open";
    // A 0-day month breaks the breakdown: the hours are split evenly instead.
    EXPECT_FALSE(six.monthSection()->subtitle().isEmpty());

    // Six and seven months sit on either side of the limit at which the month list starts
    // collapsed. This plan also has no hours, so there are no days to divide 100,00 TL by, and the
    // daily fee must read 0,00.
    EducationPlanSummary seven({limitedPlan(7, 0, 70000), QStringLiteral("YKS")});
    EXPECT_FALSE(seven.monthSection()->isExpanded()) << "7 months closed";
    EXPECT_EQ(seven.monthLines().at(0), QStringLiteral("1. ay • 0 eğitim günü (0 saat) • 100,00 TL • Günlük 0,00 TL"));

    // A missing callback has two different effects: the edit button stays but is disabled, while
    // the payments button is not created at all.
    EXPECT_FALSE(seven.editButton()->isEnabled()) << "no onEdit";
    EXPECT_EQ(seven.paymentsButton(), nullptr) << "no onPayments";
    int edits = 0, payments = 0;
    EducationPlanSummary both({limitedPlan(1, 24, 100, QStringLiteral("8")), QStringLiteral("YKS"), 0, 0, 0,
                               std::nullopt, [&] { ++edits; }, nullptr, [&] { ++payments; }});
    // Shown before the clicks so the layout has given both buttons their real positions.
    both.show();
    QTest::mouseClick(both.editButton(), Qt::LeftButton);
    QTest::mouseClick(both.paymentsButton(), Qt::LeftButton);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(payments, 1);
}

TEST(EducationPlanSummary, OpenEndedPlanAccruesPerLessonDay)
{
    applyTheme();
    db::Enrollment plan = limitedPlan(0, 0, 25000);
    plan.status = QStringLiteral("completed");
    // The debt follows the 4 lessons, not the 12 hours: 4 × 250,00 = 1.000,00 accrued, less 500,00
    // paid, leaves 500,00.
    EducationPlanSummary summary({plan, QStringLiteral("Özel ders"), 12, 50000, 4});
    EXPECT_EQ(summary.heading()->text(), QStringLiteral("Özel ders • Süresiz • Tamamlandı"));
    EXPECT_EQ(valueOf(summary, "Ders başı ücret"), QStringLiteral("250,00 TL"));
    EXPECT_EQ(valueOf(summary, "Geldi"), QStringLiteral("4 ders"));
    EXPECT_EQ(valueOf(summary, "Biriken ücret"), QStringLiteral("1.000,00 TL"));
    EXPECT_EQ(valueOf(summary, "Alınan ödeme"), QStringLiteral("500,00 TL"));
    EXPECT_EQ(valueOf(summary, "Cari borç"), QStringLiteral("500,00 TL"));
    EXPECT_EQ(summary.paymentsButton(), nullptr);
    // Without a fixed number of months there is nothing to break down, so these accessors return
    // null; callers must check before using them.
    EXPECT_EQ(summary.explanation(), nullptr);
    EXPECT_EQ(summary.monthSection(), nullptr);
}

TEST(EducationPlanSummary, UnreadableStoredRulesShowTheirSentence)
{
    applyTheme();
    db::Enrollment plan = limitedPlan(1, 24, 100);
    plan.educationPolicy = QStringLiteral(R"({"version":2})");
    EducationPlanSummary summary({plan, QStringLiteral("YKS")});
    // A fatal assertion, because the next line dereferences the label.
    ASSERT_NE(summary.errorLabel(), nullptr);
    EXPECT_EQ(summary.errorLabel()->text(), QStringLiteral("Desteklenmeyen veya eksik eğitim kuralı."));
}

TEST(EnrollmentChoiceCard, DescribesThePlanAndItsProgress)
{
    applyTheme();
    db::Enrollment open = limitedPlan(0, 0, 15000);
    db::Enrollment over = limitedPlan(3, 72, 90000);
    db::Enrollment partial = limitedPlan(2, 25, 90000);
    partial.status = QStringLiteral("cancelled");
    db::Enrollment empty = limitedPlan(1, 0, 100);
    empty.status = QStringLiteral("completed");
    // The progress value is capped while the text is not: 80 of 72 hours gives 1.0 but still
    // prints "80 / 72". An open-ended plan has no total, hence no value and no bar, whereas a plan
    // of 0 hours keeps its bar at 0.0 instead of dividing by zero. Days here keep a fraction with
    // a comma: 25 / 3 is "8,3".
    const struct {
        const char *name;
        db::Enrollment plan;
        int attended;
        const char *detail;
        std::optional<double> progress;
        const char *hours;
    } cases[] = {
        {"open-ended", open, 9, "Süresiz • Ders başı 150,00 TL • Aktif", std::nullopt, "9 saat eğitim alındı"},
        {"over the plan", over, 80, "3 ay • 24 gün • Aktif", 1.0, "80 / 72 saat tamamlandı"},
        {"part of a day", partial, 5, "2 ay • 8,3 gün • İptal", 0.2, "5 / 25 saat tamamlandı"},
        {"no hours", empty, 3, "1 ay • 0 gün • Tamamlandı", 0.0, "3 / 0 saat tamamlandı"},
    };
    for (const auto &c : cases) {
        // The fourth value opens the plan and the fifth deletes it; leaving the fifth empty is
        // what removes the delete button checked below.
        EnrollmentChoiceCard card({c.plan, QStringLiteral("YKS"), c.attended, [] {}, {}});
        EXPECT_EQ(card.detailLine()->text(), QString::fromUtf8(c.detail)) << c.name;
        EXPECT_EQ(card.progress(), c.progress) << c.name;
        EXPECT_EQ(card.progressBar() != nullptr, c.progress.has_value()) << c.name;
        EXPECT_EQ(card.progressLine()->text(), QString::fromUtf8(c.hours)) << c.name;
        EXPECT_EQ(card.deleteButton(), nullptr) << c.name;
        EXPECT_NE(card.findChild<QLabel *>(QStringLiteral("course-choice-open")), nullptr) << c.name;
    }
    EXPECT_EQ(EnrollmentChoiceCard::money(123450), QStringLiteral("1.234,50 TL"));

    db::Enrollment broken = limitedPlan(2, 48, 100);
    broken.educationPolicy = QStringLiteral(R"({"version":2})");
    EnrollmentChoiceCard unreadable({broken, QStringLiteral("YKS"), 0, [] {}, {}});
    // When the rules cannot be read, the error sentence takes the place of the day count, and the
    // months and status remain.
    EXPECT_EQ(unreadable.detailLine()->text(),
              QStringLiteral("2 ay • Desteklenmeyen veya eksik eğitim kuralı. • Aktif"));
}

TEST(EnrollmentChoiceCard, OpensOnAClickAndDeletesThroughItsIcon)
{
    applyTheme();
    int opened = 0, deleted = 0;
    QWidget host;
    host.resize(420, 220);
    // The host owns the card, which is therefore freed when the host leaves scope.
    auto *card = new EnrollmentChoiceCard({limitedPlan(2, 48, 90000, QStringLiteral("8,8")), QStringLiteral("YKS"), 30,
                                           [&] { ++opened; }, [&] { ++deleted; }},
                                          &host);
    card->setGeometry(10, 10, 400, 200);
    host.show();
    drainEvents();
    // The object name ends in the plan's id, which keeps the buttons of several cards apart.
    QToolButton *remove = host.findChild<QToolButton *>(QStringLiteral("course-delete-plan-1"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Eğitimi sil"));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(opened, 0) << "the icon does not open the plan";
    // The position is in the card's own coordinates, inside its 400 by 200 area and away from the
    // delete icon.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(40, 120));
    EXPECT_EQ(opened, 1);
    // The counter now runs through three routes to the same callback: mouse, Return key and
    // accessible press, each adding exactly one.
    card->setFocus();
    QTest::keyClick(card, Qt::Key_Return);
    EXPECT_EQ(opened, 2);

    // Assistive tools see a button they press; the icon, on every plan's card, names its plan.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(remove->accessibleDescription(), QStringLiteral("YKS"));
}

TEST(PlanCards, Screenshots)
{
    applyTheme();
    for (int width : {760, 380}) {
        QWidget page;
        page.setAutoFillBackground(true);
        page.resize(width, 1500);
        // The page owns this layout, and the widgets added to it become the page's children, so
        // they are all freed at the end of each pass.
        auto *column = new QVBoxLayout(&page);
        db::Enrollment plan = limitedPlan(3, 72, 100000, QStringLiteral("8,8,8"));
        plan.depositCents = 20000;
        column->addWidget(new EnrollmentChoiceCard({plan, QStringLiteral("YKS Hazırlık"), 30, [] {}, [] {}}));
        column->addWidget(new EnrollmentChoiceCard({limitedPlan(0, 0, 15000), QStringLiteral("Özel ders"), 9, [] {}}));
        // The monthly hours 24, 6 and 0 add up to the 30 attended, and 30 hours at 3 a day are the
        // 10 lessons, so the picture shows consistent figures.
        column->addWidget(new EducationPlanSummary(
            {plan, QStringLiteral("YKS Hazırlık"), 30, 15000, 10, QList<int>{24, 6, 0}, [] {}, nullptr, [] {}}));
        column->addWidget(
            new EducationPlanSummary({limitedPlan(0, 0, 25000), QStringLiteral("Özel ders"), 12, 50000, 4, {}, [] {}}));
        // Takes up the spare height of the 1500-pixel page so the cards are not stretched.
        column->addStretch(1);
        page.show();
        drainEvents();
        // The width is part of the name, so the narrow picture does not overwrite the wide one.
        EXPECT_TRUE(saveScreenshot(page, QStringLiteral("plan_cards_%1").arg(width)));
    }
}
