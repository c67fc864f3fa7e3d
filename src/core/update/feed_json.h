/*
 * Looks up members of the feed and checks their type before converting them. The typed readers
 * share one lookup, and a parent that is no object, an absent key and a wrong type all give the
 * same error naming the key.
 */
#pragma once

#include "core/support/errors.h"
#include "core/support/json.h"

#include <QString>

// Typed reads of the release feed's members; a missing or mistyped member fails the check.
namespace kav::feed {

inline FormatError wrongMember(const char *key)
{
    return FormatError(QStringLiteral("Güncelleme bilgisinde eksik veya hatalı alan: %1").arg(QLatin1String(key)));
}

// The reference points into the given object, which must outlive it.
inline const Json &member(const Json &object, const char *key)
{
    if (!object.is_object())
        throw wrongMember(key);
    auto it = object.find(key);
    if (it == object.end())
        throw wrongMember(key);
    return *it;
}

inline QString text(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (!value.is_string())
        throw wrongMember(key);
    return QString::fromStdString(value.get<std::string>());
}

inline qint64 integer(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    // A number written as 12.0 is parsed as floating point and refused, while 12 passes.
    if (!value.is_number_integer())
        throw wrongMember(key);
    return value.get<qint64>();
}

inline bool boolean(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (!value.is_boolean())
        throw wrongMember(key);
    return value.get<bool>();
}

} // namespace kav::feed
