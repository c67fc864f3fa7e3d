/*
 * Builds one device session from a JSON object, checking each key it reads before use. The first
 * bad key throws a FormatError carrying that key's name, and the half-built value is discarded.
 */
#include "core/auth/device_session.h"

#include "core/support/errors.h"
#include "core/support/time_util.h"

namespace kav {

namespace {

FormatError malformedSession(const char *key)
{
    return FormatError(QStringLiteral("Oturum bilgisi beklenen biçimde değil (%1).").arg(QLatin1String(key)));
}

QString requiredText(const Json &json, const char *key)
{
    auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw malformedSession(key);
    return fromStd(it->get<std::string>());
}

QDateTime requiredInstant(const Json &json, const char *key)
{
    // Two failures end in the same error: requiredText throws when the key is missing or not text,
    // and the check below throws when the text is not a readable time.
    std::optional<QDateTime> instant = parseIso8601(requiredText(json, key));
    if (!instant)
        throw malformedSession(key);
    return *instant;
}

} // namespace

DeviceSession DeviceSession::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatError(QStringLiteral("Oturum bilgisi beklenen biçimde değil."));
    DeviceSession s;
    s.id = requiredText(json, "id");
    s.deviceId = requiredText(json, "device_id");
    auto name = json.find("device_name");
    // Null and a missing key both leave the name unset.
    if (name != json.end() && !name->is_null()) {
        if (!name->is_string())
            throw malformedSession("device_name");
        s.deviceName = fromStd(name->get<std::string>());
    }
    s.createdAt = requiredInstant(json, "created_at");
    s.lastUsedAt = requiredInstant(json, "last_used_at");
    requiredInstant(json, "expires_at");
    auto current = json.find("is_current");
    // A missing flag is refused, not read as the field's default of false.
    if (current == json.end() || !current->is_boolean())
        throw malformedSession("is_current");
    s.isCurrent = current->get<bool>();
    return s;
}

} // namespace kav
