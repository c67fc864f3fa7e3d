#pragma once

// How a plan's price and lesson hours spread over its education months.

#include <QList>
#include <QString>

#include <optional>

namespace kav {

// One education month of a plan.
class EducationMonth {
public:
    EducationMonth(int index, qint64 hours, qint64 priceCents, int hoursPerDay);

    // Month number, from 1.
    int index() const { return m_index; }
    // Lesson hours of the month.
    qint64 hours() const { return m_hours; }
    // The month's share of the plan price.
    qint64 priceCents() const { return m_priceCents; }
    int hoursPerDay() const { return m_hoursPerDay; }
    // Price of one lesson day of this month, to the nearest kuruş; 0 without hours;
    // none when stored values make it larger than an amount can be.
    std::optional<qint64> dailyPrice() const;
    // dailyPrice(), 0 for none.
    qint64 dailyPriceCents() const { return dailyPrice().value_or(0); }

    friend bool operator==(const EducationMonth &, const EducationMonth &) = default;

private:
    int m_index;
    qint64 m_hours;
    qint64 m_priceCents;
    int m_hoursPerDay;
};

// The stored `monthly_days` text ("8,8,8") as numbers; empty for none, blank
// text or any piece that is not an integer. No range test.
QList<int> parseMonthlyDays(const std::optional<QString> &text);

// Whether the list gives the lesson days (1..31) of every one of the months.
bool hasMonthlyDayBreakdown(int months, const std::optional<QList<int>> &monthlyDays);

struct EducationMonthScheduleInput {
    int hoursPerDay = 3;
    std::optional<QList<int>> monthlyDays;
    qint64 months = 0; // 0: open-ended plan
    int totalHours = 0;
    qint64 totalPriceCents = 0;
};

// One entry per education month (none for an open-ended plan). Hours come from the
// monthly days when they form a breakdown, else the total hours split evenly; the
// price is split evenly. Remainders go one unit each to the first months. At most
// kLongestPlanMonths months are listed, each as the whole schedule has it.
QList<EducationMonth> educationMonthSchedule(const EducationMonthScheduleInput &input);

// Whether a stored plan of so many months has its month schedule cut at the bound.
bool educationMonthsCut(qint64 months);

// Real amount to whole kuruş, halves away from zero.
qint64 roundCents(double value);
// The same, none for a value that is no amount (not finite, or beyond 64 bits).
std::optional<qint64> checkedRoundCents(double value);

} // namespace kav
