/*
 * Shortens long text to a limit, with a none passed through as none.
 */
#include "core/formatters/shown_text.h"

namespace kav {

QString shownText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // One unit is left for the ellipsis, which even a limit of 0 yields.
    qsizetype keep = std::max<qsizetype>(limit - 1, 0);
    // Never half of a surrogate pair.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

std::optional<QString> shownText(const std::optional<QString> &text, qsizetype limit)
{
    if (!text)
        return std::nullopt;
    return shownText(*text, limit);
}

} // namespace kav
