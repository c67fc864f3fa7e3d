#pragma once

// One definition of the fields of every event the devices write: each field's type,
// whether it is required, its length in UTF-16 units, its range or set, its date form
// and, for ids and references, the id form. A device checks its own event against it
// before it queues it, and the back-end stand-in checks a pushed event against it, so
// a value a device writes is never refused at the push and a value no device can hold
// is never kept for the others to pull.

#include "core/database/table.h"
#include "core/support/json.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace kav::contract {

// The longest text a single-line field takes (a line edit's own limit); free texts
// without a column of their own (notes, addresses, phones, a payment's note) are
// held to it too.
inline constexpr qsizetype kMaxFreeText = 32767;
// An id or a reference: a version-4 UUID as the devices make them (newUuid()), or an
// older or seeded id of the same letters, never longer than this.
inline constexpr qsizetype kMaxIdLength = 64;

// The most an event's payload may weigh as JSON text: a pulled page always carries at least
// one event, and a page must stay well below the largest reply a device takes.
inline constexpr std::int64_t kMaxPayloadBytes = std::int64_t(4) * 1024 * 1024;

// The days the date pickers and the attendance calendar offer.
QDate firstDay();
QDate lastDay();

// Values a record already holds: written back unchanged they are not new values, and
// may be beyond the devices' own bounds (a plan's stored policy, kept as the server
// sent it).
struct Kept {
    Json educationPolicy; // null: none held
};

// "Eksik veya geçersiz alan: " and the path.
std::string refusalSentence(const std::string &path);

// Text of the id form: 1 to kMaxIdLength ASCII letters, digits, '-' or '_'.
bool isIdForm(const std::string &text);
// Whether UTF-8 text has at most `most` UTF-16 units, as the devices count a length.
bool withinLength(const std::string &text, qsizetype most);

// The length a device's table gives a text column, or none.
template <typename Row> std::optional<qsizetype> columnLength(const char *column)
{
    const auto most = db::TableTraits<Row>::info().column(QString::fromLatin1(column)).maxLength;
    return most ? std::optional<qsizetype>(*most) : std::nullopt;
}

// The path of the first field of a pushed event (its envelope and payload) that breaks
// the contract, or none.
std::optional<std::string> pushedEventRefusal(const Json &event, const Kept &kept = {});

// The same for an event a device is about to queue (its payload with `_actor_id` and
// `_base_revision` as the push carries them); knows the device's own photo change too,
// which travels by the photo routes.
std::optional<std::string> queuedEventRefusal(const QString &aggregateType, const QString &aggregateId,
                                              const QString &eventType, const Json &payload, const Kept &kept = {});

} // namespace kav::contract
