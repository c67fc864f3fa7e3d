#pragma once

#include "core/auth/device_session.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace kav {

class AuthRepository;
class Clock;
class ClockTimer;

// The card "Aktif Cihazlar": the sessions the signed-in account holds open on the
// back-end, refreshed every 10 s while the application is in use, with a button to
// end any session but this device's own.
class DeviceSessionsCard : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 refreshIntervalMs = 10'000;
    static constexpr qint64 messageMs = 4'000;
    static inline const QString revokedMessage =
        QStringLiteral("Seçilen oturum kapatıldı. Çevrimdışı cihaz yeniden bağlandığında çıkış yapar.");

    struct Options {
        // The shell's repository; not owned.
        AuthRepository *repository = nullptr;
        // Times the refreshes; none: the system clock. Not owned.
        Clock *clock = nullptr;
        // Shows a short message; none: the window's snack bar.
        std::function<void(const QString &text, qint64 durationMs)> showMessage;
    };

    explicit DeviceSessionsCard(Options options, QWidget *parent = nullptr);
    ~DeviceSessionsCard() override;

    const std::optional<QList<DeviceSession>> &sessions() const { return _sessions; }
    bool isLoading() const { return _loading; }
    bool isRevoking(const QString &id) const { return _revoking.contains(id); }
    const std::optional<QString> &error() const { return _error; }

    // The icon a session's row shows: a telephone for Android and iOS devices.
    static bool isMobile(const std::optional<QString> &deviceName);
    // The device id up to its first "-".
    static QString shortDeviceId(const QString &deviceId);

    void didChangeAppLifecycleState(Qt::ApplicationState state);

    QCoro::Task<> _refresh();
    QCoro::Task<> _revoke(DeviceSession session);

private:
    void rebuild();
    QWidget *sessionRow(const DeviceSession &session);
    void showMessage(const QString &text);

    Options m_options;
    QPointer<AuthRepository> m_repository;

    std::optional<QList<DeviceSession>> _sessions;
    QSet<QString> _revoking;
    QSet<QString> _revokedHere;
    ClockTimer *_refreshTimer;
    bool _loading = false;
    bool _paused = false;
    std::optional<QString> _error;

    QToolButton *m_refreshButton;
    QProgressBar *m_progress;
    QLabel *m_error;
    QLabel *m_count;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    bool m_rowsBuilt = false;
    QList<DeviceSession> m_shownSessions;
    QSet<QString> m_shownRevoking;
};

} // namespace kav
