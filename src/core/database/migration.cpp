#include "core/database/migration.h"

namespace kav::db {

// The schema steps arrive with the tables; until then a database is left empty.
void migrate(Connection &) {}

void preUpdateBackup(Connection &, const QString &) {}

} // namespace kav::db
