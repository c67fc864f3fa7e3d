/*
 * Turns one student's records into a printable A4 report in three stages. The filtered input
 * becomes plain text tables, Flow breaks those tables into pages of positioned boxes and texts
 * measured in points, and a painter then draws the stored pages at a given scale. The PDF is
 * painted from that same layout, so its line and page breaks match whatever else is painted from
 * it. buildStudentReport runs layout and PDF writing on a worker thread, after the fonts have been
 * registered on the caller's thread, and carries failures back to the awaiting coroutine as
 * exceptions.
 */
#include "features/students/student_report_document.h"

#include "core/database/store/finance_report.h"
#include "core/database/store/overview_types.h"
#include "core/finance/installment_schedule.h"
#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/support/errors.h"
#include "core/support/work_pool.h"
#include "core/widgets/theme.h"
#include "features/students/plan_texts.h"
#include "features/students/student_export.h"
#include "features/students/student_report_text.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <variant>

namespace kav {

namespace {

using Layout = StudentReportLayout;

const QString kDash = QStringLiteral("—");

// Measured at ten times the size, so the metrics are those of the design, not of hinting.
constexpr int kMeasureScale = 10;
// In points, on all four sides of a cell. A column's text is therefore wrapped to its width less
// 10, and a row is 10 higher than its lines.
constexpr qreal kPadding = 5;
// The least free height, in points, that a table needs below the cursor to begin on the current
// page.
constexpr qreal kSectionBreak = 120;
// Used twice: between the header and the body, and between the body and the footer line.
constexpr qreal kHeaderGap = 8;
constexpr qreal kLogoHeight = 42;

// A page holds a few thousand characters of one cell: a stored text is laid out bounded,
// as on screen, or a megabyte note would run to thousands of pages.
QString dash(const std::optional<QString> &text)
{
    // Trimming only decides whether the text counts as blank; a text that does not is passed on
    // with its own spaces. A missing text and one of spaces alone both print as the dash.
    return text && !text->trimmed().isEmpty() ? shownText(*text) : kDash;
}

QString dash(const QString &text)
{
    return text.trimmed().isEmpty() ? kDash : shownText(text);
}

QString dateText(const QDateTime &instant)
{
    // The instant is moved to local time before its day is taken, so one at 22:30 UTC prints as
    // the next day where the clock is three hours ahead.
    return instant.isValid() ? instant.toLocalTime().date().toString(QStringLiteral("dd.MM.yyyy")) : kDash;
}

QString dateText(const QDate &day)
{
    // A plain day carries no time zone, so it is printed as stored.
    return day.isValid() ? day.toString(QStringLiteral("dd.MM.yyyy")) : kDash;
}

// Stacks several values in one cell. Type::wrap later splits the cell at these line breaks, so
// each value starts on its own line and wraps apart from the others.
QString lines(std::initializer_list<QString> values)
{
    return QStringList(values).join(QLatin1Char('\n'));
}

QString serviceName(const StudentPdfInput &input, const std::optional<QString> &serviceId)
{
    // The name table holds live services only. For any other id the lookup yields an empty name,
    // which prints as the dash, just like a plan with no service.
    return serviceId ? dash(input.serviceNames.value(*serviceId)) : kDash;
}

StudentReportTable identityTable(const StudentPdfInput &in)
{
    const db::Student &s = in.student;
    // The weights 1 and 3 split the 531.28 points between the margins into columns of 132.82 and
    // 398.46.
    StudentReportTable t{
        QStringLiteral("Öğrenci Bilgileri"), {QStringLiteral("Alan"), QStringLiteral("Bilgi")}, {}, {1, 3}};
    // The joining space does not hide a missing name: with both parts empty the joined text is
    // blank and becomes a dash. In the paired rows each side falls back separately, so a known
    // school beside a missing grade still shows.
    t.rows = {
        {QStringLiteral("Ad Soyad"), dash(s.firstName + QLatin1Char(' ') + s.lastName)},
        {QStringLiteral("TC"), dash(s.tc)},
        {QStringLiteral("Sınıf / Okul"), dash(s.gradeLevel) + QStringLiteral(" / ") + dash(in.schoolName)},
        {QStringLiteral("Telefon / E-posta"), dash(s.phone) + QStringLiteral(" / ") + dash(s.email)},
        {QStringLiteral("Adres"), dash(s.address)},
        {QStringLiteral("Kayıt Tarihi"), dateText(s.registrationDate)},
        {QStringLiteral("Notlar"), dash(s.notes)},
    };
    return t;
}

StudentReportTable familyTable(const StudentPdfInput &in)
{
    StudentReportTable t{QStringLiteral("Aile Bilgileri"),
                         {QStringLiteral("Yakınlık / Durum"), QStringLiteral("Ad Soyad / TC"),
                          QStringLiteral("İletişim"), QStringLiteral("Meslek / İş")},
                         {},
                         {1, 1.3, 1.4, 1.5}};
    for (const db::Guardian &g : in.guardians) {
        // A listed profession wins over the typed occupation. The occupation is used when no
        // profession is chosen or when the chosen id has no entry in the name table.
        const QString profession = g.professionId && in.professionNames.contains(*g.professionId)
                                       ? dash(in.professionNames.value(*g.professionId))
                                       : dash(g.occupation);
        t.rows.append({guardianRelationLabel(g.relation) + QStringLiteral(" / ") + dash(recordStatusLabel(g.status)),
                       lines({dash(g.fullName), dash(g.tc)}), lines({dash(g.phone), dash(g.email)}),
                       lines({profession, dash(g.businessPhone), dash(g.businessAddress)})});
    }
    return t;
}

StudentReportTable plansTable(const StudentPdfInput &in)
{
    StudentReportTable t{QStringLiteral("Satın Alınan Hizmetler"),
                         {QStringLiteral("Hizmet / Başlangıç"), QStringLiteral("Süre / Saat"), QStringLiteral("Tutar"),
                          QStringLiteral("Kapora"), QStringLiteral("Durum")},
                         {},
                         {1.8, 1.1, 1, 1, 0.9}};
    for (const db::Enrollment &plan : in.plans) {
        // A plan of 9 months and 72 hours reads "9 ay / 72 saat". Both amounts are handed to the
        // formatter in cents.
        t.rows.append({lines({serviceName(in, plan.serviceId), plan.startDate ? dateText(*plan.startDate) : kDash}),
                       QStringLiteral("%1 ay / %2 saat").arg(plan.months).arg(plan.totalHours),
                       moneyInputText(plan.totalPriceCents), moneyInputText(plan.depositCents),
                       dash(planStatusLabel(plan.status))});
    }
    return t;
}

StudentReportTable paymentsTable(const StudentPdfInput &in)
{
    StudentReportTable t{QStringLiteral("Ödeme Geçmişi"),
                         {QStringLiteral("Tarih"), QStringLiteral("Tutar (TL)"), QStringLiteral("Yöntem / Makbuz"),
                          QStringLiteral("Tahsil Eden"), QStringLiteral("Not")},
                         {},
                         {0.9, 0.9, 1.3, 1.5, 1.5}};
    for (const db::Payment &p : in.payments) {
        t.rows.append({dateText(p.paidAt), moneyInputText(p.amountCents),
                       dash(financeMethodLabel(p.method)) + QStringLiteral(" / ") + dash(p.receiptNo),
                       lines({dash(p.receiverName), dash(p.receiverTitle), dash(p.receiverAddress)}), dash(p.note)});
    }
    return t;
}

// Appends one table for each plan rather than returning a single one, so a student without plans
// gets no monthly table at all. The tables follow the order of `in.plans`.
void addPlanTables(QList<StudentReportTable> &tables, const StudentPdfInput &in)
{
    for (const db::Enrollment &plan : in.plans) {
        StudentReportTable t{QStringLiteral("Aylık Ödeme Planı • ") + serviceName(in, plan.serviceId),
                             {QStringLiteral("Dönem"), QStringLiteral("Tutar (TL)"), QStringLiteral("Ödenen (TL)"),
                              QStringLiteral("Kalan (TL)"), QStringLiteral("Durum")},
                             {},
                             {1.8, 1, 1, 1, 1},
                             true};
        // The registration deposit counts through the plan's deposit, never twice.
        const StoredInstallments schedule = planInstallments(plan, in.payments, in.student.registrationDate);
        // A schedule that cannot be computed, or was listed only in part, says so in the
        // plan's own table.
        auto note = [&t](const QString &text) { t.rows.append({text, kDash, kDash, kDash, kDash}); };
        if (!schedule.instalments)
            note(uncomputedFigureText());
        // With no computed schedule the fallback is an empty list, so the table holds just the
        // note added above. Otherwise there is a row for each instalment, its remainder being the
        // amount less what is paid: 100.00 due with 40.00 paid leaves 60.00.
        for (const InstallmentSummary &due : schedule.instalments.value_or(QList<InstallmentSummary>())) {
            t.rows.append({dateText(due.dueDate()) + QStringLiteral(" - ") + dateText(due.nextDate()),
                           moneyInputText(due.amountCents()), moneyInputText(due.paidCents()),
                           moneyInputText(due.amountCents() - due.paidCents()), installmentStateLabel(due)});
        }
        // Added after the loop, so the note stands below the instalments that were listed.
        if (schedule.cut)
            note(instalmentsCutText());
        tables.append(t);
    }
}

StudentReportTable attendanceTable(const StudentPdfInput &in)
{
    StudentReportTable t{QStringLiteral("Yoklama ve Katılım"),
                         {QStringLiteral("Tarih"), QStringLiteral("Eğitim Planı"), QStringLiteral("Saat")},
                         {},
                         {1, 2.4, 0.6}};
    for (const db::AttendanceData &mark : in.attendance) {
        // Stays a dash when the mark names no plan or one outside `in.plans`. studentPdfInputFrom
        // already drops such marks, but an input can also be filled in by other means.
        QString service = kDash;
        for (const db::Enrollment &plan : in.plans) {
            if (mark.enrollmentId == plan.id) {
                service = serviceName(in, plan.serviceId);
                break;
            }
        }
        t.rows.append({dateText(mark.attendanceDate), service, QString::number(mark.hours)});
    }
    return t;
}

// ---- layout ----

QFont reportFont(const QString &family, qreal pixelSize, bool bold)
{
    QFont f(family);
    // QFont accepts only pixel sizes above zero. At a tiny scale an 8 point text may come to 0.4
    // pixels, which rounds to 0 and is raised to 1.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Metrics of one type size in points.
struct Type {
    QFont font;
    qreal ascent;
    qreal height;

    // `size` is in points. The font is created at ten times that size in pixels, and each measure
    // is divided by ten again, so 8 points are measured with an 80 pixel font and reported in
    // points.
    Type(const QString &family, int size, bool bold)
        : font(reportFont(family, size * kMeasureScale, bold))
    {
        const QFontMetricsF m(font);
        ascent = m.ascent() / kMeasureScale;
        height = m.height() / kMeasureScale;
    }

    qreal width(const QString &text) const { return QFontMetricsF(font).horizontalAdvance(text) / kMeasureScale; }

    // The text broken into lines no wider than `width`; each "\n" starts a line.
    QStringList wrap(const QString &text, qreal width) const
    {
        QStringList result;
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Keeps the line breaks independent of the screen's resolution, since they are decided
        // once here and reused for every device.
        option.setUseDesignMetrics(true);
        for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, font);
            layout.setTextOption(option);
            layout.beginLayout();
            bool any = false;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width has to be set before the line's range is read, because it decides how
                // much text the line takes. It is scaled up like the font: 122.82 points become
                // 1228.2.
                line.setLineWidth(width * kMeasureScale);
                // A line broken at a space keeps that space at its end. Trimming removes it, so a
                // centred header line is measured by its visible text.
                result.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
                any = true;
            }
            layout.endLayout();
            // A blank paragraph still takes up one line, so "a", an empty line and "b" give three
            // lines.
            if (!any)
                result.append(QString());
        }
        return result;
    }
};

