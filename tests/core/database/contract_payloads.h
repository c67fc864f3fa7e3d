/*
 * Chooses default fields from an event's aggregate and event type, then fills them into the
 * payload where it lacks them. The action after the dot in the event type decides whether the
 * event counts as a write. A chain of tests then picks one list of defaults, and a last loop
 * merges that list in. Event types that match no test get an empty list, so their payload comes
 * back unchanged.
 */
#pragma once

// The fields the events' contract requires of each event type, added to a test's own
// payload where it leaves them out: tests of the outbox's bookkeeping queue events of
// their own making, and the writer refuses one that breaks the contract.

#include "core/support/json.h"

#include <QString>

#include <utility>
#include <vector>

namespace kav::test {

// The payload is taken by value, so the caller's object is untouched and only the returned one
// carries the defaults.
inline Json withContractFields(const QString &aggregateType, const QString &eventType, Json payload)
{
    // Looking up a string key works on objects only; an array, a string or a null payload goes
    // back as it came.
    if (!payload.is_object())
        return payload;
    using Fields = std::vector<std::pair<const char *, Json>>;
    // "student.created" has its dot at 7, so mid(8) gives "created". Without a dot indexOf gives
    // -1 and the whole text becomes the action.
    const QString action = eventType.mid(eventType.indexOf(QLatin1Char('.')) + 1);
    const bool writes = action == QLatin1String("created") || action == QLatin1String("updated") ||
                        action == QLatin1String("registered");
    // The first match wins, so order matters: "student.updated" stands before the general student
    // write, which would add a branch_id to it as well.
    Fields required;
    if (aggregateType == QLatin1String("student") && action == QLatin1String("updated"))
        required = {{"first_name", "Ada"}, {"last_name", ""}};
    else if (aggregateType == QLatin1String("student") && writes)
        required = {{"branch_id", "00000000-0000-4000-8000-000000000001"}, {"first_name", "Ada"}, {"last_name", ""}};
    else if (eventType == QLatin1String("student.status_changed"))
        required = {{"education_status", "continuing"}};
    else if (aggregateType == QLatin1String("branch") && writes)
        required = {{"name", "Şube"}, {"code", "SUBE"}};
    else if ((aggregateType == QLatin1String("school") || aggregateType == QLatin1String("profession") ||
              aggregateType == QLatin1String("service")) &&
             writes)
        required = {{"name", "Kayıt"}};
    else if (aggregateType == QLatin1String("guardian") && writes)
        required = {{"student_id", "s-1"}, {"full_name", "Veli"}};
    else if (aggregateType == QLatin1String("enrollment") && writes)
        required = {{"branch_id", "00000000-0000-4000-8000-000000000001"}, {"student_id", "s-1"}, {"months", 1}};
    else if (eventType == QLatin1String("enrollment.payment_completed") ||
             eventType == QLatin1String("enrollment.completed_all"))
        required = {{"student_id", "s-1"},
                    {"total_price_cents", 0},
                    {"status", "completed"},
                    {"student_education_status", "completed"}};
    else if (eventType == QLatin1String("enrollment.deleted") || eventType == QLatin1String("attendance.deleted"))
        required = {{"student_id", "s-1"}};
    else if (aggregateType == QLatin1String("payment") && writes)
        required = {{"student_id", "s-1"},
                    {"branch_id", "00000000-0000-4000-8000-000000000001"},
                    {"amount_cents", 100},
                    {"method", "cash"}};
    else if (eventType == QLatin1String("attendance.marked"))
        required = {{"branch_id", "00000000-0000-4000-8000-000000000001"}, {"student_id", "s-1"}};
    else if (eventType == QLatin1String("whatsapp_message.recorded"))
        required = {{"student_id", "s-1"},
                    {"recipient_type", "student"},
                    {"phone_number", "+905321111111"},
                    {"message_content", "Merhaba"}};
    else if (eventType == QLatin1String("user_table_preference.updated"))
        required = {
            {"user_id", "u-1"}, {"branch_id", "00000000-0000-4000-8000-000000000001"}, {"table_name", "students"}};
    // An explicit null counts as left out and is replaced, while an empty string or a 0 given by
    // the test stays.
    for (auto &[key, value] : required)
        if (!payload.contains(key) || payload[key].is_null())
            payload[key] = std::move(value);
    return payload;
}

} // namespace kav::test
