#include "core/management/local_backup_service.h"

#include "core/database/app_database.h"
#include "core/database/private_files.h"
#include "core/platform/file_system_error.h"
#include "core/platform/known_folders.h"
#include "core/support/clock.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kav {

namespace {

const QString kFolderName = QStringLiteral("database_backups");

struct BackupFile {
    QString path;
    QDateTime modified; // UTC
};

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

QString fromFsPath(const std::filesystem::path &path)
{
    return QString::fromStdU16String(path.u16string());
}

// The backups directly in the folder, newest (greatest path) first.
std::vector<BackupFile> listBackups(const QString &folder)
{
    std::vector<BackupFile> backups;
    std::error_code error;
    std::filesystem::directory_iterator it(fsPath(folder), error);
    if (error)
        throw FileSystemError(QStringLiteral("Directory listing"), folder, error.value());
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const QString path = fromFsPath(it->path());
        if (!LocalBackupService::isBackupFileName(QFileInfo(path).fileName()))
            continue;
        const QDateTime modified = QFileInfo(path).lastModified().toUTC();
        if (!modified.isValid())
            throw FileSystemError(QStringLiteral("Stat"), path, ENOENT);
        backups.push_back({path, modified});
    }
    if (error)
        throw FileSystemError(QStringLiteral("Directory listing"), folder, error.value());
    std::sort(backups.begin(), backups.end(), [](const BackupFile &a, const BackupFile &b) { return a.path > b.path; });
    return backups;
}

// The service's own naming: "kavrion-" + 17 or 20 time digits + "-" + a lower-case uuid.
const QString kBackupName =
    QStringLiteral("kavrion-(\\d{17}|\\d{20})-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.sqlite");

// An unfinished copy of this service's own naming, or what SQLite left beside it: only
// a process cut short while writing or checking it leaves one behind.
bool isUnfinishedCopyName(const QString &name)
{
    static const QRegularExpression pattern(u'^' + kBackupName + QStringLiteral("\\.partial(-journal|-wal|-shm)?$"));
    return pattern.match(name).hasMatch();
}

// Each of them is a full copy of the database that nothing would ever take up again.
void removeUnfinishedCopies(const QString &folder)
{
    std::error_code error;
    std::filesystem::directory_iterator it(fsPath(folder), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && isUnfinishedCopyName(fromFsPath(it->path().filename())))
            std::filesystem::remove(it->path(), ignored);
    }
}

bool liesInside(const QString &path, const QString &folder)
{
    return QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// Keeps the first 11 and the newest backup of each UTC day of the last 14 days.
void thinOut(const std::vector<BackupFile> &earlier, const QDateTime &now, const QString &folder)
{
    const qint64 keeperAgeLimitMs = qint64(LocalBackupService::dailyKeeperDays) * 24 * 3600 * 1000;
    QSet<QDate> daysSeen;
    int position = 0;
    for (const BackupFile &backup : earlier) {
        bool dayKeeper = false;
        if (backup.modified.msecsTo(now) <= keeperAgeLimitMs) {
            const QDate day = backup.modified.date();
            dayKeeper = !daysSeen.contains(day);
            daysSeen.insert(day);
        }
        if (position >= LocalBackupService::alwaysKept && !dayKeeper && liesInside(backup.path, folder)) {
            std::error_code error;
            std::filesystem::remove(fsPath(backup.path), error);
            if (error)
                throw FileSystemError(QStringLiteral("Deletion"), backup.path, error.value());
        }
        ++position;
    }
}

} // namespace

LocalBackupService::LocalBackupService(AppDatabase &database, QObject *parent)
    : LocalBackupService(database, Options(), parent)
{}

LocalBackupService::LocalBackupService(AppDatabase &database, Options options, QObject *parent)
    : QObject(parent)
    , m_database(&database)
    , m_options(std::move(options))
{
    if (!m_options.resolveSupportFolder)
        m_options.resolveSupportFolder = applicationSupportFolder;
}

LocalBackupService::~LocalBackupService() = default;

QString LocalBackupService::backupFileName(const QDateTime &now, const QString &uuid)
{
    QString digits;
    for (QChar c : isoUtc(now))
        if (c.isDigit())
            digits.append(c);
    return QStringLiteral("kavrion-") + digits + QLatin1Char('-') + uuid + QStringLiteral(".sqlite");
}

// Anything else there (a user's own "kavrion-copy.sqlite") is never listed, kept or thinned.
bool LocalBackupService::isBackupFileName(const QString &name)
{
    static const QRegularExpression pattern(u'^' + kBackupName + u'$');
    return pattern.match(name).hasMatch();
}

QCoro::Task<> LocalBackupService::backupIfDue(bool force)
{
    if (!m_running) {
        m_running = true;
        auto started = run(force);
        // A skipped run ends before it ever waits.
        if (!m_running)
            co_return;
    }
    co_await qCoro(this, &LocalBackupService::runFinished);
}

QCoro::Task<> LocalBackupService::run(bool force)
{
    QPointer<LocalBackupService> self(this);
    co_await _backup(force);
    if (!self)
        co_return;
    m_running = false;
    Q_EMIT runFinished();
}

QCoro::Task<> LocalBackupService::_backup(bool force)
{
    QPointer<LocalBackupService> self(this);
    QString partial;
    bool partialIsOurs = false;
    std::optional<QString> failure;
    try {
        const QString folder = QDir(m_options.resolveSupportFolder()).filePath(kFolderName);
        // The centre's data: its user's alone from the start.
        errno = 0;
        if (!makePrivateFolder(folder))
            throw FileSystemError(QStringLiteral("Creation of directory"), folder, errno);
        // This process has written no copy yet: every unfinished one is another's, cut short.
        if (!m_cleanedUp) {
            m_cleanedUp = true;
            removeUnfinishedCopies(folder);
        }
        const std::vector<BackupFile> earlier = listBackups(folder);
        const QDateTime now = (m_options.clock ? *m_options.clock : Clock::system()).now().toUTC();

        if (!force && !earlier.empty() && earlier.front().modified.msecsTo(now) < minimumIntervalSeconds * 1000)
            co_return;

        const QString path = QDir(folder).filePath(backupFileName(now, newUuid()));
        partial = path + QStringLiteral(".partial");
        partialIsOurs = !QFileInfo::exists(partial);
        if (!m_database)
            throw StateError(QStringLiteral("Veritabanı kapatıldı."));
        co_await m_database->writeBackupSnapshot(partial);
        std::error_code error;
        std::filesystem::rename(fsPath(partial), fsPath(path), error);
        if (error)
            throw FileSystemError(QStringLiteral("Rename"), partial, error.value());
        partialIsOurs = false;
        if (self)
            m_lastError.reset();
        thinOut(earlier, now, folder);
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    } catch (...) {
        failure = QStringLiteral("Bilinmeyen hata");
    }
    if (!failure)
        co_return;
    // Forced runs come every 300 s: a failed run must not leave a full copy behind each time.
    if (partialIsOurs) {
        std::error_code ignored;
        std::filesystem::remove(fsPath(partial), ignored);
    }
    if (self)
        m_lastError = failure;
}

} // namespace kav
