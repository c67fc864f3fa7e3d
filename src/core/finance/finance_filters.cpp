/*
 * Cuts two instants down to calendar days held as local midnights, which the constructor derives
 * and the other range methods read, and folds text into search keys.
 */
#include "core/finance/finance_filters.h"

#include "core/formatters/search_fold.h"
#include "core/support/errors.h"

#include <QTime>

namespace kav {

namespace {

QDateTime localMidnight(const QDate &date)
{
    return QDateTime(date, QTime(0, 0));
}

} // namespace

void appendFinanceFolded(QString &out, QStringView text)
{
    appendSearchFolded(out, text);
}

QString financeSearchKey(const QString &text)
{
    QString folded;
    appendFinanceFolded(folded, text);
    return std::move(folded).trimmed();
}

FinanceDateRange::FinanceDateRange(const QDateTime &start, const QDateTime &end)
{
    const QDate first = start.date();
    const QDate last = end.date();
    if (first > last)
        throw ArgumentError(QStringLiteral("Başlangıç tarihi bitişten sonra olamaz."));
    m_start = localMidnight(first);
    m_end = localMidnight(last);
    // Found by adding a calendar day, not 24 hours, so a last day of 23 or 25 hours is still
    // covered in full.
    m_endExclusive = localMidnight(last.addDays(1));
}

bool FinanceDateRange::contains(const QDateTime &instant) const
{
    return instant >= m_start && instant < m_endExclusive;
}

FinanceDateRange FinanceDateRange::previous() const
{
    // Whole calendar days, so a daylight saving change inside the range does not count.
    const qint64 days = m_start.date().daysTo(m_end.date());
    const QDate first = m_start.date();
    // A range of 10 to 12 March has days = 2 but covers three days; going back 3 and 1 days from
    // the 10th gives 7 to 9 March.
    return FinanceDateRange(localMidnight(first.addDays(-(days + 1))), localMidnight(first.addDays(-1)));
}

} // namespace kav
