// Reads behind the sync activity log that cover a whole page of events at once.
#include "core/database/app_database.h"

#include "core/support/json.h"

namespace kav {

QCoro::Task<QSet<QString>> AppDatabase::resolvedEventIds(QStringList eventIds)
{
    if (eventIds.isEmpty())
        co_return QSet<QString>{};
    Json ids = Json::array();
    for (const QString &id : eventIds)
        ids.push_back(toStd(id));
    const QString idsText = jsonText(ids);
    // One statement for any number of ids: the list travels as one JSON parameter.
    co_return co_await executor().run([idsText](db::Connection &c) {
        QSet<QString> resolved;
        db::Statement stmt = c.prepare(QStringLiteral("SELECT r.event_id FROM json_each(?) AS j JOIN "
                                                      "outbox_resolutions AS r ON r.event_id = j.value"),
                                       {idsText});
        while (stmt.step())
            resolved.insert(stmt.text(0));
        return resolved;
    });
}

} // namespace kav
