#pragma once

#include "core/database/tracked_view.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <unordered_map>

namespace kav::store {

// The normalised phone numbers ("90" and ten digits) of a text of one or more numbers.
QSet<QString> phoneTokens(const std::optional<QString> &phone);

// The national ids and normalised phone numbers of the live, active students,
// by branch, kept by the update hook: the duplicate checks of registration and
// of student saves look a key up instead of scanning the branch (the schema
// has no index on either column, and gets none).
class StudentKeys : public db::TrackedView {
public:
    StudentKeys();

    // Rowid of the oldest live, active student of the branch with this national
    // id, the student `exceptId` left out.
    std::optional<qint64> firstWithTc(const QString &branchId, const QString &tc,
                                      const QString &exceptId = QString()) const;
    // Likewise for a student sharing at least one of the phone tokens.
    std::optional<qint64> firstWithPhone(const QString &branchId, const QSet<QString> &tokens,
                                         const QString &exceptId = QString()) const;

protected:
    void rebuild(db::Connection &c) override;
    void reread(db::Connection &c, size_t table, const std::vector<qint64> &rowids) override;

private:
    struct Row {
        QString id;
        QString tcKey;
        QStringList phoneKeys;
    };
    void add(qint64 rowid, const QString &id, const QString &branchId, const std::optional<QString> &tc,
             const std::optional<QString> &phone);
    void remove(qint64 rowid);
    std::optional<qint64> first(const std::set<qint64> *rowids, const QString &exceptId) const;

    std::unordered_map<qint64, Row> m_rows;
    QHash<QString, std::set<qint64>> m_byKey;
};

} // namespace kav::store
