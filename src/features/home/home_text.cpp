/*
 * Lays out each newline-separated paragraph in turn with QTextLayout and collects its lines,
 * stopping early once the line limit is reached.
 */
#include "features/home/home_text.h"

#include <QTextLayout>

#include <algorithm>

namespace kav {

QStringList wrappedLines(const QFont &font, const QString &text, int width, int maxLines)
{
    QStringList lines;
    // With a limit of 0 the check against maxLines - 1 would never match, leaving the line count
    // unbounded.
    if (maxLines < 1)
        return lines;
    width = std::max(width, 1);
    const QFontMetrics metrics(font);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // With maxLines 3 this holds once two lines are stored. Later paragraphs are joined on
            // with blanks, so they too count towards whether the text is elided.
            if (int(lines.size()) == maxLines - 1) {
                // The last line allowed takes the rest of the text, elided.
                QString rest = paragraph.mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs[q];
                lines << metrics.elidedText(rest.trimmed(), Qt::ElideRight, width);
                layout.endLayout();
                return lines;
            }
            // Trimming drops the blank left where the line wrapped.
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    return lines;
}

} // namespace kav
