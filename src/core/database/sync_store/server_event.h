#pragma once

// Reading server events (private to the sync store): the envelope of one event
// and typed access to its payload. Every refusal is a FormatError that names
// the event (position, id, type) and the key, so a bad page can be traced.

#include "core/support/json.h"

#include <QDateTime>
#include <QString>

#include <initializer_list>
#include <optional>

namespace kav::sync_store {

// An ISO 8601 date or date-time (without a zone: local time) as a UTC instant.
std::optional<QDateTime> parseEventInstant(const QString &text);

// Typed reads of one JSON object (a payload or an element of one of its lists).
class PayloadReader {
public:
    // `context` names the event; `path` is the object's place in it ("payload", "payload.guardians[1]").
    PayloadReader(const Json &object, const QString *context, QString path);

    const Json &json() const { return m_object; }
    // Present, null or not.
    bool contains(const char *key) const { return m_object.contains(key); }
    // Present and not null.
    bool has(const char *key) const;

    QString requiredText(const char *key) const;
    // Absent or null gives none; any other type than text fails.
    std::optional<QString> textOrNull(const char *key) const;
    QString textOr(const char *key, const QString &fallback) const;
    qint64 requiredInteger(const char *key) const;
    qint64 integerOr(const char *key, qint64 fallback) const;
    bool boolOr(const char *key, bool fallback) const;
    // The value's text read as an instant; absent or null gives none.
    std::optional<QDateTime> instant(const char *key) const;
    // The first of the keys that is present and not null, read as an instant; else the fallback.
    QDateTime firstInstant(std::initializer_list<const char *> keys, const QDateTime &fallback) const;
    // The value, which must be an object when present (null when `nullable`).
    const Json *object(const char *key, bool nullable) const;
    // The list; absent or null gives none.
    const Json *listOrNull(const char *key) const;
    // The index-th element of a list of objects.
    PayloadReader element(const char *listKey, const Json &list, size_t index) const;

    [[noreturn]] void fail(const char *key, const QString &problem) const;

private:
    const Json &m_object;
    const QString *m_context;
    QString m_path;
};

// The envelope of one server event, checked.
struct ServerEvent {
    const Json *raw = nullptr;
    std::optional<QString> id;
    QString aggregateType;
    QString aggregateId;
    QString eventType;
    QDateTime occurredAt; // UTC
    QString context;      // names the event in errors

    PayloadReader payload() const { return PayloadReader(raw->at("payload"), &context, QStringLiteral("payload")); }
};

// Checks the envelope of the index-th event of a list (0-based).
ServerEvent readServerEvent(const Json &event, size_t index);

// The text form of a value (what instants and day lists are read from): a
// string as it is, any other value as its JSON text.
QString valueText(const Json &value);

} // namespace kav::sync_store
