/*
 * Prices the hours or lesson days a student has attended, then turns the result into a payment
 * level with its texts. attendancePaymentState first has calculateAttendanceDebt work out the due
 * amount, then sets that amount against hour thresholds derived from the payment cycle. Limited
 * plans are valued month by month when valid day counts exist, otherwise by equal periods;
 * open-ended plans are charged per lesson day. A limited plan's deposit lowers the earned value
 * itself, so it must not be subtracted again from the due amount. An uncomputable debt skips the
 * thresholds and ends in uncomputedPaymentState.
 */
#include "core/finance/attendance_debt.h"

#include "core/finance/education_pricing.h"
#include "core/finance/installment_schedule.h"
#include "core/finance/money_math.h"
#include "core/formatters/money_text.h"

#include <algorithm>
#include <cmath>

namespace kav {

namespace {

const QString kTitleNone = QStringLiteral("Başlamadı");
const QString kDetailNone = QStringLiteral("Henüz yoklama kaydı yok");
const QString kTitlePaid = QStringLiteral("Ödeme Alındı ✓");
const QString kDetailPaid = QStringLiteral("Bu dönem ödemesi alınmış görünüyor.");
const QString kTitleCritical = QStringLiteral("Kesin Ödeme!");
const QString kTitleWarning = QStringLiteral("Ödeme Talep Et");
const QString kTitleUnpaid = QStringLiteral("Devam Ediyor (Borçlu)");
const QString kDetailUnpaid = QStringLiteral("Ödenmemiş cari borç var.");
const QString kTitleContinuing = QStringLiteral("Devam Ediyor");
const QString kDetailUncomputed = QStringLiteral("Bu planın kayıtlı değerlerinden ödeme durumu hesaplanamıyor.");

// What a month of `hours` earns for `attended` of them from `base`: the integer product
// first (exact in 128 bits), then the real division.
double earnedShare(__int128 base, qint64 attended, qint64 hours)
{
    // A deposit larger than the first month's price makes base negative; that month then earns 0
    // instead of reducing later months. Otherwise 6 of 24 hours from a base of 30000 earn 7500.
    return base < 1 ? 0.0 : double(base * attended) / double(hours);
}

qint64 ceilDiv(qint64 value, qint64 divisor)
{
    // The divisor must not be 0, so callers raise theirs to at least 1 first. 7 hours at 3 per day
    // give 3 days.
    return qint64(std::ceil(double(value) / double(divisor)));
}

// The earned value of a limited plan, before rounding.
double limitedPlanValue(const AttendanceDebtInput &in)
{
    const qint64 price = in.totalPriceCents;
    const qint64 deposit = in.depositCents;
    if (hasMonthlyDayBreakdown(in.months, in.monthlyDays)) {
        const auto months = educationMonthSchedule({in.hoursPerDay, in.monthlyDays, in.months, in.totalHours, price});
        // The per-month list is indexed by month number, so it is used only when its length
        // matches the schedule. Otherwise the total attended hours are poured into the months in
        // order.
        const bool perMonth = in.attendedMonthlyHours && in.attendedMonthlyHours->size() == months.size();
        qint64 left = std::max(in.attendedHours, 0);
        double value = 0;
        for (const EducationMonth &month : months) {
            const qint64 hours = std::max<qint64>(month.hours(), 0);
            // Both ways cap a month at its own hours, so extra attendance never earns more than
            // the month's price.
            const qint64 attended = perMonth
                                        ? std::clamp<qint64>((*in.attendedMonthlyHours)[month.index() - 1], 0, hours)
                                        : std::min(left, hours);
            // A month without hours is skipped, which keeps earnedShare from dividing by 0.
            if (hours >= 1) {
                // The deposit is taken off the first month's price.
                value +=
                    earnedShare(__int128(month.priceCents()) - (month.index() == 1 ? deposit : 0), attended, hours);
            }
            // Carries the rest to the next month when no per-month list is used: 30 attended hours
            // over 24-hour months count as 24 and then 6.
            left -= attended;
        }
        return value;
    }

    const qint64 totalHours = std::max(in.totalHours, 0);
    const qint64 attended = std::clamp<qint64>(in.attendedHours, 0, totalHours);
    const qint64 monthlyHours = std::max(in.monthlyHours, 1);
    // Without day counts the first period takes the whole deposit and the later hours share the
    // remaining price evenly. With 60 hours, 24 a month, price 90000 and deposit 10000 there are 3
    // periods of 30000; 30 attended hours earn 20000 for the first 24 and 6 × 60000 / 36 = 10000
    // for the rest, 30000 together.
    const qint64 periods = std::max<qint64>(ceilDiv(totalHours, monthlyHours), 1);
    const double perPeriod = double(price) / double(periods);
    const double firstNet = std::max(perPeriod - double(deposit), 0.0);
    const qint64 firstHours = std::min(totalHours, monthlyHours);
    double value = firstHours > 0 ? double(std::min(attended, firstHours)) * (firstNet / double(firstHours)) : 0.0;
    if (attended > firstHours && firstHours < totalHours)
        value += double(attended - firstHours) * ((double(price) - perPeriod) / double(totalHours - firstHours));
    return value;
}

AttendancePaymentState state(AttendancePaymentLevel level, const QString &title, const QString &detail,
                             const AttendanceDebt &debt)
{
    return AttendancePaymentState(level, title, detail, debt);
}

} // namespace

AttendanceDebt::AttendanceDebt(qint64 accruedCents, qint64 dueCents, qint64 openBalanceCents)
    : m_accruedCents(accruedCents)
    , m_dueCents(dueCents)
    , m_openBalanceCents(openBalanceCents)
{}

AttendanceDebt AttendanceDebt::uncomputable()
{
    AttendanceDebt debt(0, 0, 0);
    debt.m_computable = false;
    return debt;
}

QString toString(AttendancePaymentLevel level)
{
    switch (level) {
    case AttendancePaymentLevel::none:
        return QStringLiteral("AttendancePaymentLevel.none");
    case AttendancePaymentLevel::continuing:
        return QStringLiteral("AttendancePaymentLevel.continuing");
    case AttendancePaymentLevel::unpaidContinuing:
        return QStringLiteral("AttendancePaymentLevel.unpaidContinuing");
    case AttendancePaymentLevel::warning:
        return QStringLiteral("AttendancePaymentLevel.warning");
    case AttendancePaymentLevel::critical:
        return QStringLiteral("AttendancePaymentLevel.critical");
    case AttendancePaymentLevel::paid:
        return QStringLiteral("AttendancePaymentLevel.paid");
    }
    // Reached only by a value outside the enum, since the switch handles each named one.
    return {};
}

AttendancePaymentState::AttendancePaymentState(AttendancePaymentLevel level, QString title, QString detail,
                                               AttendanceDebt debt)
    : m_level(level)
    , m_title(std::move(title))
    , m_detail(std::move(detail))
    , m_debt(debt)
{}

AttendanceDebt calculateAttendanceDebt(const AttendanceDebtInput &in)
{
    const qint64 deposit = in.depositCents;
    const qint64 paid = in.paidCents;
    const qint64 price = in.totalPriceCents;
    if (in.months == 0) {
        // Open-ended: every lesson day attended costs the day price.
        const qint64 lessons =
            in.attendedLessons ? *in.attendedLessons : ceilDiv(in.attendedHours, std::max(in.hoursPerDay, 1));
        // No attended lesson means nothing earned, whatever the price; a product that does not fit
        // comes back empty and makes the debt uncomputable.
        const std::optional<qint64> earned = lessons < 1 ? 0 : checkedMul(price, lessons);
        if (!earned)
            return AttendanceDebt::uncomputable();
        const qint64 accrued = std::max<qint64>(*earned, 0);
        // The accrual here is the full day price, so deposit and payments both come off: 5 lessons
        // at 1000 with deposit 2000 and 1500 paid leave 1500 due. The subtraction runs in 128 bits
        // so that it cannot overflow before fitCents checks it.
        const std::optional<qint64> due = fitCents(std::max<__int128>(__int128(accrued) - deposit - paid, 0));
        if (!due)
            return AttendanceDebt::uncomputable();
        // An open-ended plan has no total price, so its open balance is simply what is due.
        return AttendanceDebt(accrued, *due, *due);
    }
    // Month by month, a plan longer than a device writes would be read past the bound.
    if (educationMonthsCut(in.months) && hasMonthlyDayBreakdown(in.months, in.monthlyDays))
        return AttendanceDebt::uncomputable();
    // Measured from the whole price, not from attendance, so the deposit is subtracted here
    // directly.
    const std::optional<qint64> open = fitCents(std::max<__int128>(__int128(price) - deposit - paid, 0));
    const std::optional<qint64> value = checkedRoundCents(limitedPlanValue(in));
    if (!open || !value)
        return AttendanceDebt::uncomputable();
    // limitedPlanValue has already taken the deposit off, so only payments are subtracted from
    // this amount below.
    const qint64 accrued = std::max<qint64>(*value, 0);
    // Never above the open balance, so it fits.
    const auto due = qint64(std::min<__int128>(*open, std::max<__int128>(__int128(accrued) - paid, 0)));
    return AttendanceDebt(accrued, due, *open);
}

AttendancePaymentState attendancePaymentState(const AttendancePaymentInput &in)
{
    const EducationPolicy &policy = in.educationPolicy;
    const qint64 a = in.attendedHours;
    const qint64 h = std::max(policy.hoursPerDay(), 1);
    // Stored hours below 1 are replaced by 24, which also keeps the monthly period from being 0
    // when it divides the attended hours.
    const int monthlyHours = in.monthlyHours < 1 ? 24 : in.monthlyHours;
    const int totalHours = in.totalHours < 1 ? 24 : in.totalHours;

    AttendanceDebtInput debtInput;
    debtInput.attendedHours = in.attendedHours;
    debtInput.depositCents = in.depositCents;
    debtInput.monthlyHours = monthlyHours;
    debtInput.months = in.months;
    debtInput.paidCents = in.paidCents;
    debtInput.totalHours = totalHours;
    debtInput.totalPriceCents = in.totalPriceCents;
    debtInput.monthlyDays = in.monthlyDays;
    debtInput.attendedMonthlyHours = in.attendedMonthlyHours;
    debtInput.attendedLessons = in.attendedLessons;
    debtInput.hoursPerDay = int(h);
    const AttendanceDebt debt = calculateAttendanceDebt(debtInput);
    // The figures of an uncomputable debt all read 0 and would pass for a settled plan, so this
    // check must come before any use of due.
    if (!debt.computable())
        return uncomputedPaymentState();
    const qint64 due = debt.dueCents();
    const bool notStarted = a < 1;

    // An open-ended plan has no end or month to measure against, so only the due amount and
    // whether attendance began decide its level.
    if (in.months == 0) {
        const QString detail = QStringLiteral("Süresiz eğitim; her Geldi günü için ders başı ücret birikir.");
        if (due >= 1)
            return state(AttendancePaymentLevel::unpaidContinuing, QStringLiteral("Cari borç var"), detail, debt);
        if (notStarted)
            return state(AttendancePaymentLevel::none, kTitleNone, detail, debt);
        return state(AttendancePaymentLevel::paid, QStringLiteral("Ödeme alındı"), detail, debt);
    }

    const QString &cycle = policy.paymentCycle();
    const bool monthly = cycle == QLatin1String("monthly");
    const bool days = cycle == QLatin1String("days");
    qint64 period;
    qint64 completed;
    if (monthly) {
        period = monthlyHours;
        // An exactly finished month already counts as completed: at 24 of 24 hours periodStart
        // moves to 24, and the check for earlier debt further down covers the finished month.
        completed = a / period;
    } else {
        period = std::max<qint64>(days ? qint64(policy.paymentEvery()) * h : policy.paymentEvery(), 1);
        // Here the last hour still belongs to the period it finishes. With a period of 12, hour 12
        // gives completed 0 and dueAt 12, and hour 13 opens the next period.
        completed = std::max<qint64>(a - 1, 0) / period;
    }
    // warningBefore is already in hours for the hours cycle; for the other cycles it counts lesson
    // days and is converted.
    const qint64 lead = cycle == QLatin1String("hours") ? policy.warningBefore() : qint64(policy.warningBefore()) * h;
    const qint64 smallestLead = monthly ? h : 1;
    qint64 periodStart = completed * period;
    // With a 24-hour month and a lead of 6 the warning starts at hour 18. A lead as long as the
    // period or longer cannot pull it back to the period's start: at least smallestLead hours must
    // pass first, unless the plan's total is lower.
    qint64 warnAt = std::min<qint64>(totalHours, periodStart + std::max(period - lead, smallestLead));
    qint64 dueAt = std::min<qint64>(totalHours, (completed + 1) * period);

    const bool breakdown = hasMonthlyDayBreakdown(in.months, in.monthlyDays);
    // Real months differ in length, so the equal-period thresholds above are replaced by those of
    // the month the attended hours fall in.
    if (monthly && breakdown) {
        const auto months =
            educationMonthSchedule({int(h), in.monthlyDays, in.months, in.totalHours, in.totalPriceCents});
        qint64 before = 0;
        for (qsizetype i = 0; i < months.size(); ++i) {
            const qint64 hours = months[i].hours();
            // The last month also takes attendance beyond the plan's end. For months of 24 and 30
            // hours, 30 attended hours and a lead of 6, the second month is chosen: start 24, due
            // at 54, warning at 48.
            if (a < before + hours || i == months.size() - 1) {
                periodStart = before;
                dueAt = before + hours;
                warnAt = before + std::max(hours - lead, h);
                break;
            }
            before += hours;
        }

        // With hours known per month, each month is judged on its own attendance, so this branch
        // returns in every case and the running-total thresholds are not used.
        if (in.attendedMonthlyHours && in.attendedMonthlyHours->size() == in.months) {
            // Month by month: money received covers the earliest months first.
            double left = double(std::max<qint64>(in.paidCents, 0));
            AttendancePaymentLevel level = AttendancePaymentLevel::unpaidContinuing;
            bool reached = false;
            for (const EducationMonth &month : months) {
                const qint64 hours = std::max<qint64>(month.hours(), 0);
                const qint64 attended = std::clamp<qint64>((*in.attendedMonthlyHours)[month.index() - 1], 0, hours);
                const double earned =
                    hours >= 1 ? earnedShare(__int128(month.priceCents()) - (month.index() == 1 ? in.depositCents : 0),
                                             attended, hours)
                               : 0.0;
                // What a month does not use of the payments passes on to the next: earnings of 300
                // and 200 against 400 paid leave 0 and then 100 unpaid.
                const double unpaid = std::max(earned - left, 0.0);
                left = std::max(left - earned, 0.0);
                const bool hit = attended >= std::max(hours - lead, h);
                reached = reached || hit;
                // Less than half a cent unpaid is a remainder of real division, not debt. Once a
                // finished month sets critical, a later month that only nears its end cannot lower
                // it to warning.
                if (unpaid >= 0.5 && attended >= hours)
                    level = AttendancePaymentLevel::critical;
                else if (unpaid >= 0.5 && hit && level != AttendancePaymentLevel::critical)
                    level = AttendancePaymentLevel::warning;
            }
            // The rounded debt decides first, so a plan with nothing due never shows a level found
            // in the loop.
            if (due == 0) {
                if (reached)
                    return state(AttendancePaymentLevel::paid, kTitlePaid, kDetailPaid, debt);
                if (notStarted)
                    return state(AttendancePaymentLevel::none, kTitleNone, kDetailNone, debt);
                return state(AttendancePaymentLevel::continuing, kTitleContinuing,
                             QStringLiteral("Ödeme uyarısı eğitim ayının ders günlerine göre izleniyor."), debt);
            }
            if (level == AttendancePaymentLevel::critical)
                return state(level, kTitleCritical,
                             QStringLiteral("Tamamlanan eğitim ayının ödenmemiş cari borcu var."), debt);
            if (level == AttendancePaymentLevel::warning)
                return state(level, kTitleWarning, QStringLiteral("Eğitim ayının ödeme eşiği yaklaşıyor."), debt);
            return state(AttendancePaymentLevel::unpaidContinuing, kTitleUnpaid, kDetailUnpaid, debt);
        }
    }

    if (periodStart > 0) {
        // Money left unpaid from an earlier period outranks the current one.
        AttendanceDebtInput pastInput = debtInput;
        pastInput.attendedHours = int(periodStart);
        // Must be cleared: limitedPlanValue would prefer this list over attendedHours and price
        // all attendance to date instead of the hours up to periodStart.
        pastInput.attendedMonthlyHours.reset();
        pastInput.attendedLessons.reset();
        if (due > 0 && calculateAttendanceDebt(pastInput).dueCents() > 0)
            return state(AttendancePaymentLevel::critical, QStringLiteral("Geçmiş Borç!"),
                         QStringLiteral("Geçmiş aylardan kalan ödenmemiş borç var!"), debt);
    }

    // The thresholds taken from the month schedule were not capped at totalHours, so the cap is
    // applied here, and the warning is kept from falling after the critical point.
    const qint64 crit = std::min<qint64>(totalHours, dueAt);
    const qint64 warn = std::min(crit, warnAt);
    const qint64 daysDone = std::max<qint64>(ceilDiv(a, h), 1);
    // The checks run from the strictest down, and those needing due money come before the paid and
    // continuing states, which rely on due being 0.
    if (a >= crit && due >= 1)
        return state(AttendancePaymentLevel::critical, kTitleCritical,
                     QStringLiteral("Kesin ödeme alınması gerekiyor! (%1 gün tamamlandı)").arg(daysDone), debt);
    if (a >= warn && due >= 1)
        return state(AttendancePaymentLevel::warning, kTitleWarning,
                     QStringLiteral("Ödeme talep edilmeli (%1 gün tamamlandı)").arg(daysDone), debt);
    if (due >= 1)
        return state(AttendancePaymentLevel::unpaidContinuing, kTitleUnpaid, kDetailUnpaid, debt);
    if (a >= warn)
        return state(AttendancePaymentLevel::paid, kTitlePaid, kDetailPaid, debt);
    if (notStarted)
        return state(AttendancePaymentLevel::none, kTitleNone, kDetailNone, debt);
    // With the warning at hour 18 and 13 attended, 5 hours are left, shown as 2 days at 3 hours a
    // day.
    const qint64 left = warn - a;
    const qint64 daysLeft = ceilDiv(left, h);
    if (daysLeft < 1)
        return state(AttendancePaymentLevel::continuing, kTitleContinuing, QStringLiteral("Devam kaydı işleniyor"),
                     debt);
    return state(AttendancePaymentLevel::continuing, kTitleContinuing,
                 QStringLiteral("Ödeme uyarısı %1 gün sonra (%2 saat kaldı)").arg(daysLeft).arg(left), debt);
}

AttendancePaymentState uncomputedPaymentState()
{
    return AttendancePaymentState(AttendancePaymentLevel::none, uncomputedFigureText(), kDetailUncomputed,
                                  AttendanceDebt::uncomputable());
}

} // namespace kav
