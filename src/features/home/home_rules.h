#pragma once

// What the dashboard derives from the branch's overviews and payments at each rebuild.

#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/store/overview_selection.h"
#include "core/database/store/overview_types.h"
#include "features/home/grade_chart_rules.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace kav {

inline const QString kNoGradeLabel = QStringLiteral("Sınıfı belirtilmemiş");
inline const QString kFallbackBranchName = QStringLiteral("Vexa Merkez");

// The students of each figure point into the overview list they were derived from.
struct HomeFigures {
    OverviewSelection continuing;
    OverviewSelection registeredToday;
    // Students with a payment today, in overview order.
    OverviewSelection paidTodayStudents;
    // Every payment of today, deposits included; none when they do not add up in 64 bits.
    std::optional<qint64> paidTodayCents = 0;
    GradeCounts gradeCounts;
    OverviewSelection finishedWithBalance;
    // Largest due first; equal dues by id.
    OverviewSelection currentDebtors;
    std::optional<qint64> currentDebtCents = 0;
};

// `now` is the local date and time of the rebuild; no overviews count as an empty list.
HomeFigures homeFigures(const SharedOverviews &overviews, const std::vector<db::Payment> &payments,
                        const QDateTime &now);
// The grade a student is counted under: the trimmed grade, or "Sınıfı belirtilmemiş".
QString homeGradeLabel(const std::optional<QString> &gradeLevel);
// The continuing students counted under that grade label.
OverviewSelection continuingOfGrade(const SharedOverviews &overviews, const QString &label);
// The name of the branch with that id (the last one when several match), else "Vexa Merkez".
QString homeBranchName(const std::vector<db::Branche> &branches, const QString &branchId);
// "Öğrenci", "Anne", "Baba", else "Veli".
QString recipientLabel(const QString &recipientType);
// First name, a blank and last name, trimmed.
QString studentFullName(const StudentOverview &overview);

// Width of a figure card in a row `width` wide: three, two or one per row.
double statCardWidth(double width);
// Columns of the sections row at that text scale and width: 3, 2 or 1.
int sectionColumns(double textScale, double width);

} // namespace kav
