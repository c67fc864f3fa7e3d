/*
 * Splits a plan into education months with hours and a price each, and holds the parsing and
 * rounding this needs. Day counts stored as text go through parseMonthlyDays, and
 * hasMonthlyDayBreakdown decides whether they are usable; if not, educationMonthSchedule divides
 * the total hours evenly. Conversions that could leave the integer range return no value instead
 * of a wrong one.
 */
#include "core/finance/education_pricing.h"

#include "core/finance/installment_schedule.h"
#include "core/formatters/text_chars.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kav {

namespace {

// An optional sign and ASCII digits that fit an int.
std::optional<int> readInteger(const QString &piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece.at(i) == QLatin1Char('+') || piece.at(i) == QLatin1Char('-'))) {
        negative = piece.at(i) == QLatin1Char('-');
        ++i;
    }
    // Rejects an empty piece as well as a sign with no digits after it.
    if (i == piece.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece.at(i).unicode();
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // One more than the largest int is let through because the sign is applied later and
        // -2147483648 is valid. Stopping here also keeps value from overflowing on long digit
        // runs.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

} // namespace

EducationMonth::EducationMonth(int index, qint64 hours, qint64 priceCents, int hoursPerDay)
    : m_index(index)
    , m_hours(hours)
    , m_priceCents(priceCents)
    , m_hoursPerDay(hoursPerDay)
{}

std::optional<qint64> EducationMonth::dailyPrice() const
{
    // A month without hours has no daily price to derive; returning 0 avoids the division by 0.
    if (m_hours == 0)
        return 0;
    // The product is exact in 128 bits; only the quotient is real.
    return checkedRoundCents(double(__int128(m_priceCents) * m_hoursPerDay) / double(m_hours));
}

qint64 roundCents(double value)
{
    return std::llround(value);
}

std::optional<qint64> checkedRoundCents(double value)
{
    // 2^63 is exact as a double; every double below it rounds into range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit)
        return std::nullopt;
    return std::llround(value);
}

QList<int> parseMonthlyDays(const std::optional<QString> &text)
{
    if (!text || trimPatternSpace(*text).isEmpty())
        return {};
    QList<int> days;
    for (const QString &piece : text->split(QLatin1Char(','))) {
        const auto value = readInteger(trimPatternSpace(piece));
        // Positions stand for months, so dropping one bad piece would shift the rest. "20,x,22"
        // therefore gives an empty list, not two entries.
        if (!value)
            return {};
        days.append(*value);
    }
    return days;
}

bool hasMonthlyDayBreakdown(int months, const std::optional<QList<int>> &monthlyDays)
{
    if (months < 1 || !monthlyDays || monthlyDays->size() != months)
        return false;
    // A single count outside 1 to 31 rejects the whole breakdown.
    return std::all_of(monthlyDays->begin(), monthlyDays->end(), [](int d) { return d >= 1 && d <= 31; });
}

bool educationMonthsCut(qint64 months)
{
    return months > kLongestPlanMonths;
}

QList<EducationMonth> educationMonthSchedule(const EducationMonthScheduleInput &input)
{
    if (input.months == 0)
        return {};
    const qint64 m = std::max<qint64>(input.months, 1);
    const qint64 price = std::max<qint64>(input.totalPriceCents, 0);
    const qint64 hours = std::max(input.totalHours, 0);
    const bool breakdown = m <= std::numeric_limits<int>::max() && hasMonthlyDayBreakdown(int(m), input.monthlyDays);
    // Only the listed months are cut; the shares below still divide by the full m.
    const qint64 listed = std::min(m, kLongestPlanMonths);
    QList<EducationMonth> months;
    months.reserve(listed);
    for (qint64 i = 0; i < listed; ++i) {
        // A day count of at most 31 times an int of hours fits 64 bits.
        const qint64 monthHours =
            breakdown ? qint64((*input.monthlyDays)[i]) * input.hoursPerDay : hours / m + (i < hours % m ? 1 : 0);
        // The first months take the remainder one cent each, so 100 over 3 months gives 34, 33 and
        // 33 and nothing is lost.
        const qint64 monthPrice = price / m + (i < price % m ? 1 : 0);
        months.append(EducationMonth(int(i + 1), monthHours, monthPrice, input.hoursPerDay));
    }
    return months;
}

} // namespace kav
