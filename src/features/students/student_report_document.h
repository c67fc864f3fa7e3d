#pragma once

// The printable student report: the tables of the chosen sections, laid out once on A4
// pages (header and footer on each), written as PDF bytes and painted again from the
// same layout for the preview and the printer.

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"

#include <QDate>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QPainter;

namespace kav {

struct StudentExportData;

// The section names in print order; they are also the dialog's choices.
const QStringList &studentReportSectionNames();

struct StudentPdfInput {
    std::vector<db::AttendanceData> attendance;
    std::vector<db::Guardian> guardians;
    std::vector<db::Payment> payments;
    std::vector<db::Enrollment> plans;
    QHash<QString, QString> professionNames;
    std::optional<QString> schoolName;
    QSet<QString> sections;
    QHash<QString, QString> serviceNames;
    db::Student student;
    // The footer's date: the day of printing (today when left invalid).
    QDate printedOn;
};

// What the report covers: the student's lists as the screens order them (guardians by
// relation, newest plan, payment and mark first), the plans of one live service (all
// when `serviceId` is none), only payments and marks of those plans, and names for
// live services only.
StudentPdfInput studentPdfInputFrom(const StudentExportData &data, const std::vector<db::Service> &liveServices,
                                    const std::optional<QString> &serviceId, const QSet<QString> &sections);

// One table of the report with its title, as text.
struct StudentReportTable {
    QString title;
    QStringList header;
    // Cells hold one value per line.
    QList<QStringList> rows;
    // Relative column widths.
    QList<qreal> weights;
    // A monthly-plan block: begins like a section.
    bool planBlock = false;
};

// The tables of the selected sections in print order. A plan whose instalments cannot
// be computed has a row that says so in its own table.
QList<StudentReportTable> studentReportTables(const StudentPdfInput &input);

// The laid-out pages, in points on A4 portrait; plain values, so a layout made on a
// worker thread is painted on the UI thread.
struct StudentReportLayout {
    struct Text {
        QPointF baseline;
        QString text;
        int size = 8;
        bool bold = false;
        QRgb color = 0xFF000000;
    };
    struct Box {
        QRectF rect;
        QRgb fill = 0;
        QRgb stroke = 0;
    };
    struct Page {
        std::vector<Box> boxes;
        std::vector<Text> texts;
    };
    static constexpr qreal pageWidth = 595.28;
    static constexpr qreal pageHeight = 841.89;
    static constexpr qreal margin = 32;

    std::vector<Page> pages;
    // Where tables flow: between the header and the footer.
    QRectF body;
    QImage logo;
    QRectF logoRect;
    QString fontFamily;
    QDate printedOn;
    // The footer text of page `index` (from 0): "dd.MM.yyyy • n/total".
    QString footerText(int index) const;
};

// The Noto Sans family from the application's fonts; throws a StateError when a font
// file is missing.
QString studentReportFontFamily();

// Lays the report out. Thread-safe; throws a StateError for a missing asset.
StudentReportLayout layoutStudentReport(const StudentPdfInput &input);
// Paints one page, footer included, on a device with `scale` device units per point
// (fonts are sized for the device rather than scaled, so small type stays even).
void paintStudentReportPage(QPainter &painter, const StudentReportLayout &layout, int index, qreal scale);
// The PDF bytes of the layout (fonts embedded).
QByteArray studentReportPdf(const StudentReportLayout &layout);

struct BuiltStudentReport {
    StudentReportLayout layout;
    QByteArray pdf;
};

// Lays out and writes the document on a worker thread.
QCoro::Task<BuiltStudentReport> buildStudentReport(StudentPdfInput input);
// The finished PDF document's bytes.
QCoro::Task<QByteArray> buildStudentPdf(StudentPdfInput input);

} // namespace kav