// Places tables on pages from top to bottom. `m_y` is the top of the free space on the last page
// and `m_bottom` the limit that rows are checked against; `m_widths` and `m_header` belong to the
// table in progress, so that its header can be repeated after a page break. It writes into the
// caller's layout by reference, which must outlive it and must already hold the logo, since the
// constructor reads the logo's size.
class Flow {
public:
    Flow(Layout &out, const QString &family, const QString &fullName)
        : m_out(out)
        , m_title(family, 16, true)
        , m_name(family, 10, false)
        , m_section(family, 13, true)
        , m_cellBold(family, 8, true)
        , m_cell(family, 8, false)
        , m_fullName(fullName)
    {
        // The height is fixed and the width follows the image's proportions: a logo of 420 by 210
        // pixels becomes 84 by 42 points. An image without height is given a square.
        const qreal logoWidth =
            m_out.logo.height() > 0 ? kLogoHeight * m_out.logo.width() / m_out.logo.height() : kLogoHeight;
        const qreal rightHeight = m_title.height + m_name.height;
        // The taller of the logo and the two text lines sets the header's height, and the other is
        // centred against it.
        m_headerHeight = std::max(kLogoHeight, rightHeight);
        m_out.logoRect =
            QRectF(Layout::margin, Layout::margin + (m_headerHeight - kLogoHeight) / 2, logoWidth, kLogoHeight);
        m_rightTop = Layout::margin + (m_headerHeight - rightHeight) / 2;
        // What remains for the name beside the logo, with a gap of 16. A logo 84 points wide
        // leaves 431.28.
        m_rightWidth = contentWidth() - logoWidth - 16;
        m_top = Layout::margin + m_headerHeight + kHeaderGap;
        // Keeps one cell line free for the footer, which is painted later in the same 8 point
        // size. With a cell line of 11 points the body would end at 841.89 - 32 - 11 - 8 = 790.89.
        m_bottom = Layout::pageHeight - Layout::margin - m_cell.height - kHeaderGap;
        m_out.body = QRectF(Layout::margin, m_top, contentWidth(), m_bottom - m_top);
        // Must come last, as it draws the header from the values set above. It also means that a
        // report with no tables still has one page.
        newPage();
    }

