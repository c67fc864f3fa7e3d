#pragma once

#include "core/support/errors.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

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

// Deepest nesting of arrays and objects taken from outside the process. What the system
// writes nests under ten levels; copying, printing and comparing a value recurse once per
// level, and a thread's stack runs out in the tens of thousands (fewer on 1 MB stacks).
inline constexpr int kMaxOutsideJsonDepth = 128;

// parseOutsideJson's refusal of a value nested deeper than kMaxOutsideJsonDepth.
class JsonTooDeepError : public FormatError {
public:
    JsonTooDeepError();
};

// Parses JSON that came from outside the process (a reply, a request body). The parse
// does not recurse and stops at the first level past kMaxOutsideJsonDepth
// (JsonTooDeepError); malformed JSON throws Json::exception, as Json::parse does.
Json parseOutsideJson(std::string_view text);

} // namespace kav
