/*
 * Turns one JSON server event into a checked ServerEvent and reads payload fields with their types
 * enforced. readServerEvent checks the envelope (ids, types, payload shape, time) and leaves the
 * payload's own fields to PayloadReader, which checks a field when it is asked for. Malformed
 * input ends in a FormatError whose message carries the event's context and the path of the field.
 * Times come out in UTC, whichever of the two parsers read them.
 */
#include "core/database/sync_store/server_event.h"

#include "core/support/errors.h"
#include "core/support/time_util.h"

#include <QTimeZone>

namespace kav::sync_store {

namespace {

// Never returns, so callers may use an iterator or optional right after the check that calls it.
[[noreturn]] void refuse(const QString &context, const QString &path, const QString &problem)
{
    throw FormatError(QStringLiteral("Sunucu olayı geçersiz (%1): \"%2\" %3.").arg(context, path, problem));
}

// Reads ASCII digits only and gives -1 at the first other character. The caller must make sure
// that from + count lies within the text.
int digits(const QString &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar ch = text.at(i);
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return -1;
        value = value * 10 + (ch.unicode() - '0');
    }
    return value;
}

// The form the back-end sends ("2025-01-31T09:05:00Z", optionally with a
// fraction); a page holds thousands of them, so they skip the general parser.
std::optional<QDateTime> parseCommonUtcForm(const QString &text)
{
    const int n = int(text.size());
    // The length test must come first: it keeps the fixed positions below in range. No value means
    // only that the text has another form, not that it is invalid.
    if (n < 20 || text.at(n - 1) != QLatin1Char('Z') || text.at(4) != QLatin1Char('-') ||
        text.at(7) != QLatin1Char('-') || text.at(10) != QLatin1Char('T') || text.at(13) != QLatin1Char(':') ||
        text.at(16) != QLatin1Char(':'))
        return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    int msec = 0;
    if (n > 20) {
        // With n == 21 there would be a dot and no digit before the Z.
        if (text.at(19) != QLatin1Char('.') || n == 21)
            return std::nullopt;
        // The first three digits count as milliseconds: ".25" gives 200 + 50 = 250. After the
        // third, scale is 0, so ".1239" gives 123, yet further characters must still be digits.
        int scale = 100;
        for (int i = 20; i < n - 1; ++i) {
            const int d = digits(text, i, 1);
            if (d < 0)
                return std::nullopt;
            msec += d * scale;
            scale /= 10;
        }
    }
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second, msec), QTimeZone::utc());
}

} // namespace

// Text that the quick form turns down, such as one ending in an offset instead of Z, gets a second
// try with the general parser.
std::optional<QDateTime> parseEventInstant(const QString &text)
{
    if (auto fast = parseCommonUtcForm(text))
        return fast;
    const auto parsed = parseIso8601(text);
    if (!parsed)
        return std::nullopt;
    return parsed->toUTC();
}

// A string comes back without quotes, any other value as its JSON text, so 12 gives "12".
QString valueText(const Json &value)
{
    return value.is_string() ? fromStd(value.get_ref<const std::string &>()) : fromStd(value.dump());
}

PayloadReader::PayloadReader(const Json &object, const QString *context, QString path)
    : m_object(object)
    , m_context(context)
    , m_path(std::move(path))
{}

void PayloadReader::fail(const char *key, const QString &problem) const
{
    refuse(*m_context, m_path + QLatin1Char('.') + QLatin1String(key), problem);
}

// A key holding null counts as absent, as in the readers below.
bool PayloadReader::has(const char *key) const
{
    const auto it = m_object.find(key);
    return it != m_object.end() && !it->is_null();
}

QString PayloadReader::requiredText(const char *key) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        fail(key, QStringLiteral("eksik"));
    if (!it->is_string())
        fail(key, QStringLiteral("metin değil"));
    return fromStd(it->get_ref<const std::string &>());
}

std::optional<QString> PayloadReader::textOrNull(const char *key) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        fail(key, QStringLiteral("metin değil"));
    return fromStd(it->get_ref<const std::string &>());
}

QString PayloadReader::textOr(const char *key, const QString &fallback) const
{
    return textOrNull(key).value_or(fallback);
}

// A number with a fraction part, even 5.0, is refused rather than rounded.
qint64 PayloadReader::requiredInteger(const char *key) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        fail(key, QStringLiteral("eksik"));
    if (!it->is_number_integer())
        fail(key, QStringLiteral("tam sayı değil"));
    return it->get<qint64>();
}

