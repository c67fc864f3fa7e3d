/*
 * Collects the ids touched by writes to a few tables, and supplies the SQL and the orderings with
 * which a kept list is brought up to date for those ids alone. The constructors choose the tables
 * and key columns. rebuild() and reread() then either add to the key set or give it up for a whole
 * read, and settle() starts it afresh once a result has been made. touchedRowsOf() turns the keys
 * into a row filter, and the comparison functions let rows be merged in memory in the lists'
 * order.
 */
#include "core/database/store/touched_keys.h"

namespace kav::store {

// The two lists run in parallel: the nth set of key columns belongs to the nth table. Attendance
// gives its student and plan ids but not its own.
TouchedKeys::TouchedKeys()
    : TrackedView({"students", "enrollments", "payments", "attendance"},
                  {{QStringLiteral("id")},
                   {QStringLiteral("id"), QStringLiteral("student_id")},
                   {QStringLiteral("id"), QStringLiteral("student_id"), QStringLiteral("enrollment_id")},
                   {QStringLiteral("student_id"), QStringLiteral("enrollment_id")}})
{}

TouchedKeys::TouchedKeys(PaymentsOnly)
    : TrackedView({"payments"}, {{QStringLiteral("id")}})
{}

TouchedKeys::TouchedKeys(StudentsOnly)
    : TrackedView({"students"}, {{QStringLiteral("id")}})
{}

TouchedKeys::TouchedKeys(StudentsAndGuardians)
    : TrackedView({"students", "guardians"},
                  {{QStringLiteral("id")}, {QStringLiteral("id"), QStringLiteral("student_id")}})
{}

void TouchedKeys::settle()
{
    m_keys.clear();
    m_whole = false;
}

void TouchedKeys::rebuild(db::Connection &)
{
    m_keys.clear();
    m_whole = true;
}

// Once the keys are given up, they stay so until settle(): a set begun again midway would miss the
// earlier writes.
void TouchedKeys::reread(db::Connection &, size_t, const std::vector<qint64> &)
{
    if (m_whole)
        return;
    for (const QString &key : rereadKeys())
        m_keys.insert(key);
    // Exactly 2000 keys are still narrowed; the 2001st switches to a whole read.
    if (m_keys.size() > kLimit) {
        m_keys.clear();
        m_whole = true;
    }
}

QString placeholders(qsizetype count)
{
    QString marks;
    marks.reserve(count * 3);
    for (qsizetype i = 0; i < count; ++i)
        marks += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    return marks;
}

KeyFilter touchedRowsOf(const QString &table, const std::vector<KeyLookup> &lookups, const QSet<QString> &keys)
{
    const QString in = placeholders(keys.size());
    QStringList selects;
    db::Params params;
    // Values bind by position, so each lookup adds its narrowing values before the keys, as its
    // SELECT has them. Two lookups without narrowing over 3 keys bind 6 values. A row found by
    // both is harmless, since IN only tests membership.
    for (const KeyLookup &lookup : lookups) {
        selects << QStringLiteral("SELECT rowid FROM ") + table + QStringLiteral(" WHERE ") + lookup.narrowing +
                       lookup.column + QStringLiteral(" IN (") + in + QLatin1Char(')');
        params.insert(params.end(), lookup.narrowingParams.begin(), lookup.narrowingParams.end());
        params.insert(params.end(), keys.cbegin(), keys.cend());
    }
    return {QStringLiteral("NOT INDEXED WHERE rowid IN (") + selects.join(QStringLiteral(" UNION ALL ")) +
                QLatin1Char(')'),
            std::move(params)};
}

bool storedTextLess(QStringView a, QStringView b)
{
    // UTF-16 units in code point order: surrogates (U+10000 and up) after U+E000..U+FFFF.
    const auto rank = [](char16_t unit) -> quint32 {
        // Surrogates move up to 0xF800..0xFFFF and the units from 0xE000 move down to
        // 0xD800..0xF7FF, so the ranks never collide. For example, 0xD83D ranks 0xF83D, above
        // 0xFFFF at 0xF7FF.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return quint32(unit) + 0x2000;
        if (unit >= 0xE000)
            return quint32(unit) - 0x800;
        return unit;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return rank(x) < rank(y);
    }
    return a.size() < b.size();
}

bool paymentBefore(const db::Payment &a, const db::Payment &b)
{
    if (a.paidAt != b.paidAt)
        return a.paidAt > b.paidAt;
    // Ids ascend here, unlike in NewestFirst, where they descend.
    return storedTextLess(a.id, b.id);
}

} // namespace kav::store
