#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace kav {

// The folder of the finance CSV: the user's downloads folder, else the documents
// folder, created when missing; empty when neither can be had.
QString defaultFinanceExportFolder();

// Opens the file with its default application.
void openWithDefaultApplication(const QString &path);

// Writes the text whole as UTF-8 to `path`, replacing a file of that name. It goes
// to a temporary file first and takes the name only once complete, so a failed
// write leaves no half file behind. Throws a StateError when it fails.
QCoro::Task<> writeFinanceCsv(QString path, QString text);

} // namespace kav