    static qreal contentWidth() { return Layout::pageWidth - 2 * Layout::margin; }

    // Needs at least as many weights as header cells, because each header cell looks up its column
    // width by index. Row cells beyond the last column are left out.
    void table(const StudentReportTable &t)
    {
        // A section or plan block that would start near the foot of a page starts on the next.
        if (m_bottom - m_y < kSectionBreak)
            newPage();
        m_y += 16;
        for (const QString &line : m_section.wrap(t.title, contentWidth())) {
            addText(QPointF(Layout::margin, m_y + m_section.ascent), line, m_section, colors::materialIndigo);
            m_y += m_section.height;
        }
        m_y += 8;

        qreal total = 0;
        for (qreal w : t.weights)
            total += w;
        m_widths.clear();
        // Weights are relative, so they need not add up to any given sum. For 1.8, 1, 1, 1, 1 the
        // total is 5.8, and the first column gets 531.28 * 1.8 / 5.8, about 164.9 points.
        for (qreal w : t.weights)
            m_widths.append(contentWidth() * w / total);
        m_header.clear();
        for (int i = 0; i < t.header.size(); ++i)
            m_header.append(m_cellBold.wrap(t.header.at(i), m_widths.at(i) - 2 * kPadding));
        headerRow();
        for (const QStringList &row : t.rows) {
            QList<QStringList> cells;
            for (int i = 0; i < row.size() && i < m_widths.size(); ++i)
                cells.append(m_cell.wrap(row.at(i), m_widths.at(i) - 2 * kPadding));
            dataRow(std::move(cells));
        }
    }

private:
    // Looked up afresh on each use rather than kept, since adding a page can move the stored pages
    // in memory and leave an old reference dangling.
    Layout::Page &page() { return m_out.pages.back(); }

