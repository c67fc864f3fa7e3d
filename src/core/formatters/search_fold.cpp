/*
 * Folds text by appending to a caller's string: ASCII takes a short path, surrogate pairs are
 * lowered whole, and other units are lowered and then mapped to plain Turkish letters.
 * foldSearchText runs the same routine on an empty string.
 */
#include "core/formatters/search_fold.h"

namespace kav {

void appendSearchFolded(QString &out, QStringView text)
{
    const qsizetype at = out.size();
    // Room for the worst case, since no input unit yields more than one output unit; the pointers
    // are taken afterwards because resizing may move the buffer.
    out.resize(at + text.size());
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data()) + at;
    char16_t *to = begin;
    const char16_t *from = text.utf16();
    const char16_t *const end = from + text.size();
    for (; from != end; ++from) {
        char16_t c = *from;
        if (c < 0x80) {
            *to++ = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
            continue;
        }
        if (QChar::isHighSurrogate(c) && from + 1 != end && QChar::isLowSurrogate(from[1])) {
            // Lower-cased as one code point; no pair lower-cases out of its plane.
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, from[1]));
            *to++ = QChar::highSurrogate(lower);
            *to++ = QChar::lowSurrogate(lower);
            ++from;
            continue;
        }
        // "İ" lower-cases to "i" and a combining dot, dropped below as any such dot is.
        c = c == u'İ' ? u'i' : char16_t(QChar::toLower(char32_t(c)));
        switch (c) {
        // Goes on without writing, so "i" plus U+0307 folds to one "i".
        case 0x0307:
            continue;
        case u'ı':
            c = u'i';
            break;
        case u'ş':
            c = u's';
            break;
        case u'ğ':
            c = u'g';
            break;
        case u'ü':
            c = u'u';
            break;
        case u'ö':
            c = u'o';
            break;
        case u'ç':
            c = u'c';
            break;
        default:
            break;
        }
        *to++ = c;
    }
    // Cuts off the units reserved for dropped dots.
    out.resize(at + (to - begin));
}

QString foldSearchText(QStringView text)
{
    QString folded;
    appendSearchFolded(folded, text);
    return folded;
}

} // namespace kav
