#pragma once

// The records a pushed change names must be ones the feed holds (record_references.cpp):
// kept, a payment or mark of a student no device was ever sent would reach every device
// with nothing to belong to.

#include "devserver/store.h"

#include <optional>
#include <string>

namespace kav::devserver {

// Why the (well-formed) change names a record the feed does not hold, or none: the
// student or plan its payload names, or, for a change that does not write its record
// whole (an update of a student, a deletion, a restore, a plan's completion), the record
// itself. Records written by a registration and by changes kept before (earlier in the
// same push too) are held; so are deleted ones, whose rows every device keeps.
std::optional<std::string> referenceRefusal(SqliteDb &db, const Json &event);

} // namespace kav::devserver
