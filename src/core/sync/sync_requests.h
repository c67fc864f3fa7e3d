#pragma once

// Request helpers of the sync service (private to it).

#include "core/auth/auth_session.h"
#include "core/network/http_error.h"

#include <QObject>

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <exception>

namespace kav::sync {

// The service (or its database) went away while the work was suspended.
inline void requireAlive(const QObject *object)
{
    if (!object)
        throw AuthSessionChangedException();
}

inline QString notSignedInMessage()
{
    return QStringLiteral("Eşitleme için oturum açılmalıdır.");
}

inline QString invalidPhotoIdMessage()
{
    return QStringLiteral("Öğrenci fotoğraf kimliği geçersiz.");
}

// The address with the query appended, every name and value percent-encoded
// byte by byte, so "+", "%" and "&" in a value reach the server as written
// (an opaque cursor or an approval reason may hold any of them).
inline QString withQuery(const QString &url, const QList<QPair<QString, QString>> &items)
{
    QString text = url;
    for (qsizetype i = 0; i < items.size(); ++i) {
        text += i == 0 ? QLatin1Char('?') : QLatin1Char('&');
        text += QString::fromLatin1(QUrl::toPercentEncoding(items[i].first)) + QLatin1Char('=') +
                QString::fromLatin1(QUrl::toPercentEncoding(items[i].second));
    }
    return text;
}

// One encoded path segment.
inline QString pathSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Whether the failure is a reply with status 401.
inline bool isUnauthorized(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpStatusError &e) {
        return e.status() == 401;
    } catch (...) {
        return false;
    }
}

} // namespace kav::sync
