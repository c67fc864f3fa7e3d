#include "features/finance/finance_csv_export.h"

#include "core/support/errors.h"

#include <QDesktopServices>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace kav {

QString defaultFinanceExportFolder()
{
    // The platform names both folders whether or not they exist; a new account may have neither.
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir().mkpath(folder))
            return folder;
    }
    return QString();
}

void openWithDefaultApplication(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QCoro::Task<> writeFinanceCsv(QString path, QString text)
{
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateError(QStringLiteral("Dosya yazılamadı: ") + file.errorString());
    co_return;
}

} // namespace kav
