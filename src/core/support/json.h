#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kav {

// Key order is part of many formats (payloads, reports), so every document is ordered.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s)
{
    return s.toStdString();
}
inline QString fromStd(const std::string &s)
{
    return QString::fromStdString(s);
}

// Compact JSON text as QString. Defined in json.cpp: inline, the serializer was compiled
// again in every file that includes this header.
QString jsonText(const Json &j);

// Optional text as a JSON string or null.
Json jsonOrNull(const std::optional<QString> &s);

} // namespace kav
