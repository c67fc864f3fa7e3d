#pragma once

// The whole mapped schema in one include, and its tables in schema order.

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/outbox_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/preference_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/schema/user_tables.h"

#include <vector>

namespace kav::db {

// The seventeen mapped tables in schema order: referenced tables come before
// the tables that reference them, and new databases are created in this order.
const std::vector<const TableInfo *> &allSchemaEntities();

} // namespace kav::db
