/*
 * Chooses a folder for finance exports, opens a finished file and writes CSV files away from the
 * UI thread. Both write functions pass writeOnPool a callable that makes the bytes, and a failure
 * reaches the awaiting caller as a StateError.
 */
#include "features/finance/finance_csv_export.h"

#include "core/database/store/finance_report.h"
#include "core/support/errors.h"
#include "core/support/work_pool.h"

#include <QDesktopServices>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>

namespace kav {

// Downloads is tried before Documents. mkpath also succeeds for a folder that already exists; if
// neither can be made the result is empty, which the caller must handle.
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

namespace {

// The bytes are made and written on the work pool: a large branch's file would hold the
// UI thread for a second.
template <typename MakeBytes> QCoro::Task<> writeOnPool(QString path, MakeBytes makeBytes)
{
    const QString failure =
        co_await QtConcurrent::run(workPool(), [path = std::move(path), makeBytes = std::move(makeBytes)]() -> QString {
            try {
                const QByteArray bytes = makeBytes();
                QSaveFile file(path);
                // QSaveFile replaces the target only on commit, so a failed write leaves an
                // earlier file intact. The fallback text matters because an empty result means
                // success to the code after the wait.
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                    return file.errorString().isEmpty() ? QStringLiteral("Bilinmeyen hata") : file.errorString();
                return QString();
            } catch (const std::exception &e) {
                return errorMessage(e);
            }
        });
    if (!failure.isEmpty())
        throw StateError(QStringLiteral("Dosya yazılamadı: ") + failure);
}

} // namespace

QCoro::Task<> writeFinanceCsv(QString path, QString text)
{
    co_await writeOnPool(std::move(path), [text = std::move(text)] { return text.toUtf8(); });
}

// The CSV text itself is also built on the pool here, whereas writeFinanceCsv receives it ready
// and only encodes it there.
QCoro::Task<> writeFinancePaymentsCsv(QString path, FinancePayments payments, QHash<QString, QString> studentNames)
{
    co_await writeOnPool(std::move(path), [payments = std::move(payments), studentNames = std::move(studentNames)] {
        return financePaymentsCsv(payments, studentNames).toUtf8();
    });
}

} // namespace kav
