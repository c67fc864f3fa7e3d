/*
 * Turns an exception, or a pointer to one, into text for the screen. The pointer overloads rethrow
 * inside fromPointer() to reach the std::exception, then use the overload for a reference. A null
 * pointer gives an empty string, and anything not derived from std::exception gives the fixed
 * unknown-error text.
 */
#include "core/support/error_text.h"

#include "core/support/errors.h"

namespace kav {

namespace {

const QString kUnknown = QStringLiteral("Bilinmeyen hata");

template <typename F> QString fromPointer(std::exception_ptr e, F text)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return text(ex);
    } catch (...) {
        return kUnknown;
    }
}

} // namespace

QString errorSentence(const std::exception &e)
{
    return errorMessage(e);
}

QString errorSentence(std::exception_ptr e)
{
    return fromPointer(e, [](const std::exception &ex) { return errorSentence(ex); });
}

QString errorFullText(const std::exception &e)
{
    if (auto app = dynamic_cast<const AppError *>(&e))
        return app->prefixedMessage();
    return QString::fromUtf8(e.what());
}

QString errorFullText(std::exception_ptr e)
{
    return fromPointer(e, [](const std::exception &ex) { return errorFullText(ex); });
}

QString errorTextWithoutBadState(const std::exception &e)
{
    QString text = errorFullText(e);
    // The 11 removed below is the length of the searched text, so "Bad state: No element" becomes
    // "No element"; a match further in is cut out too.
    const qsizetype at = text.indexOf(QLatin1String("Bad state: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

QString errorTextWithoutBadState(std::exception_ptr e)
{
    return fromPointer(e, [](const std::exception &ex) { return errorTextWithoutBadState(ex); });
}

} // namespace kav
