#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace kav {

// The text broken into lines of at most `width` pixels, at most `maxLines` of them;
// what does not fit ends the last line with an ellipsis. Line breaks in the text count.
QStringList wrappedLines(const QFont &font, const QString &text, int width, int maxLines);

} // namespace kav
