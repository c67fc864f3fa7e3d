#include "features/home/home_rules.h"

#include "core/education/record_status.h"
#include "core/finance/money_math.h"
#include "core/formatters/shown_text.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace kav {

namespace {

// Whether instants fall on one local day. A local time is compared by its date; the
// local date of any other instant costs a time zone conversion, so only those within two
// days of the day's bounds are converted: no offset change moves a date further than that.
class LocalDay {
public:
    explicit LocalDay(const QDate &day)
        : m_day(day)
        , m_from(day.startOfDay().toMSecsSinceEpoch() - kMargin)
        , m_to(day.addDays(1).startOfDay().toMSecsSinceEpoch() + kMargin)
    {}

    bool contains(const QDateTime &instant) const
    {
        if (!instant.isValid())
            return false;
        if (instant.timeSpec() == Qt::LocalTime)
            return instant.date() == m_day;
        const qint64 at = instant.toMSecsSinceEpoch();
        return at >= m_from && at < m_to && instant.toLocalTime().date() == m_day;
    }

private:
    static constexpr qint64 kMargin = 2 * 24 * 3600 * 1000LL;
    QDate m_day;
    qint64 m_from;
    qint64 m_to;
};

// Eight UTF-16 units of an id from `from` on, zero-padded, as a number in the order of
// the units: a smaller key is a smaller id among ids that share their first `from`
// units, and equal keys leave the comparison to the rest.
struct IdKey {
    quint64 high = 0;
    quint64 low = 0;

    IdKey(const QString &id, qsizetype from)
    {
        for (qsizetype i = from; i < from + 8; ++i) {
            const quint64 unit = i < id.size() ? id.at(i).unicode() : 0u;
            high = (high << 16) | (low >> 48);
            low = (low << 16) | unit;
        }
    }
    friend auto operator<=>(const IdKey &, const IdKey &) = default;
};

// Largest due first; equal dues by id (code unit order). Ties are many on a large
// centre and its ids share a long prefix, so they are told apart by the units after it.
OverviewSelection sortedDebtors(const SharedOverviews &list, const std::vector<const StudentOverview *> &debtors)
{
    qsizetype shared = debtors.empty() ? 0 : debtors.front()->id.size();
    for (const StudentOverview *o : debtors) {
        const QString &first = debtors.front()->id;
        qsizetype i = 0;
        while (i < shared && i < o->id.size() && o->id.at(i) == first.at(i))
            ++i;
        shared = i;
    }
    struct Entry {
        qint64 due;
        IdKey key;
        const StudentOverview *overview;
    };
    std::vector<Entry> entries;
    entries.reserve(debtors.size());
    for (const StudentOverview *o : debtors)
        entries.push_back({o->dueCents, IdKey(o->id, shared), o});
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.due != b.due)
            return a.due > b.due;
        if (a.key != b.key)
            return a.key < b.key;
        return QString::compare(a.overview->id, b.overview->id, Qt::CaseSensitive) < 0;
    });
    std::vector<const StudentOverview *> items;
    items.reserve(entries.size());
    for (const Entry &e : entries)
        items.push_back(e.overview);
    return OverviewSelection(list, std::move(items));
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
    const LocalDay today(now.toLocalTime().date());
    QSet<QString> paidToday;
    MoneySum paidTodayCents;
    for (const db::Payment &payment : payments) {
        if (!today.contains(payment.paidAt))
            continue;
        paidTodayCents.add(payment.amountCents);
        paidToday.insert(payment.studentId);
    }
    f.paidTodayCents = paidTodayCents.cents();
    if (!list)
        return f;
    std::vector<const StudentOverview *> continuing, registeredToday, paidTodayStudents, finished, debtors;
    continuing.reserve(list->size());
    debtors.reserve(list->size());
    // Where each grade label stands in the counts, which keep the order of first sight.
    QHash<QString, std::size_t> gradeAt;
    MoneySum currentDebt;
    for (const StudentOverview &o : *list) {
        if (educationStatusOf(o.educationStatus) == EducationStatus::continuing) {
            continuing.push_back(&o);
            const QString label = homeGradeLabel(o.gradeLevel);
            const auto at = gradeAt.constFind(label);
            if (at == gradeAt.cend()) {
                gradeAt.insert(label, f.gradeCounts.size());
                f.gradeCounts.emplace_back(label, 1);
            } else {
                ++f.gradeCounts[*at].second;
            }
        }
        if (today.contains(o.registrationDate))
            registeredToday.push_back(&o);
        if (!paidToday.isEmpty() && paidToday.contains(o.id))
            paidTodayStudents.push_back(&o);
        if (o.lessonsCompleted() && o.balanceCents > 0)
            finished.push_back(&o);
        if (o.dueCents > 0) {
            debtors.push_back(&o);
            currentDebt.add(o.dueCents);
        }
    }
    f.currentDebtCents = currentDebt.cents();
    f.continuing = OverviewSelection(list, std::move(continuing));
    f.registeredToday = OverviewSelection(list, std::move(registeredToday));
    f.paidTodayStudents = OverviewSelection(list, std::move(paidTodayStudents));
    f.finishedWithBalance = OverviewSelection(list, std::move(finished));
    f.currentDebtors = sortedDebtors(list, debtors);
    return f;
}

OverviewSelection continuingOfGrade(const SharedOverviews &overviews, const QString &label)
{
    OverviewSelection result(overviews);
    if (overviews)
        for (const StudentOverview &o : *overviews)
            if (educationStatusOf(o.educationStatus) == EducationStatus::continuing &&
                homeGradeLabel(o.gradeLevel) == label)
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
    return shownText((overview.firstName + QLatin1Char(' ') + overview.lastName).trimmed());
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
