#pragma once

// The rules behind the finance page's controls that need no widget: the period
// chips, the order of the payments list and the summary of the filters.

#include "core/database/schema/payment_tables.h"
#include "core/database/store/overview_types.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace kav {

class FinanceReport;
enum class FinancePaymentKey;

enum class FinancePeriodChip { today, thisWeek, thisMonth, lastMonth, thisYear, allDates };

inline constexpr std::array<FinancePeriodChip, 6> kFinancePeriodChips = {
    FinancePeriodChip::today,     FinancePeriodChip::thisWeek, FinancePeriodChip::thisMonth,
    FinancePeriodChip::lastMonth, FinancePeriodChip::thisYear, FinancePeriodChip::allDates};

// "Bugün", "Bu Hafta", ...
QString financePeriodChipLabel(FinancePeriodChip chip);
// "today", "this-week", ...: the chip's part of its widget's name.
QString financePeriodChipKey(FinancePeriodChip chip);

// The first and last day the chip gives at the local time `now`; weeks begin on
// Monday. "Tüm Tarihler" spans the payments' local days and today.
std::pair<QDate, QDate> financePeriodFor(FinancePeriodChip chip, const QDateTime &now,
                                         const std::vector<db::Payment> &payments);

// The columns of the payments list by which it can be ordered.
namespace financeSort {
inline constexpr int date = 0;
inline constexpr int student = 1;
inline constexpr int amount = 3;
inline constexpr int receiver = 5;
} // namespace financeSort

bool isFinanceSortColumn(int column);
// The report's order key of the column; the payment instant for a column without one.
FinancePaymentKey financeSortKey(int column);

// Orders the payments by the column's key (folded student or receiver name, amount,
// else the payment instant), equal keys by id; descending reverses the whole order.
void sortFinancePayments(std::vector<db::Payment> &payments, const FinanceReport &report, int column, bool ascending);

// "First Last": the student as the finance views name it.
QString financeStudentName(const StudentOverview &student);
// The folded "first last phone" in which the student lists of the finance views search.
QString financeStudentSearchKey(const StudentOverview &student);

// "01.01.2027 – 10.01.2027 • Nakit • Ali Veli • Arama: ali": the filters in one line.
QString financeFilterSummary(const QDate &start, const QDate &end, const QString &method,
                             const std::optional<QString> &receiver, const QString &searchText);

} // namespace kav
