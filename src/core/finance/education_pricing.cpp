#include "core/finance/education_pricing.h"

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
    if (i == piece.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece.at(i).unicode();
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

} // namespace

EducationMonth::EducationMonth(int index, int hours, qint64 priceCents, int hoursPerDay)
    : m_index(index)
    , m_hours(hours)
    , m_priceCents(priceCents)
    , m_hoursPerDay(hoursPerDay)
{}

qint64 EducationMonth::dailyPriceCents() const
{
    if (m_hours == 0)
        return 0;
    return roundCents(double(m_priceCents * m_hoursPerDay) / m_hours);
}

qint64 roundCents(double value)
{
    return std::llround(value);
}

QList<int> parseMonthlyDays(const std::optional<QString> &text)
{
    if (!text || trimPatternSpace(*text).isEmpty())
        return {};
    QList<int> days;
    for (const QString &piece : text->split(QLatin1Char(','))) {
        const auto value = readInteger(trimPatternSpace(piece));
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
    return std::all_of(monthlyDays->begin(), monthlyDays->end(), [](int d) { return d >= 1 && d <= 31; });
}

QList<EducationMonth> educationMonthSchedule(const EducationMonthScheduleInput &input)
{
    if (input.months == 0)
        return {};
    const int m = std::max(input.months, 1);
    const qint64 price = std::max<qint64>(input.totalPriceCents, 0);
    const int hours = std::max(input.totalHours, 0);
    const bool breakdown = hasMonthlyDayBreakdown(m, input.monthlyDays);
    QList<EducationMonth> months;
    months.reserve(m);
    for (int i = 0; i < m; ++i) {
        const int monthHours =
            breakdown ? (*input.monthlyDays)[i] * input.hoursPerDay : hours / m + (i < hours % m ? 1 : 0);
        const qint64 monthPrice = price / m + (i < price % m ? 1 : 0);
        months.append(EducationMonth(i + 1, monthHours, monthPrice, input.hoursPerDay));
    }
    return months;
}

} // namespace kav
