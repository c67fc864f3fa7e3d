/*
 * Each cell built here ends in quoted(), numbers included, but only text passes the formula check.
 */
#include "core/export/csv_cell.h"

#include "core/formatters/text_chars.h"

namespace kav {

namespace {

QString quoted(QString text)
{
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString csvCell(const QString &text)
{
    // Blanks are skipped for the check alone and stay in the cell: two blanks and =A1 become an
    // apostrophe, the two blanks and =A1, all in quotes.
    qsizetype first = 0;
    while (first < text.size() && isPatternSpace(text.at(first).unicode()))
        ++first;
    if (first < text.size()) {
        const QChar c = text.at(first);
        if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@'))
            return quoted(QLatin1Char('\'') + text);
    }
    return quoted(text);
}

QString csvCell(const std::optional<QString> &text)
{
    return text ? csvCell(*text) : quoted(QString());
}

QString csvCell(std::nullopt_t)
{
    return quoted(QString());
}

QString csvNumberCell(qint64 number)
{
    return quoted(QString::number(number));
}

} // namespace kav
