/*
 * Filters strings by the header's character classes, returning new strings; trimming leaves inner
 * blanks alone, while removal takes them too.
 */
#include "core/formatters/text_chars.h"

namespace kav {

QString trimPatternSpace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isPatternSpace(text.at(begin).unicode()))
        ++begin;
    // Stopping at begin keeps an all-blank text from being scanned past its start and makes it
    // empty.
    while (end > begin && isPatternSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

QString removePatternSpace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (!isPatternSpace(c.unicode()))
            out.append(c);
    }
    return out;
}

QString asciiDigits(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (isAsciiDigit(c.unicode()))
            out.append(c);
    }
    return out;
}

} // namespace kav