    void addText(QPointF baseline, const QString &text, const Type &type, QRgb color = colors::slate900)
    {
        // Stores the size in points again: the 160 pixel measuring font of the title is recorded
        // as 16.
        page().texts.push_back({baseline, text, type.font.pixelSize() / kMeasureScale, type.font.bold(), color});
    }

    // Draws the title and the name and moves the cursor to the top of the body. It neither repeats
    // the table header nor resets the row count, so a caller in the middle of a table must follow
    // it with headerRow().
    void newPage()
    {
        m_out.pages.emplace_back();
        const qreal right = Layout::pageWidth - Layout::margin;
        const QString title = QStringLiteral("Öğrenci Raporu");
        addText(QPointF(right - m_title.width(title), m_rightTop + m_title.ascent), title, m_title);
        // A name too long for its space is cut with an ellipsis. The available width is kept from
        // going below zero, as a very wide logo could leave none.
        const QString name =
            QFontMetricsF(m_name.font)
                .elidedText(m_fullName, Qt::ElideRight, std::max<qreal>(0, m_rightWidth) * kMeasureScale);
        addText(QPointF(right - m_name.width(name), m_rightTop + m_title.height + m_name.ascent), name, m_name);
        m_y = m_top;
    }

    static int lineCount(const QList<QStringList> &cells)
    {
        // Starts at one, so a row whose cells are all empty still has the height of one line.
        int n = 1;
        for (const QStringList &c : cells)
            n = std::max(n, int(c.size()));
        return n;
    }

