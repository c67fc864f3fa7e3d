#include "features/finance/finance_csv_export.h"

#include "core/support/errors.h"

#include <QDesktopServices>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace kav {

QString defaultFinanceExportFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty())
        return downloads;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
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
