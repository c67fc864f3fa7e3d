/*
 * Gathers the table descriptions of the whole schema into one ordered list by asking each
 * TableTraits specialization for its info().
 */
#include "core/database/schema/schema.h"

namespace kav::db {

const std::vector<const TableInfo *> &allSchemaEntities()
{
    // Filled once, on the first call. Each entry points at a static inside its info(), so the
    // pointers stay valid afterwards. Student has to follow Branche and School, and Guardian has
    // to follow Student and Profession, because their columns reference those tables.
    static const std::vector<const TableInfo *> tables{
        &TableTraits<Branche>::info(),
        &TableTraits<School>::info(),
        &TableTraits<Profession>::info(),
        &TableTraits<Service>::info(),
        &TableTraits<Student>::info(),
        &TableTraits<Guardian>::info(),
        &TableTraits<Enrollment>::info(),
        &TableTraits<Installment>::info(),
        &TableTraits<Payment>::info(),
        &TableTraits<AttendanceData>::info(),
        &TableTraits<User>::info(),
        &TableTraits<UserBranche>::info(),
        &TableTraits<UserPermission>::info(),
        &TableTraits<UserTablePreference>::info(),
        &TableTraits<WhatsappMessageHistoryData>::info(),
        &TableTraits<OutboxEvent>::info(),
        &TableTraits<DeviceProfile>::info(),
    };
    return tables;
}

} // namespace kav::db
