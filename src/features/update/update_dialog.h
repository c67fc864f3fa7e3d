#pragma once

#include "core/update/app_release.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kav {

class AdaptiveFormDialog;
class Navigator;
class UpdateService;

// The dialog in which the user installs an offered release: its version and notes,
// the download with its progress, and word that the installer has started. A
// required release offers no way to close it, and no release closes while its
// installer downloads.
class UpdateDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 440;
    static inline const QString failedMessage = QStringLiteral(
        "Güncelleme tamamlanamadı. İnternet bağlantınızı ve boş depolama alanını kontrol edip tekrar deneyin.");
    static inline const QString startedMessage =
        QStringLiteral("Kurulum başlatıldı. Gerekirse Kavrion’i kapatmanız istenecek; kurulumdan sonra uygulama "
                       "yeniden açılır.");

    UpdateDialog(AppRelease release, UpdateService *service, QWidget *parent = nullptr);

    // Opens the dialog over the navigator's routes; completes when it has closed.
    static QCoro::Task<> open(Navigator &navigator, AppRelease release, UpdateService *service);

    const AppRelease &release() const { return m_release; }
    bool isInstalling() const { return _installing; }
    bool isStarted() const { return _started; }
    const std::optional<double> &progress() const { return _progress; }
    const std::optional<QString> &error() const { return _error; }
    // Whether Escape or the back action may close it now.
    bool mayClose() const { return !m_release.required && !_installing; }

    // The download's fraction: none while the total is unknown (below 1).
    static std::optional<double> progressFraction(qint64 received, qint64 total);
    // The line under the progress bar.
    static QString progressText(const std::optional<double> &fraction);

    // Downloads, verifies and starts the installer.
    QCoro::Task<> _install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void close();
    void rebuild();

    AppRelease m_release;
    QPointer<AdaptiveFormDialog> m_frame;
    int m_shape = -1;
    QPointer<UpdateService> m_service;

    bool _installing = false;
    bool _started = false;
    std::optional<double> _progress;
    std::optional<QString> _error;

    QProgressBar *m_bar;
    QLabel *m_progressText;
    QLabel *m_startedText;
    QLabel *m_errorText;
    QWidget *m_actions;
    QPushButton *m_dismiss;
    QPushButton *m_installButton;
};

} // namespace kav
