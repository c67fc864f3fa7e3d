#include "devserver/record_references.h"

#include "devserver/change_access.h"

#include <set>
#include <utility>

namespace kav::devserver {

namespace {

// What a device shows for a refused change of each kind of record it names.
std::string notHeld(const std::string &aggregateType)
{
    if (aggregateType == "student")
        return "Öğrenci bulunamadı.";
    if (aggregateType == "enrollment")
        return "Eğitim planı bulunamadı.";
    if (aggregateType == "payment")
        return "Ödeme bulunamadı.";
    if (aggregateType == "guardian")
        return "Veli bulunamadı.";
    return "Yoklama kaydı bulunamadı.";
}

// The changes that write their record whole: the devices make the row from them alone.
bool writesWholeRecord(const std::string &eventType)
{
    static const std::set<std::string> kinds = {
        "student.registered", "student.created", "guardian.created", "guardian.updated",  "enrollment.created",
        "enrollment.updated", "payment.created", "payment.updated",  "attendance.marked", "whatsapp_message.recorded"};
    return kinds.count(eventType) > 0;
}

std::optional<std::string> namedId(const Json &payload, const char *key)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::optional<std::string> referenceRefusal(SqliteDb &db, const Json &event)
{
    static const std::set<std::string> kinds = {"student", "guardian",   "enrollment",
                                                "payment", "attendance", "whatsapp_message"};
    const std::string type = event["aggregate_type"].get<std::string>();
    if (!kinds.count(type))
        return std::nullopt;
    const Json &payload = event["payload"];
    // A change of a record no device was sent would change nothing there; a plan's
    // completion would still set its student's status.
    if (!writesWholeRecord(event["event_type"].get<std::string>()) &&
        !holdsRecord(db, type, event["aggregate_id"].get<std::string>()))
        return notHeld(type);
    // A record's own changes may name it too (a plan's deletion its `enrollment_id`).
    const std::pair<const char *, const char *> named[] = {{"student_id", "student"}, {"enrollment_id", "enrollment"}};
    for (const auto &[key, kind] : named) {
        if (type == kind)
            continue;
        if (const auto id = namedId(payload, key); id && !holdsRecord(db, kind, *id))
            return notHeld(kind);
    }
    return std::nullopt;
}

} // namespace kav::devserver
