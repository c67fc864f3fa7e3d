#pragma once

// Whether a write would change a stored row, from the table's own description: a store
// step that skips a write changing nothing compares exactly the columns it would write.

#include "core/database/table.h"

namespace kav::db {

namespace detail {
template <typename T, typename Field> bool slotHolds(const Value<T> &slot, const Field &field)
{
    return !slot.present() || storedValue(slot.value()) == storedValue(field);
}
template <typename Record, typename Companion, auto... RecordMembers, auto... CompanionMembers>
bool slotsHold(const Companion &c, const Record &r, Fields<RecordMembers...>, Fields<CompanionMembers...>)
{
    static_assert(sizeof...(RecordMembers) == sizeof...(CompanionMembers));
    return (slotHolds(c.*CompanionMembers, r.*RecordMembers) && ...);
}
} // namespace detail

// True when writing the value set over the record would store something the record does
// not hold already (compared as stored, so a time within the same second is no change).
template <typename Record> bool writeChanges(const Record &r, const typename TableTraits<Record>::Companion &c)
{
    return !detail::slotsHold(c, r, TableTraits<Record>::recordFields, TableTraits<Record>::companionFields);
}

} // namespace kav::db