    // Draws the first `count` lines of each cell and moves the cursor below the row. Lines past
    // `count` are ignored, and dataRow carries them on.
    void drawRow(const QList<QStringList> &cells, int count, bool header)
    {
        const qreal height = count * m_cell.height + 2 * kPadding;
        qreal x = Layout::margin;
        for (int i = 0; i < m_widths.size(); ++i) {
            const QRectF box(x, m_y, m_widths.at(i), height);
            // A box is added for each column, even one whose cell is missing or used up, so the
            // grid stays closed. A fill of 0 is fully transparent and is skipped when painting.
            page().boxes.push_back({box, header ? colors::materialIndigo50 : 0, colors::slate400});
            const Type &type = header ? m_cellBold : m_cell;
            const QStringList cell = i < cells.size() ? cells.at(i) : QStringList();
            for (int l = 0; l < count && l < cell.size(); ++l) {
                // Header lines are centred one by one; data starts at the left padding.
                const qreal left = header ? x + (m_widths.at(i) - type.width(cell.at(l))) / 2 : x + kPadding;
                addText(QPointF(left, m_y + kPadding + l * m_cell.height + type.ascent), cell.at(l), type);
            }
            x += m_widths.at(i);
        }
        m_y += height;
    }

    qreal rowHeight(int count) const { return count * m_cell.height + 2 * kPadding; }

    void headerRow()
    {
        // The header never stands alone at the foot of a page.
        if (m_bottom - m_y < rowHeight(lineCount(m_header)) + rowHeight(1))
            newPage();
        drawRow(m_header, lineCount(m_header), true);
        // Counts the data rows drawn since this header. dataRow reads zero as a sign that moving
        // the row to another page would gain nothing more.
        m_rowsOnPage = 0;
    }

