#pragma once

#include "core/database/schema/outbox_tables.h"
#include "core/support/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace kav {

// What the user chose in the decision dialog.
enum class SyncChoice { server, recover, local };

QString syncChoiceName(SyncChoice choice);
std::optional<SyncChoice> syncChoiceFromName(const QString &name);

// Everything the decision dialog shows about one event, read when its card is tapped.
struct SyncDecision {
    db::OutboxEvent event;
    // The signed-in superadmin may take the event over and has not yet approved it.
    bool offerTakeOver = false;
    // The record's server history, oldest first.
    std::vector<Json> history;

    // "İşlem henüz gönderilmedi." when the event carries no error.
    QString errorText() const;
    // The payload as JSON indented by two spaces.
    QString localPayloadText() const;
    // The newest server event's payload, indented; none without history.
    std::optional<QString> serverPayloadText() const;
    QString explanation() const;
    // The choices offered besides "Kapat", in the order of their buttons.
    std::vector<SyncChoice> choices() const;
};

// JSON text indented by two spaces; text that is not JSON is returned unchanged.
QString indentedJson(const QString &jsonText);
QString indentedJson(const Json &value);

// The take-over reason as the dialog accepts it: the trimmed text, or none when
// it has fewer than 10 characters.
std::optional<QString> acceptedTakeOverReason(const QString &text);

} // namespace kav
