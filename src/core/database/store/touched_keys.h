#pragma once

#include "core/database/connection.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/tracked_view.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

namespace kav::store {

// What writes to the tables a student's sums read (students, plans, payments and
// marks) touched since a kept result was made: the ids of the written rows and of
// their students and plans, before and after each write. A kept result is made again
// for those alone; when the writes cannot be narrowed (another connection's commit,
// a schema change, too many rows) the view says so and the result is read whole.
class TouchedKeys : public db::TrackedView {
public:
    // Beyond this many keys a whole read costs less than the narrowed ones.
    static constexpr qsizetype kLimit = 2000;

    TouchedKeys();
    // Only the payments table's writes (a list of payments alone).
    struct PaymentsOnly {};
    explicit TouchedKeys(PaymentsOnly);
    // Only the students table's writes: the written students' ids.
    struct StudentsOnly {};
    explicit TouchedKeys(StudentsOnly);
    // The students' and the guardians' writes: the written students' and guardians' ids,
    // and the guardians' students.
    struct StudentsAndGuardians {};
    explicit TouchedKeys(StudentsAndGuardians);

    // Whether the keys cover every write since the last settle().
    bool narrowed() const { return !m_whole; }
    const QSet<QString> &keys() const { return m_keys; }
    // A result was made: later writes count from here.
    void settle();

protected:
    void rebuild(db::Connection &c) override;
    void reread(db::Connection &c, size_t table, const std::vector<qint64> &rowids) override;

private:
    QSet<QString> m_keys;
    bool m_whole = true;
};

// A branch's list last read on a connection (held by its readers, not here): the next one
// is made from it for the touched keys alone while it is still held, every write since was
// followed and the branch and rights are the same; otherwise it is read whole.
template <typename Row> class KeptBranchRows : public TouchedKeys {
public:
    using List = std::vector<Row>;
    using TouchedKeys::TouchedKeys;

    // `whole()` reads the list; `touched(kept, keys)` makes it from the kept one.
    template <typename Whole, typename Touched>
    std::shared_ptr<const List> read(db::Connection &c, const QString &branchId, qint64 generation, Whole whole,
                                     Touched touched)
    {
        db::Transaction tx(c);
        const bool followed = refresh(c);
        const auto previous = m_rows.lock();
        std::shared_ptr<const List> rows;
        if (followed && previous && narrowed() && m_branchId == branchId && m_generation == generation)
            rows = keys().isEmpty() ? previous : std::make_shared<const List>(touched(*previous, keys()));
        else
            rows = std::make_shared<const List>(whole());
        tx.commit();
        if (followed) {
            m_branchId = branchId;
            m_generation = generation;
            m_rows = rows;
            settle();
        } else {
            m_rows.reset();
        }
        return rows;
    }

private:
    QString m_branchId;
    qint64 m_generation = 0;
    std::weak_ptr<const List> m_rows;
};

// A kept list that follows the writes of `Tables`'s tables alone (a TouchedKeys tag).
template <typename Row, typename Tables> class KeptRowsOf : public KeptBranchRows<Row> {
public:
    KeptRowsOf()
        : KeptBranchRows<Row>(Tables{})
    {}
};

// The branch's live payments, newest `paid_at` first, then by id: one list for every reader
// on this connection (the dashboard's and the finance page's), made again from the kept one
// for the touched payments alone.
std::shared_ptr<const std::vector<db::Payment>> branchLivePayments(db::Connection &c, const QString &branchId,
                                                                   qint64 generation);

// "?, ?, ?" for `count` bound values.
QString placeholders(qsizetype count);

// One way to a table's rows by key: `column IN (keys)` after `narrowing`, conditions
// (ending in " AND ") that let an index lead to the column, with their own values.
struct KeyLookup {
    QString column;
    QString narrowing = {};
    db::Params narrowingParams = {};
};
struct KeyFilter {
    QString sql;
    db::Params params;
};
// "NOT INDEXED WHERE rowid IN (...)", to follow the table's name: its rows that hold one
// of the keys in any lookup's column, each lookup read through an index of its own. The
// conditions appended ("AND ...") are checked on those rows alone: with the keys among
// them, SQLite would walk whichever index the others point to, and fill their IN lists.
KeyFilter touchedRowsOf(const QString &table, const std::vector<KeyLookup> &lookups, const QSet<QString> &keys);

// SQLite's BINARY order of two texts: their UTF-8 bytes, that is their code points.
bool storedTextLess(QStringView a, QStringView b);

// The order of a branch's payment lists: newest `paid_at` first, then by id.
bool paymentBefore(const db::Payment &a, const db::Payment &b);

// The order of " ORDER BY <instant> DESC, id DESC" for rows whose instant is `At`.
template <auto At> struct NewestFirst {
    template <typename Row> bool operator()(const Row &a, const Row &b) const
    {
        if (a.*At != b.*At)
            return a.*At > b.*At;
        return storedTextLess(b.id, a.id);
    }
};

// The kept rows less those `dropped` says were touched, with the rows read again put in
// their place by `less` (the order both lists are in).
template <typename Row, typename Dropped, typename Less>
std::vector<Row> spliceRows(const std::vector<Row> &kept, Dropped dropped, std::vector<Row> fresh, Less less)
{
    std::vector<Row> rows;
    rows.reserve(kept.size() + fresh.size());
    auto next = fresh.begin();
    for (const Row &row : kept) {
        if (dropped(row))
            continue;
        while (next != fresh.end() && less(*next, row))
            rows.push_back(std::move(*next++));
        rows.push_back(row);
    }
    std::move(next, fresh.end(), std::back_inserter(rows));
    return rows;
}

} // namespace kav::store
