#pragma once

// Stored phone numbers as the international digits a WhatsApp chat link needs.

#include <QString>

#include <optional>

namespace kav {

// "0500 123 45 67" gives "905001234567"; a leading "+" or "00" marks an
// international number, ten digits without one are taken as Turkish. None for
// anything but digits, blanks, "()", "." and "-" (after an optional "+"), or
// when 8 to 15 digits not starting with 0 do not result.
std::optional<QString> whatsappPhone(const QString &text);

} // namespace kav
