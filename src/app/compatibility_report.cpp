/*
 * Saves the self-test's report under a name holding the process id, so processes running at once
 * do not overwrite each other's file. The writing never suspends and blocks the calling thread
 * until it ends.
 */
#include "app/compatibility_report.h"

#include "core/support/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace kav {

QString compatibilityReportPath(const QString &folder)
{
    const QString base = folder.isEmpty() ? QDir::tempPath() : folder;
    return QDir(base).filePath(QStringLiteral("Kavrion-compatibility-%1.json").arg(QCoreApplication::applicationPid()));
}

QCoro::Task<> writeCompatibilityReport(Json report, QString folder)
{
    const QString path = compatibilityReportPath(folder);
    const QByteArray bytes = QByteArray::fromStdString(report.dump());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw StateError(QStringLiteral("Rapor yazılamadı: %1 (%2)").arg(path, file.errorString()));
    // The order matters: flush() passes Qt's buffer to the system, then fsync() forces it to disk.
    // A short write also counts as failure.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        throw StateError(QStringLiteral("Rapor yazılamadı: %1 (%2)").arg(path, file.errorString()));
    file.close();
    // Makes this a coroutine, so the errors above travel in the task.
    co_return;
}

} // namespace kav
