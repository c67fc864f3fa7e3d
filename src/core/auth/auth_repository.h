#pragma once

#include "core/auth/auth_session.h"
#include "core/auth/auth_user.h"
#include "core/auth/device_session.h"
#include "core/network/http_client.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kav {

class AppDatabase;
class Clock;

// The user's session with the back-end: sign-in, restore at start, refresh,
// sign-out and clearing, plus the account calls. The session itself lives in the
// credential store (token, user, expiry) and, as the database's actor, in the
// AppDatabase. Several repositories live at once; they share the process-wide
// session revision and write lock (auth_session.h).
class AuthRepository : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString progress READ progress NOTIFY progressChanged)
public:
    struct Options {
        // Not owned; must outlive the repository. None: a client of its own
        // (connect 12 s, send and receive 20 s each).
        HttpClient *client = nullptr;
        // The back-end origin; empty: the build's setting.
        QString baseUrl;
        // Times the sign-in and session-check limits and judges expiry; none: the system clock.
        Clock *clock = nullptr;
    };

    static inline const QString tokenKey = QStringLiteral("kavrion.auth.token");
    static inline const QString userKey = QStringLiteral("kavrion.auth.user");
    static inline const QString expiresAtKey = QStringLiteral("kavrion.auth.expires_at");
    static inline const QString selectedBranchKey = QStringLiteral("kavrion.selected_branch");

    explicit AuthRepository(AppDatabase &database, QObject *parent = nullptr);
    AuthRepository(AppDatabase &database, Options options, QObject *parent = nullptr);
    ~AuthRepository() override;

    // Signs in with the e-mail and password as typed.
    QCoro::Task<AuthUser> login(QString email, QString password);
    // The stored session at start: the server's fresh user, the cached one when the
    // server cannot be reached, or none (nothing stored, expired or refused).
    QCoro::Task<std::optional<AuthUser>> restore();
    // A fresh copy of the signed-in user from the server, stored and cached.
    QCoro::Task<AuthUser> refresh();
    // Clears locally, then tells the server without waiting for it.
    QCoro::Task<> logout();
    QCoro::Task<> clear();
    // Clears only while the session revision is still `revision`; whether it cleared.
    QCoro::Task<bool> clearIfCurrent(qint64 revision);

    // ---- account calls ----
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<QList<DeviceSession>> listSessions();
    QCoro::Task<> revokeSession(QString sessionId);
    // True: valid. False: revoked, expired or absent. A failure: no answer.
    QCoro::Task<bool> checkSession();

    // ---- shared helpers (no repository needed) ----
    static qint64 sessionRevision();
    static QCoro::Task<std::optional<QString>> readToken();
    static QCoro::Task<std::optional<AuthUser>> readCachedUser();
    static QCoro::Task<std::optional<QString>> readSelectedBranch();
    static QCoro::Task<> saveSelectedBranch(QString branchId);

    // The text the login page shows while a sign-in waits.
    QString progress() const { return m_progress; }
    HttpClient &client() const { return *m_client; }
    // "<os> • <host name>", as sent at sign-in.
    static QString deviceName();

Q_SIGNALS:
    void progressChanged(const QString &progress);

private:
    template <typename T>
    QCoro::Task<T> runLoginStep(qint64 revision, QString label, QString code, std::function<QCoro::Task<T>()> action);
    QCoro::Task<std::optional<AuthUser>> restoreStored(qint64 revision, QString token, QString userText,
                                                       QString expiresAt);
    QCoro::Task<> clearIfStill(qint64 revision);
    void setProgress(const QString &text);
    QString apiUrl(const QString &path) const;

    QPointer<AppDatabase> m_database;
    QPointer<HttpClient> m_client;
    Clock *m_clock;
    QString m_baseUrl;
    QString m_progress;
};

} // namespace kav