    // Each pass ends in one of three ways: the row fits and is drawn, it moves below a fresh
    // header, or it is split. A move sets the row count to zero, so the next pass must draw or
    // split and the row cannot be moved twice in succession.
    void dataRow(QList<QStringList> cells)
    {
        for (;;) {
            const int count = lineCount(cells);
            if (rowHeight(count) <= m_bottom - m_y) {
                drawRow(cells, count, false);
                ++m_rowsOnPage;
                return;
            }
            if (m_rowsOnPage > 0) {
                // Long tables continue on the next page under their header.
                newPage();
                headerRow();
                continue;
            }
            // A row taller than a page: as many of its lines as fit here, the rest further on.
            const int fit = std::max(1, int((m_bottom - m_y - 2 * kPadding) / m_cell.height));
            drawRow(cells, fit, false);
            // Drops the lines just drawn. A cell with fewer lines than `fit` becomes empty, while
            // its box continues beside the longer ones.
            for (QStringList &cell : cells)
                cell = cell.mid(fit);
            newPage();
            headerRow();
        }
    }

    Layout &m_out;
    Type m_title, m_name, m_section, m_cellBold, m_cell;
    QString m_fullName;
    qreal m_headerHeight = 0;
    qreal m_rightTop = 0;
    qreal m_rightWidth = 0;
    qreal m_top = 0;
    qreal m_bottom = 0;
    qreal m_y = 0;
    QList<qreal> m_widths;
    QList<QStringList> m_header;
    int m_rowsOnPage = 0;
};

} // namespace

// The position of each name matters: studentReportTables picks its tables by the indexes 0 to 5,
// so a change of order here has to be made there as well.
const QStringList &studentReportSectionNames()
{
    static const QStringList names = {QStringLiteral("Kimlik"),     QStringLiteral("Aile"),
                                      QStringLiteral("Eğitimler"),  QStringLiteral("Ödemeler"),
                                      QStringLiteral("Aylık Plan"), QStringLiteral("Yoklama")};
    return names;
}

// Plans are filtered first, because their ids decide which payments and marks are kept. The sorts
// are stable, so entries with equal keys keep the order they have in `data`. `printedOn` is left
// unset, and the layout then uses the current day.
StudentPdfInput studentPdfInputFrom(const StudentExportData &data, const std::vector<db::Service> &liveServices,
                                    const std::optional<QString> &serviceId, const QSet<QString> &sections)
{
    StudentPdfInput in;
    in.student = data.student;
    in.sections = sections;
    in.guardians = data.guardians;
    std::stable_sort(in.guardians.begin(), in.guardians.end(),
                     [](const db::Guardian &a, const db::Guardian &b) { return a.relation < b.relation; });
    QSet<QString> planIds;
    for (const db::Enrollment &plan : data.plans) {
        // When a service is chosen, a plan with no service does not match it; such plans appear
        // only when every service is covered.
        if (!serviceId || plan.serviceId == serviceId) {
            in.plans.push_back(plan);
            planIds.insert(plan.id);
        }
    }
    std::stable_sort(in.plans.begin(), in.plans.end(),
                     [](const db::Enrollment &a, const db::Enrollment &b) { return a.createdAt > b.createdAt; });
    // Records without a plan belong to no listed plan.
    for (const db::Payment &p : data.payments)
        if (p.enrollmentId && planIds.contains(*p.enrollmentId))
            in.payments.push_back(p);
    std::stable_sort(in.payments.begin(), in.payments.end(),
                     [](const db::Payment &a, const db::Payment &b) { return a.paidAt > b.paidAt; });
    for (const db::AttendanceData &mark : data.attendance)
        if (mark.enrollmentId && planIds.contains(*mark.enrollmentId))
            in.attendance.push_back(mark);
    std::stable_sort(
        in.attendance.begin(), in.attendance.end(),
        [](const db::AttendanceData &a, const db::AttendanceData &b) { return a.attendanceDate > b.attendanceDate; });
    if (data.student.schoolId && data.schoolNames.contains(*data.student.schoolId))
        in.schoolName = data.schoolNames.value(*data.student.schoolId);
    in.professionNames = data.professionNames;
    for (const db::Service &service : liveServices)
        in.serviceNames.insert(service.id, service.name);
    return in;
}

