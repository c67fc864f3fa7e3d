/*
 * Checks how attendancePaymentState turns attendance, payments and an education policy into a
 * level, a Turkish title and detail text, and a debt. Builders set up a three-month plan, a
 * two-month plan with day counts and an open-ended plan, and two wrappers change the cycle or
 * blank out the plan hours. One table runs them all. The expected results depend on where the
 * hours fall in the payment period as well as on what is owed, so equal hours can give different
 * levels. The last test ties the carried debt to calculateAttendanceDebt.
 */
#include "core/finance/attendance_debt.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;
using Level = AttendancePaymentLevel;

namespace {

// 3 hours a day, paid every 8 education days, warned 2 days before (P = 24, W = 6);
// three months, 72 hours, 24 a month, 900 kuruş, no deposit.
AttendancePaymentInput everyEightDays(int hours, qint64 paid)
{
    AttendancePaymentInput in;
    in.attendedHours = hours;
    // Rounds up to whole 3-hour lessons, so 20 hours give 7. The detail texts that report
    // completed days show this count, so changing the rounding changes the expected strings.
    in.attendedLessons = (hours + 2) / 3;
    in.educationPolicy = EducationPolicy(3, 8, 2, QStringLiteral("days"));
    in.months = 3;
    in.monthlyHours = 24;
    in.totalHours = 72;
    // Works out at 300 a month, or 12.5 an hour: 12 hours owe 150 and 18 hours owe 225.
    in.totalPriceCents = 900;
    in.paidCents = paid;
    return in;
}

// Monthly cycle, 3 hours a day, warning 2 days (W = 6); two months of 8 lesson
// days, 900 kuruş, 100 deposit.
AttendancePaymentInput monthlyByDays(QList<int> monthHours, qint64 paid, bool perMonth = true)
{
    AttendancePaymentInput in;
    in.attendedHours = 0;
    // Summing the months keeps the total in step with the per-month list, since one of the two
    // paths sees only the total.
    for (int h : monthHours)
        in.attendedHours += h;
    in.attendedLessons = (in.attendedHours + 2) / 3;
    // Setting the per-month hours makes the level be decided month by month. Leaving them out
    // makes the period come from walking the total through the months, which yields different
    // titles and details for similar hours: 24 plus 12 unpaid reads "Kesin Ödeme!", while 24 plus
    // 6 without the list reads "Geçmiş Borç!".
    if (perMonth)
        in.attendedMonthlyHours = monthHours;
    in.educationPolicy = EducationPolicy();
    in.monthlyDays = {8, 8};
    in.months = 2;
    in.monthlyHours = 24;
    in.totalHours = 48;
    in.totalPriceCents = 900;
    // Comes off month 1 alone, leaving 350 there and 450 in month 2. So 24 plus 3 hours accrue
    // 406.25, rounded to 406, and a payment of 400 leaves 6 due.
    in.depositCents = 100;
    in.paidCents = paid;
    return in;
}

AttendancePaymentInput openEnded(int hours, int lessons, qint64 paid)
{
    AttendancePaymentInput in;
    in.attendedHours = hours;
    in.attendedLessons = lessons;
    // Price of one lesson day, not of the whole plan: 2 lessons cost 500, so 100 paid leaves 400
    // due.
    in.totalPriceCents = 250;
    in.paidCents = paid;
    return in;
}

// Changes only the policy. The period boundaries and the level may move, but the debt stays the
// same: 12 hours owe 150 under both the 8-day and the monthly cycle.
AttendancePaymentInput withCycle(AttendancePaymentInput in, EducationPolicy policy)
{
    in.educationPolicy = std::move(policy);
    return in;
}

// Covers both a zero and a negative plan value. With the total counted as 24 hours, the whole 900
// is spread over them, so 18 hours owe 675 rather than 225.
AttendancePaymentInput withoutPlanHours(AttendancePaymentInput in)
{
    in.monthlyHours = 0;
    in.totalHours = -3;
    return in;
}

const char *const kTrackedByMonth = "Ödeme uyarısı eğitim ayının ders günlerine göre izleniyor.";
const char *const kOpenEndedDetail = "Süresiz eğitim; her Geldi günü için ders başı ücret birikir.";

} // namespace

