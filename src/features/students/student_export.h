#pragma once

// The student CSV: everything stored about one student in one file that a
// spreadsheet opens directly.

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

class QWidget;

namespace kav {

class AppDatabase;

// One student's rows as stored (deleted guardians, plans, payments and marks left
// out) and the names of every school, profession and service, deleted ones too.
struct StudentExportData {
    db::Student student;
    std::vector<db::Guardian> guardians;
    std::vector<db::Enrollment> plans;
    std::vector<db::Payment> payments;
    std::vector<db::AttendanceData> attendance;
    QHash<QString, QString> schoolNames;
    QHash<QString, QString> professionNames;
    QHash<QString, QString> serviceNames;
};

// Reads the data on the database worker. Throws a StateError when the student is unknown.
QCoro::Task<StudentExportData> readStudentExportData(AppDatabase &database, QString studentId);

// The whole file text: byte-order mark, ";"-separated quoted cells, CR LF between rows.
// Every stored row is written as it is; a plan whose instalments cannot be computed has a
// row that says so.
QString studentCsvText(const StudentExportData &data);

// "Kavrion_<first>_<last>_Rapor.csv" with every character other than an ASCII letter or
// digit, a Turkish letter, "_" or "-" replaced by "_".
QString studentCsvFileName(const db::Student &student);

// Reads, writes the file into `folder` (the downloads folder, else the documents
// folder, when empty) and tells the outcome in the context's snack bar. Returns the
// path written, or an empty text on failure.
QCoro::Task<QString> exportStudentCsv(QWidget *context, QString studentId, QString folder = {});

} // namespace kav