QList<StudentReportTable> studentReportTables(const StudentPdfInput &input)
{
    QList<StudentReportTable> tables;
    const QStringList &names = studentReportSectionNames();
    // Sections are matched by their exact names. A name in the set that is not in the list has no
    // effect.
    auto wanted = [&](int i) { return input.sections.contains(names.at(i)); };
    if (wanted(0))
        tables.append(identityTable(input));
    if (wanted(1))
        tables.append(familyTable(input));
    if (wanted(2))
        tables.append(plansTable(input));
    if (wanted(3))
        tables.append(paymentsTable(input));
    if (wanted(4))
        addPlanTables(tables, input);
    if (wanted(5))
        tables.append(attendanceTable(input));
    return tables;
}

QString StudentReportLayout::footerText(int index) const
{
    // `index` counts from 0 and the printed number from 1, so index 1 of three pages ends in
    // "2/3".
    return printedOn.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" • ") + QString::number(index + 1) +
           QLatin1Char('/') + QString::number(pages.size());
}

QString studentReportFontFamily()
{
    // Guards the one-time loading, since both the caller's thread and the worker come through
    // here. `family` is set only after both files have loaded, so a failed attempt is repeated on
    // the next call instead of being remembered.
    static std::mutex lock;
    static QString family;
    const std::lock_guard guard(lock);
    if (family.isEmpty()) {
        const int regular = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/NotoSans-Regular.ttf"));
        const int bold = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/NotoSans-Bold.ttf"));
        if (regular < 0 || bold < 0 || QFontDatabase::applicationFontFamilies(regular).isEmpty())
            throw StateError(QStringLiteral("Rapor yazı tipi yüklenemedi."));
        family = QFontDatabase::applicationFontFamilies(regular).constFirst();
    }
    return family;
}

