#pragma once

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kav {

class FinancePayments;

// The folder of the finance CSV: the user's downloads folder, else the documents
// folder, created when missing; empty when neither can be had.
QString defaultFinanceExportFolder();

// Opens the file with its default application.
void openWithDefaultApplication(const QString &path);

// Writes the text whole as UTF-8 to `path`, replacing a file of that name. It goes
// to a temporary file first and takes the name only once complete, so a failed
// write leaves no half file behind. The write runs on the work pool. Throws a StateError
// when it fails.
QCoro::Task<> writeFinanceCsv(QString path, QString text);

// The same for the finance CSV of the payments (`financePaymentsCsv`), its text made on the
// work pool as well: for a large branch that is a second's work.
QCoro::Task<> writeFinancePaymentsCsv(QString path, FinancePayments payments, QHash<QString, QString> studentNames);

} // namespace kav
