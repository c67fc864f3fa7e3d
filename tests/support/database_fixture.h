#pragma once

// Database set-up shared by the store tests, whatever subclass of AppDatabase
// exposes the store-internal steps they need.

#include "core/database/app_database.h"

#include "support/test_util.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace kav::test {

// An in-memory database: nobody signed in passes every check.
template <typename Db> std::unique_ptr<Db> makeMemoryDatabase()
{
    return std::make_unique<Db>(db::DatabaseExecutor::inMemory());
}

// The real-file form in the given folder: access is enforced.
template <typename Db> std::unique_ptr<Db> makeFileDatabase(const QTemporaryDir &dir)
{
    const QString folder = dir.path();
    return std::make_unique<Db>(std::function<QString()>([folder] { return folder; }));
}

// Runs a step on the database's worker and returns its result.
template <typename F> auto onWorker(AppDatabase &database, F fn)
{
    return await(database.executor().run(std::move(fn)));
}

// Caches a user with the given role and rights as the one signed in.
inline void signInUser(AppDatabase &database, const QString &id, const QString &role, const QStringList &branches,
                       const QStringList &permissions)
{
    AuthenticatedUserData user;
    user.id = id;
    user.fullName = QStringLiteral("Test ") + id;
    user.email = id + QStringLiteral("@example.test");
    user.role = role;
    user.branchIds = branches;
    user.permissions = permissions;
    await(database.cacheAuthenticatedUser(user));
}

} // namespace kav::test
