#pragma once

// The one folding of every search: the typed text and the text searched are folded alike.

#include <QString>
#include <QStringView>

namespace kav {

// Appends the text lower-cased (locale-independent, one code point at a time) with the
// Turkish letters in their plain forms: "I", "ı", "İ" and "i" all as "i" (the combining dot
// above, U+0307, dropped wherever it stands), ş as s, ğ as g, ü as u, ö as o and ç as c. So
// any of the four i's typed finds any of them, and "ISIL" finds "Işıl". Untrimmed.
void appendSearchFolded(QString &out, QStringView text);

// The text folded as appendSearchFolded does.
QString foldSearchText(QStringView text);

} // namespace kav
