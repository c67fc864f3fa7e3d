/*
 * Builds a student's CSV report in three steps: readStudentExportData() gathers the rows on the
 * database worker, studentCsvText() turns them into text without touching the database, and
 * exportStudentCsv() chains the two, picks the folder, writes the file and reports the outcome.
 * The text is first a list of rows of encoded cells and is joined with separators once, at the
 * end. addSection() opens a table, and the code after it appends rows with the same columns.
 */
#include "features/students/student_export.h"

#include "core/database/app_database.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/store/finance_report.h"
#include "core/database/store/overview_types.h"
#include "core/export/csv_cell.h"
#include "core/finance/installment_schedule.h"
#include "core/formatters/money_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/support/errors.h"
#include "core/widgets/snack_bar.h"
#include "features/finance/finance_csv_export.h"
#include "features/students/plan_texts.h"
#include "features/students/student_report_text.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

namespace kav {

namespace {

using Row = QStringList;

// The local day of a stored instant. The conversion has to come before date(): 22:30 UTC on 31
// January is already 1 February in a zone three hours ahead.
QString dateText(const QDateTime &instant)
{
    return instant.toLocalTime().date().toString(QStringLiteral("dd.MM.yyyy"));
}

QString dateText(const QDate &day)
{
    return day.toString(QStringLiteral("dd.MM.yyyy"));
}

// 123450 kuruş as "1234.50".
QString pointAmount(qint64 cents)
{
    // Unsigned, so that the most negative stored amount has a magnitude too.
    const quint64 magnitude = cents < 0 ? 0 - quint64(cents) : quint64(cents);
    // The sign is written apart from the digits because division would lose it below one lira: -5
    // has magnitude 5, so 5 / 100 = 0 and 5 % 100 = 5, padded to two digits, give "-0.05".
    return QStringLiteral("%1%2.%3")
        .arg(cents < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

// Both overloads end in csvCell(). Cells must be encoded before they enter a row, because
// row.join() in studentCsvText() adds bare separators.
QString cell(const std::optional<QString> &text)
{
    return csvCell(text);
}

QString cell(const QString &text)
{
    return csvCell(text);
}

// Falls back to the general label when the plan has no service or its id is not among the names
// read. A service stored with an empty name stays empty, since contains() decides.
QString serviceName(const StudentExportData &data, const db::Enrollment &plan)
{
    if (plan.serviceId && data.serviceNames.contains(*plan.serviceId))
        return data.serviceNames.value(*plan.serviceId);
    return QStringLiteral("Eğitim");
}

// The empty row becomes a blank line between tables. The caller must then append rows with as many
// cells as the header, in its order, since nothing checks the columns.
void addSection(QList<Row> &rows, const QString &title, const QStringList &header)
{
    rows.append(Row{});
    rows.append(Row{cell(title)});
    Row headerRow;
    for (const QString &name : header)
        headerRow.append(cell(name));
    rows.append(headerRow);
}

void addInstalments(QList<Row> &rows, const StudentExportData &data)
{
    for (const db::Enrollment &plan : data.plans) {
        const QString service = serviceName(data, plan);
        // A plan whose schedule cannot be computed, or was listed only in part, says so in
        // its own row; the other plans' rows stand.
        auto note = [&](const QString &text) {
            // The text goes into the seventh cell, under the state heading; five empty cells keep
            // the row as wide as the table.
            rows.append(Row{cell(service), cell(QString()), cell(QString()), cell(QString()), cell(QString()),
                            cell(QString()), cell(text)});
        };
        const StoredInstallments schedule = planInstallments(plan, data.payments, data.student.registrationDate);
        // No list at all means that the schedule could not be computed. An empty list is
        // different: the loop below then adds nothing.
        if (!schedule.instalments) {
            note(uncomputedFigureText());
            continue;
        }
        for (const InstallmentSummary &due : *schedule.instalments) {
            const QString state = installmentStateLabel(due);
            // The rest is a difference in whole kuruş: 150000 due with 50000 paid leaves 100000.
            // It is not clamped, so a paid sum above the amount gives a negative rest.
            rows.append(Row{cell(service), cell(dateText(due.dueDate())), cell(dateText(due.nextDate())),
                            cell(moneyInputText(due.amountCents())), cell(moneyInputText(due.paidCents())),
                            cell(moneyInputText(due.amountCents() - due.paidCents())), cell(state)});
        }
        if (schedule.cut)
            note(instalmentsCutText());
    }
}

} // namespace

QString studentCsvText(const StudentExportData &data)
{
    const db::Student &s = data.student;
    QList<Row> rows;
    const std::optional<QString> school = s.schoolId && data.schoolNames.contains(*s.schoolId)
                                              ? std::optional(data.schoolNames.value(*s.schoolId))
                                              : std::nullopt;
    rows.append(Row{cell(QStringLiteral("ÖĞRENCİ RAPORU")), cell(s.firstName + QLatin1Char(' ') + s.lastName)});
    rows.append(Row{cell(QStringLiteral("TC Kimlik No")), cell(s.tc)});
    rows.append(Row{cell(QStringLiteral("Telefon")), cell(s.phone)});
    rows.append(Row{cell(QStringLiteral("E-posta")), cell(s.email)});
    rows.append(Row{cell(QStringLiteral("Sınıf")), cell(s.gradeLevel)});
    rows.append(Row{cell(QStringLiteral("Okul")), cell(school)});
    rows.append(Row{cell(QStringLiteral("Adres")), cell(s.address)});
    rows.append(Row{cell(QStringLiteral("Notlar")), cell(s.notes)});
    rows.append(Row{cell(QStringLiteral("Kayıt Tarihi")), cell(dateText(s.registrationDate))});

    addSection(rows, QStringLiteral("AİLE BİLGİLERİ"),
               {QStringLiteral("Yakınlık"), QStringLiteral("Durum"), QStringLiteral("Ad Soyad"), QStringLiteral("TC"),
                QStringLiteral("Telefon"), QStringLiteral("E-posta"), QStringLiteral("Meslek"),
                QStringLiteral("İş Telefonu"), QStringLiteral("İş Adresi")});
    for (const db::Guardian &g : data.guardians) {
        // The name from the profession list wins; the guardian's occupation text is used when no
        // id is set or its name was not read.
        const std::optional<QString> profession = g.professionId && data.professionNames.contains(*g.professionId)
                                                      ? std::optional(data.professionNames.value(*g.professionId))
                                                      : g.occupation;
        rows.append(Row{cell(guardianRelationLabel(g.relation)), cell(recordStatusLabel(g.status)), cell(g.fullName),
                        cell(g.tc), cell(g.phone), cell(g.email), cell(profession), cell(g.businessPhone),
                        cell(g.businessAddress)});
    }

    addSection(rows, QStringLiteral("SATIN ALINAN HİZMETLER"),
               {QStringLiteral("Hizmet"), QStringLiteral("Başlangıç"), QStringLiteral("Süre"),
                QStringLiteral("Toplam Saat"), QStringLiteral("Toplam / Ders Başı Tutar"), QStringLiteral("Kapora"),
                QStringLiteral("Durum")});
    for (const db::Enrollment &plan : data.plans) {
        // A plan of 0 months has no end and is written as a word instead of a number. A missing
        // start day leaves its cell empty.
        rows.append(Row{cell(serviceName(data, plan)), cell(plan.startDate ? dateText(*plan.startDate) : QString()),
                        plan.months == 0 ? cell(QStringLiteral("Süresiz")) : csvCell(plan.months),
                        csvCell(plan.totalHours), cell(pointAmount(plan.totalPriceCents)),
                        cell(pointAmount(plan.depositCents)), cell(planStatusLabel(plan.status))});
    }

    addSection(rows, QStringLiteral("ÖDEME GEÇMİŞİ"),
               {QStringLiteral("Tarih"), QStringLiteral("Tutar"), QStringLiteral("Yöntem"), QStringLiteral("Makbuz"),
                QStringLiteral("Tahsil Eden"), QStringLiteral("Ünvan"), QStringLiteral("Tahsil Eden Adresi"),
                QStringLiteral("Not")});
    for (const db::Payment &p : data.payments) {
        rows.append(Row{cell(dateText(p.paidAt)), cell(pointAmount(p.amountCents)), cell(financeMethodLabel(p.method)),
                        cell(p.receiptNo), cell(p.receiverName), cell(p.receiverTitle), cell(p.receiverAddress),
                        cell(p.note)});
    }

    addSection(rows, QStringLiteral("AYLIK ÖDEME PLANLARI"),
               {QStringLiteral("Hizmet"), QStringLiteral("Dönem Başlangıcı"), QStringLiteral("Dönem Sonu"),
                QStringLiteral("Tutar (TL)"), QStringLiteral("Ödenen (TL)"), QStringLiteral("Kalan (TL)"),
                QStringLiteral("Durum")});
    addInstalments(rows, data);

    addSection(rows, QStringLiteral("YOKLAMA VE DERSE KATILIM"),
               {QStringLiteral("Tarih"), QStringLiteral("Hizmet"), QStringLiteral("Saat"), QStringLiteral("Durum")});
    for (const db::AttendanceData &mark : data.attendance) {
        // The label stays when no plan matches the mark, as for a live mark of a deleted plan:
        // readStudentExportData() leaves such plans out.
        QString service = QStringLiteral("Eğitim");
        for (const db::Enrollment &plan : data.plans) {
            if (mark.enrollmentId == plan.id) {
                service = serviceName(data, plan);
                break;
            }
        }
        // Zero hours record an absence, so the last two cells agree: 0 stands beside the word for
        // absent, 1 or more beside the word for present.
        rows.append(Row{cell(dateText(mark.attendanceDate)), cell(service), csvCell(mark.hours),
                        cell(mark.hours < 1 ? QStringLiteral("Gelmedi") : QStringLiteral("Geldi"))});
    }

    QStringList lines;
    lines.reserve(rows.size());
    for (const Row &row : rows)
        lines.append(row.join(QLatin1Char(';')));
    // The byte-order mark lets a spreadsheet recognise the text as Unicode, without which Turkish
    // letters may come out wrong. The last row has no line end after it.
    return QChar(0xFEFF) + lines.join(QStringLiteral("\r\n"));
}

QString studentCsvFileName(const db::Student &student)
{
    // Static, so the pattern is compiled once. It also replaces dots and path separators, so a
    // stored name cannot add folders to the path: "A. B" and "C/D" become "A__B_C_D".
    static const QRegularExpression other(QStringLiteral("[^a-zA-Z0-9ğüşöçıİĞÜŞÖÇ_-]"));
    QString name = student.firstName + QLatin1Char('_') + student.lastName;
    name.replace(other, QStringLiteral("_"));
    return QStringLiteral("Kavrion_") + name + QStringLiteral("_Rapor.csv");
}

QCoro::Task<StudentExportData> readStudentExportData(AppDatabase &database, QString studentId)
{
    co_return co_await database.executor().run([studentId](db::Connection &c) {
        // Every part describes the same moment.
        db::Transaction tx(c);
        // No deleted_at filter here, unlike in the four lists below: the row of a deleted student
        // is still found.
        auto students = db::StudentsTable().select(c, QStringLiteral("WHERE id = ?"), {studentId});
        if (students.empty())
            throw StateError(QStringLiteral("Öğrenci bulunamadı."));
        StudentExportData data;
        data.student = students.front();
        const QString live = QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL");
        data.guardians = db::GuardiansTable().select(c, live, {studentId});
        data.plans = db::EnrollmentsTable().select(c, live, {studentId});
        data.payments = db::PaymentsTable().select(c, live, {studentId});
        data.attendance = db::AttendanceTable().select(c, live, {studentId});
        // Read without a filter, so that a row pointing at a since deleted school still finds its
        // name; the same holds for professions and services.
        for (const db::School &school : db::SchoolsTable().select(c))
            data.schoolNames.insert(school.id, school.name);
        for (const db::Profession &profession : db::ProfessionsTable().select(c))
            data.professionNames.insert(profession.id, profession.name);
        for (const db::Service &service : db::ServicesTable().select(c))
            data.serviceNames.insert(service.id, service.name);
        tx.commit();
        return data;
    });
}

QCoro::Task<QString> exportStudentCsv(QWidget *context, QString studentId, QString folder)
{
    // The widget may be destroyed while the coroutine waits, so it is reached through guard after
    // an await. scope is looked up beforehand and not used after the first await.
    QPointer<QWidget> guard(context);
    ProviderScope *scope = ProviderScope::of(context);
    auto report = [&guard](const QString &text, qint64 durationMs, const QString &action = {},
                           std::function<void()> onAction = {}) {
        if (!guard || !guard->isVisible())
            return;
        SnackBarHost::showFor(guard, text, durationMs, action, std::move(onAction));
    };
    try {
        if (!scope)
            throw StateError(QStringLiteral("Veritabanı bulunamadı."));
        const StudentExportData data = co_await readStudentExportData(scope->databaseProvider(), studentId);
        const QString text = studentCsvText(data);
        if (folder.isEmpty())
            folder = defaultFinanceExportFolder();
        // Covers a default lookup that finds no folder either. It has to come before the path is
        // made, since QDir takes an empty text for the current directory.
        if (folder.isEmpty())
            throw StateError(QStringLiteral("Kayıt klasörü bulunamadı."));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(studentCsvFileName(data.student));
        co_await writeFinanceCsv(path, text);
        // Stays until the user closes it or opens the file.
        report(QStringLiteral("Rapor kaydedildi: ") + QDir::toNativeSeparators(path), SnackBarHost::untilDismissed,
               QStringLiteral("Aç"), [path] { openWithDefaultApplication(path); });
        co_return path;
    } catch (const std::exception &e) {
        report(QStringLiteral("Rapor oluşturulamadı: ") + errorFullText(e), SnackBarHost::defaultDurationMs);
    }
    // Reached through the catch alone: errors end in the message above and are not thrown on to
    // the caller.
    co_return QString();
}

} // namespace kav
