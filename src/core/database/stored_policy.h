#pragma once

// The education policy a plan or a service holds, as this device reads it.
// What this device writes passes its own rules; a policy pulled as the server
// holds it may not (more hours a day than this device allows). Such a policy
// is read all the same, its values as stored. A policy in a form this device
// does not know (another version, other fields) and damaged text fail as the
// decoder fails them, for the readers to say so.

#include "core/education/education_policy.h"
#include "core/support/json.h"

#include <optional>

namespace kav::db {

EducationPolicy storedEducationPolicy(const std::optional<QString> &text);

// The stored policy for an outgoing payload: the stored object as it is; the
// default policy when none is stored; the decoder's error for damaged text.
Json storedPolicyJson(const std::optional<QString> &text);

} // namespace kav::db