// The fallback covers only a missing or null key; a value of the wrong type still throws.
qint64 PayloadReader::integerOr(const char *key, qint64 fallback) const
{
    return has(key) ? requiredInteger(key) : fallback;
}

bool PayloadReader::boolOr(const char *key, bool fallback) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        return fallback;
    if (!it->is_boolean())
        fail(key, QStringLiteral("mantıksal değer değil"));
    return it->get<bool>();
}

// A value that is not a string is parsed from its JSON text, so the error can quote what was sent.
std::optional<QDateTime> PayloadReader::instant(const char *key) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        return std::nullopt;
    const QString text = valueText(*it);
    auto parsed = parseEventInstant(text);
    if (!parsed)
        fail(key, QStringLiteral("geçerli bir tarih değil (%1)").arg(text));
    return parsed;
}

// The order of keys is their priority. A missing or null key passes on to the next, but an
// unreadable time throws even if a later key holds a good one.
QDateTime PayloadReader::firstInstant(std::initializer_list<const char *> keys, const QDateTime &fallback) const
{
    for (const char *key : keys)
        if (auto value = instant(key))
            return *value;
    return fallback;
}

// A missing key gives nullptr either way; nullable decides only whether an explicit null is
// accepted or refused.
const Json *PayloadReader::object(const char *key, bool nullable) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end())
        return nullptr;
    if (it->is_null()) {
        if (nullable)
            return nullptr;
        fail(key, QStringLiteral("boş olamaz"));
    }
    if (!it->is_object())
        fail(key, QStringLiteral("nesne değil"));
    return &*it;
}

// An empty list gives a pointer, not nullptr. The items are not checked here; element() does that.
const Json *PayloadReader::listOrNull(const char *key) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        return nullptr;
    if (!it->is_array())
        fail(key, QStringLiteral("liste değil"));
    return &*it;
}

// The item's path extends this reader's: under "payload", item 0 of "guardians" becomes
// "payload.guardians[0]", and a failing "id" in it is reported as "payload.guardians[0].id".
PayloadReader PayloadReader::element(const char *listKey, const Json &list, size_t index) const
{
    const QString path = m_path + QLatin1Char('.') + QLatin1String(listKey) + QStringLiteral("[%1]").arg(index);
    const Json &item = list.at(index);
    if (!item.is_object())
        refuse(*m_context, path, QStringLiteral("nesne değil"));
    return PayloadReader(item, m_context, path);
}

// The result keeps a pointer to the given JSON, which must therefore outlive it. The index is
// zero-based, while the message counts from one.
ServerEvent readServerEvent(const Json &event, size_t index)
{
    ServerEvent e;
    e.raw = &event;
    e.context = QStringLiteral("%1. olay").arg(index + 1);
    if (!event.is_object())
        throw FormatError(QStringLiteral("Sunucu olayı geçersiz (%1): olay nesne değil.").arg(e.context));

    // Captures the event by reference, so a refusal shows the context as far as it has grown by
    // then.
    auto text = [&](const char *key) {
        const auto it = event.find(key);
        if (it == event.end() || it->is_null())
            refuse(e.context, QLatin1String(key), QStringLiteral("eksik"));
        if (!it->is_string())
            refuse(e.context, QLatin1String(key), QStringLiteral("metin değil"));
        return fromStd(it->get_ref<const std::string &>());
    };

    // The id is optional: an event built from a local change has none. It is read first so that
    // later errors can name it.
    const auto id = event.find("id");
    if (id != event.end() && !id->is_null()) {
        if (!id->is_string())
            refuse(e.context, QStringLiteral("id"), QStringLiteral("metin değil"));
        e.id = fromStd(id->get_ref<const std::string &>());
        e.context += QStringLiteral(", id ") + *e.id;
    }
    e.eventType = text("event_type");
    e.context += QStringLiteral(", ") + e.eventType;
    e.aggregateType = text("aggregate_type");
    e.aggregateId = text("aggregate_id");

    const auto payload = event.find("payload");
    if (payload == event.end() || payload->is_null())
        refuse(e.context, QStringLiteral("payload"), QStringLiteral("eksik"));
    if (!payload->is_object())
        refuse(e.context, QStringLiteral("payload"), QStringLiteral("nesne değil"));

    // This time is required, because payload readers fall back on it when a record's own time is
    // absent.
    const QString occurred = text("occurred_at");
    const auto at = parseEventInstant(occurred);
    if (!at)
        refuse(e.context, QStringLiteral("occurred_at"), QStringLiteral("geçerli bir tarih değil (%1)").arg(occurred));
    e.occurredAt = *at;
    return e;
}

} // namespace kav::sync_store
