#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kav {

class AppDatabase;
class Clock;

// Keeps dated, verified copies of the local database in `database_backups` of
// the application support folder and thins them out. Only files named
// "kavrion-<time digits>-<uuid>.sqlite" are backups to this service. The first
// run removes the unfinished copies (the same names + ".partial") that a process
// cut short left behind; anything else there (pre-update copies) is never touched.
class LocalBackupService : public QObject {
    Q_OBJECT
public:
    struct Options {
        // None: the application support folder.
        std::function<QString()> resolveSupportFolder;
        // None: the system clock.
        Clock *clock = nullptr;
    };

    static constexpr qint64 minimumIntervalSeconds = 300;
    static constexpr int alwaysKept = 11;
    static constexpr int dailyKeeperDays = 14;

    explicit LocalBackupService(AppDatabase &database, QObject *parent = nullptr);
    LocalBackupService(AppDatabase &database, Options options, QObject *parent = nullptr);
    ~LocalBackupService() override;

    // Writes a backup unless (without `force`) the newest one is younger than 300 s.
    // A call while a run is in progress joins that run. Never fails: a failure is
    // kept in lastError.
    QCoro::Task<> backupIfDue(bool force = false);
    // The text of the last failed run's error; cleared by a run that wrote its copy.
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool isRunning() const { return m_running; }

    // "kavrion-" + the UTC time's digits (with milliseconds) + "-" + uuid + ".sqlite".
    static QString backupFileName(const QDateTime &now, const QString &uuid);
    static bool isBackupFileName(const QString &name);

Q_SIGNALS:
    void runFinished();

private:
    QCoro::Task<> run(bool force);
    QCoro::Task<> _backup(bool force);

    QPointer<AppDatabase> m_database;
    Options m_options;
    bool m_running = false;
    bool m_cleanedUp = false;
    std::optional<QString> m_lastError;
};

} // namespace kav
