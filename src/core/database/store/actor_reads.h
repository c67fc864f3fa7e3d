#pragma once

// One run of a watched read under the actor of that moment (private to the store sources).

#include "core/database/app_database.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace kav::store {

// Snapshots the actor now and runs `read(connection, actor)` as one job. Data
// is passed by value, so the frame owns everything while it waits for the worker.
template <typename T, typename Read> QCoro::Task<T> readAsActor(QPointer<AppDatabase> self, Read read)
{
    if (!self)
        co_return T{};
    const ActorSnapshot actor = self->actorSnapshot();
    co_return co_await self->executor().run([actor, read](db::Connection &c) -> T { return read(c, actor); });
}

// A plain read without an actor (lookup lists).
template <typename T, typename Read> QCoro::Task<T> readPlain(QPointer<AppDatabase> self, Read read)
{
    if (!self)
        co_return T{};
    co_return co_await self->executor().run([read](db::Connection &c) -> T { return read(c); });
}

} // namespace kav::store
