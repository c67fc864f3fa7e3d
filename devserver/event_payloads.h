#pragma once

// What every device needs in an event to apply it (event_payloads.cpp). A kept
// event goes to every device of its branch, and a device stops its pulls at an
// event it cannot read and stores as it is one it can: an event no device could
// have written is refused when it is pushed.

#include "devserver/sqlite.h"
#include "devserver/store.h"

#include <optional>
#include <string>

namespace kav::devserver {

// Why the devices could not apply the event (its envelope already checked), or
// none: its time is not a date-time with a zone, its type is none the devices know,
// or a field breaks the devices' contract (core/database/event_contract.h). A policy
// equal to the one the record holds here (its last kept event's) is written back,
// not new, and is taken as it is.
std::optional<std::string> payloadRefusal(SqliteDb &db, const Json &event);

} // namespace kav::devserver
