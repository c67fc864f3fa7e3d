#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kav {

// Key order is part of many formats (payloads, reports), so every document is ordered.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

// Compact JSON text as QString.
inline QString jsonText(const Json &j) { return QString::fromStdString(j.dump()); }

// Optional text as a JSON string or null.
inline Json jsonOrNull(const std::optional<QString> &s) { return s ? Json(s->toStdString()) : Json(nullptr); }

} // namespace kav
