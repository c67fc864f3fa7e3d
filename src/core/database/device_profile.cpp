// The device id: the id of the single row of device_profiles.
#include "core/database/app_database.h"

#include "core/database/migration.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

namespace kav {

namespace db {

void _createDeviceProfile(Connection &conn)
{
    const DeviceProfilesTable profiles;
    if (profiles.selectOne(conn, QStringLiteral("LIMIT 1")))
        return;
    profiles.insert(conn, DeviceProfilesCompanion::insert(newUuid(), nowUtc()));
}

namespace {
// Reads the table as a single row or none; a second row is a broken invariant.
std::optional<DeviceProfile> singleProfile(Connection &conn)
{
    const auto rows = DeviceProfilesTable().select(conn, QStringLiteral("LIMIT 2"));
    if (rows.size() > 1)
        throw StateError(QStringLiteral("device_profiles holds more than one row."));
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}
} // namespace

} // namespace db

QCoro::Task<QString> AppDatabase::deviceId()
{
    // One job: the check and the fallback creation cannot interleave with another caller's.
    co_return co_await m_executor->run([](db::Connection &conn) {
        if (auto profile = db::singleProfile(conn))
            return profile->id;
        return db::inTransaction(conn, [&] {
            db::_createDeviceProfile(conn);
            auto created = db::singleProfile(conn);
            if (!created)
                throw StateError(QStringLiteral("device_profiles holds no row."));
            return created->id;
        });
    });
}

} // namespace kav
