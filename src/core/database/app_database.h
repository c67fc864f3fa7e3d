#pragma once

#include "core/database/actor.h"
#include "core/database/executor.h"
#include "core/database/live_query.h"
#include "core/database/schema/reference_tables.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kav {

// The one object through which the application reads and writes its local data.
//
// Built without an executor it serves the real file (opened lazily, on the
// worker, after the pre-update backup) and enforces access checks; built with an
// explicit executor (in-memory self-test, backup verification) it uses that
// executor as given and does not enforce access while nobody is signed in.
//
// Store operations validate on the caller, capture an ActorSnapshot and submit
// one job that runs the whole transaction on the worker.
class AppDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int schemaVersion = 8;

    // The real file in the application support folder.
    explicit AppDatabase(QObject *parent = nullptr);
    // The real file under the folder that `resolveSupportFolder` gives (may throw).
    explicit AppDatabase(std::function<QString()> resolveSupportFolder, QObject *parent = nullptr);
    // An explicit executor, used unchanged; access is not enforced.
    explicit AppDatabase(std::unique_ptr<db::DatabaseExecutor> executor, QObject *parent = nullptr);
    ~AppDatabase() override;

    // A connection on a worker that opens (or creates) the file, writes and
    // verifies the pre-update backup when an upgrade is due, then migrates.
    static std::unique_ptr<db::DatabaseExecutor> openProtectedConnection(const QString &backupFolder,
                                                                         const QString &databasePath);

    db::DatabaseExecutor &executor() const { return *m_executor; }
    QCoro::Task<> close();

    // ---- table descriptions, in schema order ----
    const db::BranchesTable &branches() const;
    // The seventeen mapped tables in schema order (names only).
    static const QStringList &allTableNames();

    // ---- the signed-in actor ----
    bool enforceAccess() const { return m_enforceAccess; }
    qint64 authorizationGeneration() const { return m_authorizationGeneration; }
    const std::optional<QString> &actorId() const { return m_actorId; }
    const std::optional<QString> &actorRole() const { return m_actorRole; }
    const QSet<QString> &actorBranchIds() const { return m_actorBranchIds; }
    const QSet<QString> &actorPermissions() const { return m_actorPermissions; }
    ActorSnapshot actorSnapshot() const;

    bool can(const QString &permission) const { return actorSnapshot().can(permission); }

    // Reports tables as changed (explicit notification; every watch on them re-runs).
    void notifyUpdates(const QSet<QString> &tables);

    // A watched query over the given tables that re-runs on their changes.
    template <typename T>
    db::LiveQuery<T> *watch(QSet<QString> tables, std::function<QCoro::Task<T>()> query, QObject *parent = nullptr)
    {
        auto *q = new db::LiveQuery<T>(m_executor.get(), std::move(tables), std::move(query), {}, parent);
        return q;
    }

protected:
    bool _canReadBranch(const std::optional<QString> &branchId) const { return actorSnapshot().canReadBranch(branchId); }
    void _requireAccess(const QString &permission, const std::optional<QString> &branchId) const
    {
        actorSnapshot().requireAccess(permission, branchId);
    }

private:
    static std::unique_ptr<db::DatabaseExecutor> _openConnection(std::function<QString()> resolveSupportFolder);
    void installMigration();

    std::unique_ptr<db::DatabaseExecutor> m_executor;

    bool m_enforceAccess;
    qint64 m_authorizationGeneration = 0;
    std::optional<QString> m_actorId;
    std::optional<QString> m_actorRole;
    QSet<QString> m_actorBranchIds;
    QSet<QString> m_actorPermissions;
};

} // namespace kav