StudentReportLayout layoutStudentReport(const StudentPdfInput &input)
{
    const QList<StudentReportTable> tables = studentReportTables(input);
    Layout layout;
    layout.fontFamily = studentReportFontFamily();
    layout.printedOn = input.printedOn.isValid() ? input.printedOn : QDate::currentDate();
    // A QImage rather than a QPixmap, because this runs on a worker thread and pixmaps belong to
    // the GUI thread.
    layout.logo = QImage(QStringLiteral(":/brand/logo.png"));
    if (layout.logo.isNull())
        throw StateError(QStringLiteral("Rapor logosu bulunamadı."));
    // The header holds the name on one line: a name typed over several lines reads as words.
    const QString fullName = shownText(input.student.firstName + QLatin1Char(' ') + input.student.lastName);
    // The pattern tries "\r\n" before the single characters, so a Windows line break becomes one
    // space and not two.
    Flow flow(layout, layout.fontFamily,
              fullName.split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n"))).join(QLatin1Char(' ')));
    for (const StudentReportTable &table : tables)
        flow.table(table);
    return layout;
}

// Only multiplies stored positions by `scale` and breaks no text again, so a page has the same
// lines on every device. An index outside the pages paints nothing, and the painter's state is
// restored at the end.
void paintStudentReportPage(QPainter &painter, const StudentReportLayout &layout, int index, qreal scale)
{
    if (index < 0 || index >= int(layout.pages.size()))
        return;
    const Layout::Page &page = layout.pages.at(std::size_t(index));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    auto at = [scale](const QRectF &r) {
        return QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
    };
    painter.drawImage(at(layout.logoRect), layout.logo);
    // Boxes go first; a filled header cell painted later would cover its own text.
    for (const Layout::Box &box : page.boxes) {
        if (qAlpha(box.fill))
            painter.fillRect(at(box.rect), QColor::fromRgba(box.fill));
        if (qAlpha(box.stroke)) {
            painter.setPen(QPen(QColor::fromRgba(box.stroke), 0.5 * scale));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(at(box.rect));
        }
    }
    for (const Layout::Text &text : page.texts) {
        // Font sizes are rounded to whole pixels: 8 points at a scale of 1.3 come to 10.4 and are
        // drawn at 10.
        painter.setFont(reportFont(layout.fontFamily, text.size * scale, text.bold));
        painter.setPen(QColor::fromRgba(text.color));
        painter.drawText(text.baseline * scale, text.text);
    }
    // The footer is painted here and not stored with the page, because it shows the total number
    // of pages, which is known only once the layout is complete. Its width is measured with the
    // device font, so it ends exactly at the right margin.
    const QFont footer = reportFont(layout.fontFamily, 8 * scale, false);
    const QString footerText = layout.footerText(index);
    const QFontMetricsF m(footer);
    painter.setFont(footer);
    painter.setPen(QColor::fromRgba(colors::slate900));
    painter.drawText(QPointF((Layout::pageWidth - Layout::margin) * scale - m.horizontalAdvance(footerText),
                             (Layout::pageHeight - Layout::margin) * scale - m.descent()),
                     footerText);
    painter.restore();
}

QByteArray studentReportPdf(const StudentReportLayout &layout)
{
    // 720 dots per inch: ten device units per point.
    constexpr int resolution = 720;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        // The layout's coordinates already include the margin of 32 points, so the writer's origin
        // has to be the corner of the sheet.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(resolution);
        writer.setTitle(QStringLiteral("Öğrenci Raporu"));
        writer.setCreator(QStringLiteral("Kavrion"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw StateError(QStringLiteral("PDF belgesi oluşturulamadı."));
        for (int i = 0; i < int(layout.pages.size()); ++i) {
            // The writer begins with its first page open, so three pages need two calls.
            if (i > 0)
                writer.newPage();
            // The scale is 720 / 72 = 10, the same factor as kMeasureScale, so text is drawn here
            // with the pixel sizes it was measured in.
            paintStudentReportPage(painter, layout, i, resolution / 72.0);
        }
        // Ending the painter completes the document in the buffer, which must happen before the
        // bytes are checked and returned.
        painter.end();
    }
    if (bytes.isEmpty())
        throw StateError(QStringLiteral("PDF belgesi oluşturulamadı."));
    return bytes;
}

QCoro::Task<BuiltStudentReport> buildStudentReport(StudentPdfInput input)
{
    // Fonts are registered here, on the caller's thread, before the worker uses them.
    studentReportFontFamily();
    using Outcome = std::variant<BuiltStudentReport, std::exception_ptr>;
    // The worker returns an exception as a value instead of letting it escape through the future,
    // so the caller gets the original type, such as StateError, when it is thrown again below. The
    // input is moved into the lambda, which gives the worker its own data.
    const Outcome outcome = co_await QtConcurrent::run(workPool(), [input = std::move(input)]() -> Outcome {
        try {
            BuiltStudentReport built;
            built.layout = layoutStudentReport(input);
            built.pdf = studentReportPdf(built.layout);
            return built;
        } catch (...) {
            return std::current_exception();
        }
    });
    if (const auto *failure = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*failure);
    co_return std::get<BuiltStudentReport>(outcome);
}

// Does the same work as buildStudentReport and keeps only the bytes, so its failures reach the
// caller in the same way.
QCoro::Task<QByteArray> buildStudentPdf(StudentPdfInput input)
{
    const BuiltStudentReport built = co_await buildStudentReport(std::move(input));
    co_return built.pdf;
}

} // namespace kav
