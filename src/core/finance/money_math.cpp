/*
 * Does 64-bit arithmetic that yields no value in place of a wrapped one. MoneySum gathers amounts
 * in 128 bits, where a passing excess can still cancel out. The range is tested only when a result
 * is asked for.
 */
#include "core/finance/money_math.h"

#include <algorithm>
#include <limits>

namespace kav {

std::optional<qint64> fitCents(__int128 value)
{
    if (value < std::numeric_limits<qint64>::min() || value > std::numeric_limits<qint64>::max())
        return std::nullopt;
    return qint64(value);
}

std::optional<qint64> checkedAdd(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

std::optional<qint64> checkedSub(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_sub_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

std::optional<qint64> checkedMul(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

void MoneySum::add(std::optional<qint64> cents)
{
    if (cents)
        add(*cents);
    else
        ++m_leftOut;
}

void MoneySum::add(const MoneyTotal &total)
{
    m_leftOut += total.leftOut;
    // A total without an amount has lost its sum, so from here on total() gives none, whatever is
    // added later.
    if (total.cents)
        add(*total.cents);
    else
        m_overflow = true;
}

MoneyTotal MoneySum::total() const
{
    MoneyTotal total;
    total.leftOut = m_leftOut;
    if (!m_overflow)
        total.cents = fitCents(m_sum);
    return total;
}

qint64 MoneySum::saturated() const
{
    // Clamped while still 128 bits wide, since narrowing first would wrap.
    return qint64(std::clamp<__int128>(m_sum, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
}

} // namespace kav
