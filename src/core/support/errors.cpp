/*
 * Carries failure text both as QString for screens and as UTF-8 for callers of what(), and turns
 * caught exceptions back into text. The exception_ptr overload unwraps by rethrowing, then hands a
 * std::exception to the other overload.
 */
#include "core/support/errors.h"

namespace kav {

// m_utf8 is converted from m_message, so m_message must stay declared first: members initialize in
// declaration order.
AppError::AppError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toStdString())
{
}

QString ArgumentError::prefixedMessage() const { return QStringLiteral("Invalid argument(s): ") + message(); }
QString StateError::prefixedMessage() const { return QStringLiteral("Bad state: ") + message(); }
QString FormatError::prefixedMessage() const { return QStringLiteral("FormatException: ") + message(); }

SqliteError::SqliteError(QString message, int code, int extendedCode)
    : AppError(std::move(message))
    , m_code(code)
    , m_extendedCode(extendedCode)
{
}

QString errorMessage(const std::exception &e)
{
    if (auto app = dynamic_cast<const AppError *>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

QString errorMessage(std::exception_ptr e)
{
    // Rethrowing a null pointer is undefined, so null gives empty text.
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorMessage(ex);
    } catch (...) {
        return QStringLiteral("Bilinmeyen hata");
    }
}

} // namespace kav
