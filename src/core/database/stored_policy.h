#pragma once

// The education policy a plan or a service holds, as this device reads it.
// What this device writes passes its own rules; a policy pulled as the server
// holds it may not (more hours a day than this device allows, a field it does
// not know). Readers get such a policy all the same: each field as stored, or
// the default where this device cannot read that field. Only text that is no
// JSON object, which nothing writes, fails as the decoder fails it.

#include "core/education/education_policy.h"
#include "core/support/json.h"

#include <optional>

namespace kav::db {

EducationPolicy storedEducationPolicy(const std::optional<QString> &text);

// The stored policy for an outgoing payload: the stored object as it is; the
// default policy when none is stored; the decoder's error for damaged text.
Json storedPolicyJson(const std::optional<QString> &text);

} // namespace kav::db
