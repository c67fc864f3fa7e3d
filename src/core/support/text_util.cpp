/*
 * Normalizes optional text, makes UUIDs and checks their written form.
 */
#include "core/support/text_util.h"

#include <QRegularExpression>
#include <QUuid>

namespace kav {

std::optional<QString> nullableText(const std::optional<QString> &text)
{
    // None, an empty string and blanks alone all end as none, so callers have one empty case.
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool isUuidText(const QString &text)
{
    // Static, so the pattern is built once.
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return re.match(text).hasMatch();
}

} // namespace kav
