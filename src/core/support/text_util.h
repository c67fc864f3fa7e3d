#pragma once

#include <QString>

#include <optional>

namespace kav {

// Trimmed text; none or an empty result gives none.
std::optional<QString> nullableText(const std::optional<QString> &text);
inline std::optional<QString> nullableText(const QString &text) { return nullableText(std::optional<QString>(text)); }

// A fresh random version-4 UUID as lower-case text without braces.
QString newUuid();

// Whether the text is a UUID in the 8-4-4-4-12 form (any version, any letter case).
bool isUuidText(const QString &text);

} // namespace kav
