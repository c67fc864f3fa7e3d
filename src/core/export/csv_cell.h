#pragma once

// One quoted CSV cell, as the finance and student exports write them. Text that a
// spreadsheet would run as a formula is defused with a leading apostrophe.

#include <QString>

#include <concepts>
#include <optional>

namespace kav {

// The text between double quotes, inner quotes doubled; a text whose first
// non-blank character is "=", "+", "-" or "@" gets "'" in front.
QString csvCell(const QString &text);
// None gives an empty quoted cell.
QString csvCell(const std::optional<QString> &text);
QString csvCell(std::nullopt_t);

QString csvNumberCell(qint64 number);

// Numbers are written as their decimal text and never prefixed.
template <std::integral T>
requires(!std::same_as<T, bool>) QString csvCell(T number)
{
    return csvNumberCell(qint64(number));
}

} // namespace kav
