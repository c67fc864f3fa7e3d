#pragma once

// What a screen lays out of one stored text. A back-end may hold megabytes in any text
// column, and laying a text out costs more than its length (a 5 MB note held the window
// for minutes, a 1 MB name each list for seconds), so every text read from a record goes
// through here before a label, a cell, a tooltip or a text view gets it. The record keeps
// the whole text; exports write it whole.

#include <QString>

#include <optional>

namespace kav {

// A few thousand characters lay out in milliseconds.
inline constexpr qsizetype kShownTextLength = 4000;
// A WhatsApp message of the history: the editor takes 20,000 characters.
inline constexpr qsizetype kShownMessageLength = 20000;

// The text whole when it has at most `limit` UTF-16 units, else its start, cut between
// whole characters, and "…", `limit` units in all.
QString shownText(const QString &text, qsizetype limit = kShownTextLength);
std::optional<QString> shownText(const std::optional<QString> &text, qsizetype limit = kShownTextLength);
// True when shownText would cut it.
inline bool isCutWhenShown(const QString &text, qsizetype limit = kShownTextLength)
{
    return text.size() > limit;
}

} // namespace kav
