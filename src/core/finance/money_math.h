#pragma once

// Arithmetic on stored amounts and hours. A device stores what the back-end holds,
// so any 64-bit value may come in: a result that does not fit is not a number any
// more, it is a figure that cannot be computed (none), never a wrapped value.

#include <QtGlobal>

#include <algorithm>
#include <limits>
#include <optional>

namespace kav {

// A wider result as an amount, or none when it does not fit 64 bits.
std::optional<qint64> fitCents(__int128 value);

std::optional<qint64> checkedAdd(qint64 a, qint64 b);
std::optional<qint64> checkedSub(qint64 a, qint64 b);
std::optional<qint64> checkedMul(qint64 a, qint64 b);

// A stored count the debt rules take as it is (they count in int).
inline bool fitsInt(qint64 value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}
// A stored count brought into int's range, for a rule whose result is not used beyond it.
inline int clampedInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A total over records. A record whose figure cannot be computed is left out and
// counted; the total of the others is none only when it does not fit 64 bits.
struct MoneyTotal {
    std::optional<qint64> cents;
    // Records left out because their own figure could not be computed.
    int leftOut = 0;

    friend bool operator==(const MoneyTotal &, const MoneyTotal &) = default;
};

class MoneySum {
public:
    void add(qint64 cents) { m_sum += cents; }
    void add(std::optional<qint64> cents);
    // Takes another total in: its records left out stay left out.
    void add(const MoneyTotal &total);
    MoneyTotal total() const;
    // The total's amount, or none.
    std::optional<qint64> cents() const { return total().cents; }
    // The nearest 64-bit amount, for a column that must hold one.
    qint64 saturated() const;

private:
    // Fewer than 2^64 additions of 64-bit values cannot overflow it.
    __int128 m_sum = 0;
    bool m_overflow = false;
    int m_leftOut = 0;
};

} // namespace kav
