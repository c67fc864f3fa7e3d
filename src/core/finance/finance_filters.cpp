#include "core/finance/finance_filters.h"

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
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char16_t *to = reinterpret_cast<char16_t *>(out.data()) + at;
    const char16_t *from = text.utf16();
    const char16_t *const end = from + text.size();
    for (; from != end; ++from, ++to) {
        char16_t c = *from;
        if (c < 0x80) {
            *to = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
            continue;
        }
        if (QChar::isHighSurrogate(c) && from + 1 != end && QChar::isLowSurrogate(from[1])) {
            // Lower-cased as one code point; no pair lower-cases out of its plane.
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, from[1]));
            *to++ = QChar::highSurrogate(lower);
            *to = QChar::lowSurrogate(lower);
            ++from;
            continue;
        }
        c = c == u'İ' ? u'i' : char16_t(QChar::toLower(char32_t(c)));
        switch (c) {
        case u'ı':
            c = u'i';
            break;
        case u'ş':
            c = u's';
            break;
        case u'ğ':
            c = u'g';
            break;
        case u'ü':
            c = u'u';
            break;
        case u'ö':
            c = u'o';
            break;
        case u'ç':
            c = u'c';
            break;
        default:
            break;
        }
        *to = c;
    }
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
    return FinanceDateRange(localMidnight(first.addDays(-(days + 1))), localMidnight(first.addDays(-1)));
}

} // namespace kav
