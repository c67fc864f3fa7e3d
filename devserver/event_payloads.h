#pragma once

// What every device needs in an event to apply it (event_payloads.cpp). A kept
// event goes to every device of its branch, and a device stops its pulls at an
// event it cannot read and stores as it is one it can: an event no device could
// have written is refused when it is pushed.

#include "devserver/store.h"

#include <optional>
#include <string>

namespace kav::devserver {

// Why the devices could not apply the event (its envelope already checked), or
// none: its time is not a date-time with a zone, its type is none the devices know,
// or its payload lacks a field its type needs, holds one of the wrong type, or holds
// a value beyond what the devices' own forms and operations write.
std::optional<std::string> payloadRefusal(const Json &event);

} // namespace kav::devserver
