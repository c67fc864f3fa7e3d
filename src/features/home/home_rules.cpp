#include "features/home/home_rules.h"

#include <algorithm>

namespace kav {

namespace {

const QString kContinuing = QStringLiteral("continuing");

bool sameLocalDay(const QDateTime &instant, const QDate &today)
{
    return instant.isValid() && instant.toLocalTime().date() == today;
}

} // namespace

QString homeGradeLabel(const std::optional<QString> &gradeLevel)
{
    const QString trimmed = gradeLevel.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? kNoGradeLabel : trimmed;
}

HomeFigures homeFigures(const SharedOverviews &list, const std::vector<db::Payment> &payments, const QDateTime &now)
{
    HomeFigures f;
    for (OverviewSelection *selection :
         {&f.continuing, &f.registeredToday, &f.paidTodayStudents, &f.finishedWithBalance, &f.currentDebtors})
        *selection = OverviewSelection(list);
    const QDate today = now.toLocalTime().date();
    QSet<QString> paidToday;
    for (const db::Payment &payment : payments) {
        if (!sameLocalDay(payment.paidAt, today))
            continue;
        f.paidTodayCents += payment.amountCents;
        paidToday.insert(payment.studentId);
    }
    if (!list)
        return f;
    for (const StudentOverview &o : *list) {
        if (o.educationStatus == kContinuing) {
            f.continuing.add(o);
            const QString label = homeGradeLabel(o.gradeLevel);
            auto entry = std::find_if(f.gradeCounts.begin(), f.gradeCounts.end(),
                                      [&](const auto &e) { return e.first == label; });
            if (entry == f.gradeCounts.end())
                f.gradeCounts.emplace_back(label, 1);
            else
                ++entry->second;
        }
        if (sameLocalDay(o.registrationDate, today))
            f.registeredToday.add(o);
        if (paidToday.contains(o.id))
            f.paidTodayStudents.add(o);
        if (o.lessonsCompleted() && o.balanceCents > 0)
            f.finishedWithBalance.add(o);
        if (o.dueCents > 0) {
            f.currentDebtors.add(o);
            f.currentDebtCents += o.dueCents;
        }
    }
    f.currentDebtors.sort([](const StudentOverview &a, const StudentOverview &b) {
        if (a.dueCents != b.dueCents)
            return a.dueCents > b.dueCents;
        return QString::compare(a.id, b.id, Qt::CaseSensitive) < 0;
    });
    return f;
}

OverviewSelection continuingOfGrade(const SharedOverviews &overviews, const QString &label)
{
    OverviewSelection result(overviews);
    if (overviews)
        for (const StudentOverview &o : *overviews)
            if (o.educationStatus == kContinuing && homeGradeLabel(o.gradeLevel) == label)
                result.add(o);
    return result;
}

QString homeBranchName(const std::vector<db::Branche> &branches, const QString &branchId)
{
    QString name;
    bool found = false;
    for (const db::Branche &branch : branches) {
        if (branch.id == branchId) {
            name = branch.name;
            found = true;
        }
    }
    return found ? name : kFallbackBranchName;
}

QString recipientLabel(const QString &recipientType)
{
    if (recipientType == QLatin1String("student"))
        return QStringLiteral("Öğrenci");
    if (recipientType == QLatin1String("mother"))
        return QStringLiteral("Anne");
    if (recipientType == QLatin1String("father"))
        return QStringLiteral("Baba");
    return QStringLiteral("Veli");
}

QString studentFullName(const StudentOverview &overview)
{
    return (overview.firstName + QLatin1Char(' ') + overview.lastName).trimmed();
}

double statCardWidth(double width)
{
    if (width >= 1000)
        return (width - 24) / 3;
    if (width >= 560)
        return (width - 12) / 2;
    return width;
}

int sectionColumns(double textScale, double width)
{
    if (textScale <= 1.3 && width >= 1080)
        return 3;
    if (textScale <= 1.3 && width >= 760)
        return 2;
    return 1;
}

} // namespace kav
