#pragma once

// The period and search-text filters of the finance page.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

namespace kav {

// Turkish folding for finance search and name sorting (foldSearchText, trimmed): dotted
// and dotless i, ş, ğ, ü, ö and ç (either case) become plain ASCII letters, the rest is
// lower-cased and the result trimmed. "IŞIK ÜNİTESİ" and "ışık ünitesi" both give "isik unitesi".
QString financeSearchKey(const QString &text);
// Appends the text folded as financeSearchKey does, but untrimmed, so that keys of
// several parts are made in one buffer.
void appendFinanceFolded(QString &out, QStringView text);

// A period of whole local days, both ends included.
class FinanceDateRange {
public:
    // The calendar dates of both instants, each read in its own time zone, as
    // local midnights. Throws ArgumentError when the start date is after the end date.
    FinanceDateRange(const QDateTime &start, const QDateTime &end);

    // Local midnight of the first day.
    const QDateTime &start() const { return m_start; }
    // Local midnight of the last day.
    const QDateTime &end() const { return m_end; }
    // Local midnight of the day after the last day.
    const QDateTime &endExclusive() const { return m_endExclusive; }

    // Whether the instant lies in [start, endExclusive).
    bool contains(const QDateTime &instant) const;
    // The period of as many days that ends the day before this one starts.
    FinanceDateRange previous() const;

    friend bool operator==(const FinanceDateRange &, const FinanceDateRange &) = default;

private:
    QDateTime m_start;
    QDateTime m_end;
    QDateTime m_endExclusive;
};

} // namespace kav