TEST(AttendancePaymentState, GivesLevelTitleDetailAndDebt)
{
    const struct {
        const char *name;
        AttendancePaymentInput input;
        // Under the 8-day cycle the warning starts at 24 - 6 = 18 hours. Unpaid, 12 hours are
        // still unpaidContinuing, 18 give warning and 24 critical. With 300 paid, 12 hours are
        // continuing and 18 are paid. From hour 25 a second period runs, and what matters is
        // whether the first 300 is covered: paying 300 gives unpaidContinuing, paying 200 gives
        // critical.
        Level level;
        const char *title;
        // The countdown runs to the warning, not to the end of the period. After 1 hour, 18 - 1 =
        // 17 hours are left, which round up to 6 days.
        const char *detail;
        // Accrued amount after rounding, less payments: 25 hours cost 312.5, rounded to 313, so
        // 300 paid leaves 13.
        qint64 due;
    } cases[] = {
        // Cycle "days" with P = 24 and W = 6.
        {"not started", everyEightDays(0, 0), Level::none, "Başlamadı", "Henüz yoklama kaydı yok", 0},
        {"unpaid before the warning", everyEightDays(12, 0), Level::unpaidContinuing, "Devam Ediyor (Borçlu)",
         "Ödenmemiş cari borç var.", 150},
        {"warning threshold", everyEightDays(18, 0), Level::warning, "Ödeme Talep Et",
         "Ödeme talep edilmeli (6 gün tamamlandı)", 225},
        {"period complete, P hours still in period 1", everyEightDays(24, 0), Level::critical, "Kesin Ödeme!",
         "Kesin ödeme alınması gerekiyor! (8 gün tamamlandı)", 300},
        {"earlier period unpaid", everyEightDays(26, 0), Level::critical, "Geçmiş Borç!",
         "Geçmiş aylardan kalan ödenmemiş borç var!", 325},
        {"paid ahead, counting down", everyEightDays(12, 300), Level::continuing, "Devam Ediyor",
         "Ödeme uyarısı 2 gün sonra (6 saat kaldı)", 0},
        {"paid ahead, one hour in", everyEightDays(1, 300), Level::continuing, "Devam Ediyor",
         "Ödeme uyarısı 6 gün sonra (17 saat kaldı)", 0},
        {"paid at the warning", everyEightDays(18, 300), Level::paid, "Ödeme Alındı ✓",
         "Bu dönem ödemesi alınmış görünüyor.", 0},
        {"new period, earlier one paid", everyEightDays(25, 300), Level::unpaidContinuing, "Devam Ediyor (Borçlu)",
         "Ödenmemiş cari borç var.", 13},
        {"new period, earlier one short", everyEightDays(25, 200), Level::critical, "Geçmiş Borç!",
         "Geçmiş aylardan kalan ödenmemiş borç var!", 113},
        // Cycle "monthly" without day counts: exactly P hours start the second period.
        {"monthly, P hours are a new period", withCycle(everyEightDays(24, 0), EducationPolicy()), Level::critical,
         "Geçmiş Borç!", "Geçmiş aylardan kalan ödenmemiş borç var!", 300},
        {"monthly, before the lead", withCycle(everyEightDays(12, 0), EducationPolicy()), Level::unpaidContinuing,
         "Devam Ediyor (Borçlu)", "Ödenmemiş cari borç var.", 150},
        {"monthly, inside the lead", withCycle(everyEightDays(18, 0), EducationPolicy()), Level::warning,
         "Ödeme Talep Et", "Ödeme talep edilmeli (6 gün tamamlandı)", 225},
        // Cycle "hours": every 10 attended hours, warned 3 hours before.
        {"hours, before the lead", withCycle(everyEightDays(6, 0), EducationPolicy(3, 10, 3, QStringLiteral("hours"))),
         Level::unpaidContinuing, "Devam Ediyor (Borçlu)", "Ödenmemiş cari borç var.", 75},
        {"hours, inside the lead", withCycle(everyEightDays(7, 0), EducationPolicy(3, 10, 3, QStringLiteral("hours"))),
         Level::warning, "Ödeme Talep Et", "Ödeme talep edilmeli (3 gün tamamlandı)", 88},
        {"hours, period complete", withCycle(everyEightDays(10, 0), EducationPolicy(3, 10, 3, QStringLiteral("hours"))),
         Level::critical, "Kesin Ödeme!", "Kesin ödeme alınması gerekiyor! (4 gün tamamlandı)", 125},
        // Plan hours below 1 count as 24.
        {"missing plan hours count as 24", withoutPlanHours(everyEightDays(18, 0)), Level::warning, "Ödeme Talep Et",
         "Ödeme talep edilmeli (6 gün tamamlandı)", 675},
        // Monthly cycle decided month by month.
        {"month 1 at its threshold", monthlyByDays({18, 0}, 0), Level::warning, "Ödeme Talep Et",
         "Eğitim ayının ödeme eşiği yaklaşıyor.", 263},
        {"month 1 done and paid", monthlyByDays({24, 0}, 400), Level::paid, "Ödeme Alındı ✓",
         "Bu dönem ödemesi alınmış görünüyor.", 0},
        {"month 2 started, a little unpaid", monthlyByDays({24, 3}, 400), Level::unpaidContinuing,
         "Devam Ediyor (Borçlu)", "Ödenmemiş cari borç var.", 6},
        {"month 1 done and unpaid", monthlyByDays({24, 12}, 0), Level::critical, "Kesin Ödeme!",
         "Tamamlanan eğitim ayının ödenmemiş cari borcu var.", 575},
        {"month by month, not started", monthlyByDays({0, 0}, 0), Level::none, "Başlamadı", "Henüz yoklama kaydı yok",
         0},
        {"month by month, paid ahead", monthlyByDays({3, 0}, 100), Level::continuing, "Devam Ediyor", kTrackedByMonth,
         0},
        // Monthly cycle with day counts but no per-month hours: the month sets the period.
        {"month walk, inside month 1 lead", monthlyByDays({20, 0}, 0, false), Level::warning, "Ödeme Talep Et",
         "Ödeme talep edilmeli (7 gün tamamlandı)", 292},
        {"month walk, month 1 unpaid", monthlyByDays({24, 6}, 0, false), Level::critical, "Geçmiş Borç!",
         "Geçmiş aylardan kalan ödenmemiş borç var!", 463},
        {"month walk, month 1 paid", monthlyByDays({24, 6}, 350, false), Level::unpaidContinuing,
         "Devam Ediyor (Borçlu)", "Ödenmemiş cari borç var.", 113},
        // Open-ended plans.
        {"open-ended with debt", openEnded(6, 2, 100), Level::unpaidContinuing, "Cari borç var", kOpenEndedDetail, 400},
        {"open-ended not started", openEnded(0, 0, 0), Level::none, "Başlamadı", kOpenEndedDetail, 0},
        {"open-ended paid", openEnded(6, 2, 500), Level::paid, "Ödeme alındı", kOpenEndedDetail, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AttendancePaymentState state = attendancePaymentState(c.input);
        // Comparing text is as strict as comparing levels only while toString gives each level its
        // own text.
        EXPECT_EQ(toString(state.level()), toString(c.level));
        EXPECT_EQ(state.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(state.detail(), QString::fromUtf8(c.detail));
        EXPECT_EQ(state.debt().dueCents(), c.due);
    }
}

TEST(AttendancePaymentState, CarriesTheDebtOfTheWholePlan)
{
    // Thirty hours reach into the second period, yet the carried debt must cover the plan as a
    // whole and not just the current period.
    const AttendancePaymentState state = attendancePaymentState(everyEightDays(30, 200));
    AttendanceDebtInput in;
    in.attendedHours = 30;
    in.monthlyHours = 24;
    in.months = 3;
    in.paidCents = 200;
    in.totalHours = 72;
    in.totalPriceCents = 900;
    // Matches the builder's rounding, (30 + 2) / 3 = 10.
    in.attendedLessons = 10;
    in.monthlyDays = QList<int>{};
    EXPECT_EQ(state.debt(), calculateAttendanceDebt(in));
    // Fixed amounts guard against both calculations drifting together: 300 plus 6/24 of 300
    // accrues 375, less 200 paid leaves 175 due, and 900 - 200 leaves 700 open.
    EXPECT_EQ(state.debt(), AttendanceDebt(375, 175, 700));
}
