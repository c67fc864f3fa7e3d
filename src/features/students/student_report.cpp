/*
 * Leads from a menu button to a finished student report: ask for the service and the sections,
 * read the student's data, build the report, then show it in a preview that prints or saves.
 * showStudentReport() runs this chain and turns an error on the way into a message on the calling
 * screen. The preview holds one built report for three outputs: the screen and the printer paint
 * its laid-out pages, while saving writes its ready PDF bytes. Dialogs are awaited without a
 * nested event loop, so a screen may vanish during a wait, which is what the ScreenGuard checks
 * are for.
 */
#include "features/students/student_report.h"

#include "core/database/app_database.h"
#include "core/database/live_query.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/support/errors.h"
#include "core/support/work_pool.h"
#include "core/widgets/kept_alive.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/finance/finance_csv_export.h"
#include "features/students/student_detail_support.h"
#include "features/students/student_export.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

namespace kav {

namespace {

constexpr int kDialogWidth = 420;

// The first value of the live services, ordered by name.
QCoro::Task<std::vector<db::Service>> liveServices(AppDatabase &database)
{
    // The coroutine frame owns the query, so the query and its connection go away once the first
    // value or error has been handled.
    std::unique_ptr<db::LiveQuery<std::vector<db::Service>>> query(database.watchServices(false));
    auto *q = query.get();
    // A failure is passed on as `changed`, so the single wait below ends on either outcome;
    // without this, a query that fails before its first value would leave the coroutine waiting.
    QObject::connect(q, &db::LiveQueryBase::failed, q, [q] { Q_EMIT q->changed(); });
    q->start();
    // start() may already have brought a value or an error; waiting then would hold out for a
    // later change that may not come.
    if (!q->hasValue() && !q->hasError())
        co_await qCoro(q, &db::LiveQueryBase::changed);
    // An error wins even if a value is present, and reaches the awaiting caller as an exception.
    if (q->hasError())
        std::rethrow_exception(q->error());
    co_return db::orEmpty(q->value());
}

// Writes the bytes under a temporary name and takes the real name only when complete.
QCoro::Task<> writeReportFile(QString path, QByteArray bytes)
{
    // Runs on the work pool so that a slow disk does not stall the interface. The lambda holds its
    // own copies of path and bytes, and reports by its return text: empty means written.
    const QString failure = co_await QtConcurrent::run(workPool(), [path, bytes]() -> QString {
        QSaveFile file(path);
        // The order matters: commit() is reached only after every byte was accepted. After a short
        // write it is skipped, QSaveFile discards its temporary file, and a file already at the
        // path stays as it was. The substitute text is needed because an empty error string would
        // read as success.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return file.errorString().isEmpty() ? QStringLiteral("Bilinmeyen hata") : file.errorString();
        return QString();
    });
    if (!failure.isEmpty())
        throw StateError(QStringLiteral("Dosya yazılamadı: ") + failure);
}

// Used when the caller supplies no chooser of its own. The dialog works on the caller's printer
// directly, so the user's choices are in `printer` when this returns true.
QCoro::Task<bool> platformChoosePrinter(QWidget *page, QPrinter &printer)
{
    KeptAlive<QPrintDialog> dialog(new QPrintDialog(&printer, page));
    dialog->setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog->open();
    // An empty result compares unequal to Accepted, so a dialog that ends without an answer counts
    // as cancelled.
    const std::optional<int> result = co_await dialog.next(&QDialog::finished);
    co_return result == QDialog::Accepted;
}

// Gives the chosen path, or an empty string when nothing was chosen; save() takes the empty string
// as a cancel.
QCoro::Task<QString> platformChooseSavePath(QWidget *page, QString suggestedPath)
{
    KeptAlive<QFileDialog> dialog(
        new QFileDialog(page, QStringLiteral("Raporu kaydet"), suggestedPath, QStringLiteral("PDF (*.pdf)")));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an ending gets one: "rapor" becomes "rapor.pdf".
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    // The constructor takes its path argument as the starting directory; this call puts the
    // suggested file name into the name field.
    dialog->selectFile(suggestedPath);
    dialog->open();
    const std::optional<int> result = co_await dialog.next(&QDialog::finished);
    // The dialog is checked as well as the result, because selectedFiles() below needs it to be
    // still there.
    if (result != QDialog::Accepted || !dialog)
        co_return QString();
    const QStringList files = dialog->selectedFiles();
    co_return files.isEmpty() ? QString() : files.constFirst();
}

// Prefers the student screens' snack bar, which needs a provider scope, and falls back to the
// nearest host; with neither in reach nothing is shown.
void tellFailure(QWidget *context, const QString &text)
{
    if (ProviderScope *scope = ProviderScope::of(context))
        showStudentSnack(context, *scope, text);
    else if (SnackBarHost *host = SnackBarHost::of(context))
        host->show(text);
}

} // namespace

// ---- StudentReportDialog ----

StudentReportDialog::StudentReportDialog(const std::vector<db::Service> &services, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("student-report-dialog"));
    setAccessibleName(QStringLiteral("Öğrenci Raporu"));
    setFixedWidth(kDialogWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(spacing::lg);
    auto *title = new QLabel(QStringLiteral("Öğrenci Raporu"), this);
    title->setObjectName(QStringLiteral("student-report-title"));
    Theme::setTextRole(title, TextRole::Headline);
    outer->addWidget(title);

    // Only the choices scroll. The title and the buttons sit in the outer layout, so they stay in
    // view however many sections there are.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("student-report-scroll"));
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    // The card's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    body->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    body->setObjectName(QStringLiteral("student-report-choices"));
    // The id selector keeps the rule on this one widget; a bare background rule would also spread
    // to the combo box and check boxes inside it.
    body->setStyleSheet(QStringLiteral("#student-report-choices { background: transparent; }"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    auto *scopeLabel = new QLabel(QStringLiteral("Hizmet kapsamı"), body);
    Theme::setTextRole(scopeLabel, TextRole::Muted);
    column->addWidget(scopeLabel);
    m_scope = new QComboBox(body);
    m_scope->setObjectName(QStringLiteral("student-report-scope"));
    m_scope->setAccessibleName(QStringLiteral("Hizmet kapsamı"));
    scopeLabel->setBuddy(m_scope);
    // The first entry carries no id and must stay at index 0: choice() reads any later index as
    // one particular service.
    m_scope->addItem(QStringLiteral("Tüm hizmetler"));
    for (const db::Service &service : services)
        m_scope->addItem(service.name, service.id);
    column->addWidget(m_scope);
    column->addSpacing(spacing::sm);
    const QStringList &names = studentReportSectionNames();
    // The boxes are appended in the order of studentReportSectionNames(), and sectionBox() relies
    // on equal indexes in both lists. The box text doubles as the section's key in choice(), so
    // changing the shown text changes what is asked for.
    for (int i = 0; i < names.size(); ++i) {
        auto *box = new QCheckBox(names.at(i), body);
        box->setObjectName(QStringLiteral("student-report-section-%1").arg(i));
        box->setAccessibleName(names.at(i));
        // Checked before the signal is connected: updateConfirm() uses m_confirm, which is not
        // created until further down.
        box->setChecked(true);
        connect(box, &QCheckBox::toggled, this, &StudentReportDialog::updateConfirm);
        m_sections.append(box);
        column->addWidget(box);
    }
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    m_cancel =
        dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("student-report-cancel"), ButtonVariant::Text, this);
    m_confirm = dialogButton(QStringLiteral("PDF Hazırla"), QStringLiteral("student-report-confirm"),
                             ButtonVariant::Filled, this);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(spacing::sm);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    outer->addLayout(buttons);

    // The route ends without a value, and showStudentReport() stops when it gets no choice.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (Navigator *nav = Navigator::of(this))
            nav->popRoute(this);
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // The choice is read at the moment of the click and travels as the route's result, so the
        // caller does not need the dialog afterwards.
        if (Navigator *nav = Navigator::of(this))
            nav->popRoute(this, QVariant::fromValue(choice()));
    });
    m_scope->setFocus();
}

// Finds a box by the position of its name in the section list; an unknown name has index -1 and
// gives null.
QCheckBox *StudentReportDialog::sectionBox(const QString &section) const
{
    const int index = int(studentReportSectionNames().indexOf(section));
    return index >= 0 ? m_sections.at(index) : nullptr;
}

StudentReportChoice StudentReportDialog::choice() const
{
    StudentReportChoice result;
    // Index 0 means all services and leaves serviceId unset; index 2, for example, is the second
    // service of the list, and its id comes from the item data.
    if (m_scope->currentIndex() > 0)
        result.serviceId = m_scope->currentData().toString();
    for (QCheckBox *box : m_sections)
        if (box->isChecked())
            result.sections.insert(box->text());
    return result;
}

// Runs on each toggle and looks at all boxes again, so clearing the last one turns the confirm
// button off and ticking any one turns it back on.
void StudentReportDialog::updateConfirm()
{
    bool any = false;
    for (QCheckBox *box : m_sections)
        any = any || box->isChecked();
    m_confirm->setEnabled(any);
}

namespace {

// The preview's view of the pages to assistive tools: one document, read by its name, that
// its keys scroll; its viewport and scroll bars, which only the mouse uses, are not read
// (the viewport would report the view's focus as its own).
class PagesAccessible : public QAccessibleWidget {
public:
    explicit PagesAccessible(QWidget *view)
        : QAccessibleWidget(view, QAccessible::Document)
    {}

    // The four child functions must agree: with a count of 0, each of the others has to deny
    // children too, or a tool could still reach the viewport by position or index.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
};

// Qt asks installed factories about objects of every kind, so null is the usual answer here and
// leaves the object to the other factories.
QAccessibleInterface *pagesAccessible(const QString &key, QObject *object)
{
    auto *view = qobject_cast<QGraphicsView *>(object);
    // Qt may ask once for each class name up the inheritance chain; only the object's own class is
    // answered. The parent test limits this to the view inside a print preview, so other graphics
    // views keep their normal interface.
    if (!view || key != QLatin1String(object->metaObject()->className()) ||
        !qobject_cast<QPrintPreviewWidget *>(view->parentWidget()))
        return nullptr;
    return new PagesAccessible(view);
}

void installPagesAccessible()
{
    // Factories are registered for the whole application. The static initialiser runs once, so
    // opening more previews does not add the same factory again.
    static const bool installed = [] {
        QAccessible::installFactory(pagesAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

// ---- StudentReportPreview ----

StudentReportPreview::StudentReportPreview(BuiltStudentReport report, QString fileName, StudentReportActions actions,
                                           QWidget *parent)
    : QWidget(parent)
    , m_report(std::move(report))
    , m_fileName(std::move(fileName))
    , m_actions(std::move(actions))
    , m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    setObjectName(QStringLiteral("student-report-preview"));
    setAccessibleName(QStringLiteral("Öğrenci Raporu"));
    setAutoFillBackground(true);
    // Missing actions are filled in here, so print() and save() can call them without testing for
    // empty functions.
    if (!m_actions.choosePrinter)
        m_actions.choosePrinter = platformChoosePrinter;
    if (!m_actions.chooseSavePath)
        m_actions.chooseSavePath = platformChooseSavePath;

    // A4 portrait, fixed: the document is laid out for it.
    m_printer->setPageSize(QPageSize(QPageSize::A4));
    // With full page on, painting starts at the corner of the sheet and not at the printer's
    // printable area, so positions are the same on every printer.
    m_printer->setPageOrientation(QPageLayout::Portrait);
    m_printer->setFullPage(true);
    m_printer->setDocName(m_fileName);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(spacing::sm, spacing::sm, spacing::lg, spacing::sm);
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("student-report-back"));
    m_back->setIcon(studentCardIcon(StudentCardIcon::back, Theme::scheme().onSurface));
    m_back->setIconSize(QSize(density::icon, density::icon));
    m_back->setFixedSize(40, 40);
    m_back->setAutoRaise(true);
    m_back->setToolTip(QStringLiteral("Geri"));
    m_back->setAccessibleName(QStringLiteral("Geri"));
    // Leaves the page without a result.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (Navigator *nav = Navigator::of(this))
            nav->popRoute(this);
    });
    bar->addWidget(m_back);
    auto *title = new QLabel(QStringLiteral("Öğrenci Raporu"), this);
    title->setObjectName(QStringLiteral("student-report-page-title"));
    Theme::setTextRole(title, TextRole::Title);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    m_preview = new QPrintPreviewWidget(m_printer.get(), this);
    m_preview->setObjectName(QStringLiteral("student-report-pages"));
    m_preview->setAccessibleName(QStringLiteral("Rapor önizlemesi"));
    m_preview->setZoomMode(QPrintPreviewWidget::FitToWidth);
    // The pages' view is a Tab stop (its keys scroll the pages): it reads as the document.
    installPagesAccessible();
    // The view is an inner child of Qt's preview widget and has no accessor, so it is looked up by
    // type; if none is found, the name is simply not set.
    if (auto *pages = m_preview->findChild<QGraphicsView *>())
        pages->setAccessibleName(QStringLiteral("Öğrenci Raporu"));
    // The preview widget emits this whenever it needs the pages drawn, so the handler must be
    // repeatable: it reads the report and changes nothing in it.
    connect(m_preview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter *printer) {
        QPainter painter(printer);
        // One layout unit is 1/72 inch. At 600 dots per inch the scale is 600 / 72, about 8.33, so
        // 72 units cover 600 dots, one inch on paper.
        const qreal scale = printer->resolution() / 72.0;
        for (int i = 0; i < int(m_report.layout.pages.size()); ++i) {
            // The printer starts on a fresh page, so a new one is asked for only between pages;
            // doing so for page 0 would put a blank sheet in front.
            if (i > 0)
                printer->newPage();
            paintStudentReportPage(painter, m_report.layout, i, scale);
        }
    });
    outer->addWidget(m_preview, 1);

    auto *actionsBar = new QHBoxLayout;
    actionsBar->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::sm);
    actionsBar->setSpacing(spacing::sm);
    actionsBar->addStretch(1);
    m_print =
        dialogButton(QStringLiteral("Yazdır"), QStringLiteral("student-report-print"), ButtonVariant::Outlined, this);
    m_save =
        dialogButton(QStringLiteral("PDF Kaydet"), QStringLiteral("student-report-save"), ButtonVariant::Filled, this);
    m_print->setAccessibleName(QStringLiteral("Yazdır"));
    m_save->setAccessibleName(QStringLiteral("PDF Kaydet"));
    actionsBar->addWidget(m_print);
    actionsBar->addWidget(m_save);
    outer->addLayout(actionsBar);
    // The returned tasks are dropped on purpose: a QCoro task starts at once and runs on without
    // its handle. Errors are therefore handled inside print() and save(), as nobody awaits them
    // here.
    connect(m_print, &QPushButton::clicked, this, [this] { print(); });
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });

    m_snack = new SnackBarHost(this, ProviderScope::of(parent) ? &ProviderScope::of(parent)->clock() : nullptr);
    m_snack->setObjectName(QStringLiteral("student-report-snackbar"));
}

StudentReportPreview::~StudentReportPreview() = default;

// Both buttons switch together, since print() and save() each wait on a dialog and a second click
// meanwhile would start another run.
void StudentReportPreview::setBusy(bool busy)
{
    m_print->setEnabled(!busy);
    m_save->setEnabled(!busy);
}

QCoro::Task<> StudentReportPreview::print()
{
    ScreenGuard guard(this);
    setBusy(true);
    try {
        // The chooser gets the preview's own printer and may change its settings.
        const bool chosen = co_await m_actions.choosePrinter(this, *m_printer);
        // If the page has gone, the members have gone with it, so the coroutine leaves without
        // touching the buttons.
        if (!guard)
            co_return;
        if (chosen) {
            // The print dialog lets the user pick another paper or orientation, but the pages are
            // laid out for A4 portrait. The settings are put back before painting begins, because
            // a printer does not take them once it is active.
            m_printer->setPageSize(QPageSize(QPageSize::A4));
            m_printer->setPageOrientation(QPageLayout::Portrait);
            m_printer->setFullPage(true);
            // Created without a device so that the result of begin() can be tested; an unusable
            // printer then becomes a message and not an empty job.
            QPainter painter;
            if (!painter.begin(m_printer.get()))
                throw StateError(QStringLiteral("Yazıcı kullanılamıyor."));
            const qreal scale = m_printer->resolution() / 72.0;
            for (int i = 0; i < int(m_report.layout.pages.size()); ++i) {
                if (i > 0 && !m_printer->newPage())
                    throw StateError(QStringLiteral("Yazıcı kullanılamıyor."));
                paintStudentReportPage(painter, m_report.layout, i, scale);
            }
            // end() finishes the job, so its result is tested too: a failure at this last step is
            // reported like the earlier ones.
            if (!painter.end())
                throw StateError(QStringLiteral("Yazıcı kullanılamıyor."));
        }
    } catch (const std::exception &e) {
        if (guard)
            m_snack->show(QStringLiteral("Rapor yazdırılamadı: ") + errorFullText(e));
    }
    // Placed after the catch block, so the buttons come back after success, cancel and failure
    // alike.
    if (guard)
        setBusy(false);
}

QCoro::Task<> StudentReportPreview::save()
{
    ScreenGuard guard(this);
    setBusy(true);
    try {
        QString folder = defaultFinanceExportFolder();
        // Without a default folder the bare file name is suggested, and the dialog decides where
        // it opens.
        const QString suggested = folder.isEmpty() ? m_fileName : QDir(folder).filePath(m_fileName);
        const QString path = co_await m_actions.chooseSavePath(this, suggested);
        // An empty path means cancelled: nothing is written and no message appears.
        if (!path.isEmpty()) {
            // The bytes are passed by value, so a write in progress does not depend on the preview
            // staying open; only the message after it does.
            co_await writeReportFile(path, m_report.pdf);
            if (guard) {
                // Stays until dismissed so the user has time for the open button. Its action keeps
                // a copy of the path, because it may run long after this coroutine has ended.
                m_snack->show(QStringLiteral("Rapor kaydedildi: ") + QDir::toNativeSeparators(path),
                              SnackBarHost::untilDismissed, QStringLiteral("Aç"),
                              [path] { openWithDefaultApplication(path); });
            }
        }
    } catch (const std::exception &e) {
        if (guard)
            m_snack->show(QStringLiteral("Rapor kaydedilemedi: ") + errorFullText(e));
    }
    if (guard)
        setBusy(false);
}

// The student is passed as a function and asked for at each click, so a report made after an edit
// uses what the function gives then, not what was known when the button was built.
QToolButton *studentReportMenuButton(QWidget *parent, ProviderScope &scope, std::function<db::Student()> student)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("student-report-menu"));
    button->setIcon(studentCardIcon(StudentCardIcon::print, Theme::scheme().primary));
    button->setIconSize(QSize(density::icon, density::icon));
    button->setFixedSize(density::iconButton, density::iconButton);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QStringLiteral("Rapor ve çıktı seçenekleri"));
    button->setAccessibleName(QStringLiteral("Rapor ve çıktı seçenekleri"));
    // The menu is a child of the button and is deleted with it.
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("student-report-menu-list"));
    menu->setAccessibleName(QStringLiteral("Rapor ve çıktı seçenekleri"));
    QAction *report = menu->addAction(QStringLiteral("PDF / Yazdır / Paylaş"));
    report->setData(QStringLiteral("print"));
    QAction *csv = menu->addAction(QStringLiteral("Tüm Verileri CSV Aktar"));
    csv->setData(QStringLiteral("csv"));
    // Captured as a plain pointer: the scope must outlive the button, whose deletion ends the
    // connections below.
    ProviderScope *s = &scope;
    QObject::connect(report, &QAction::triggered, button,
                     [button, s, student] { showStudentReport(button, s->databaseProvider(), student()); });
    QObject::connect(csv, &QAction::triggered, button, [button, s, student] {
        // The export reports into the nearest snack bar; a pushed card has none of its own.
        studentSnackBar(button, *s);
        exportStudentCsv(button, student().id);
    });
    // Shown without a nested event loop.
    QObject::connect(button, &QToolButton::clicked, menu,
                     [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    return button;
}

// One name serves twice in the preview: as the print job's document name and as the suggested file
// name.
QString studentReportFileName(const QString &studentId)
{
    return QStringLiteral("Kavrion-") + studentId + QStringLiteral(".pdf");
}

QCoro::Task<> showStudentReport(QWidget *context, AppDatabase &database, db::Student student,
                                StudentReportActions actions)
{
    ScreenGuard guard(context);
    try {
        // Read first because the dialog lists the services; a failure here is reported before any
        // dialog opens.
        const std::vector<db::Service> services = co_await liveServices(database);
        Navigator *navigator = guard ? Navigator::of(context) : nullptr;
        if (!navigator)
            co_return;
        const std::optional<StudentReportChoice> choice = co_await Navigator::resultAs<StudentReportChoice>(
            navigator->showDialog(new StudentReportDialog(services), true));
        if (!choice || !guard)
            co_return;
        // Read after the dialog, so a cancel costs no reading and the report shows the data as it
        // stands once the choice is made.
        const StudentExportData data = co_await readStudentExportData(database, student.id);
        // Uses the same service list the dialog offered, so the chosen id refers to an entry of
        // that list.
        StudentPdfInput input = studentPdfInputFrom(data, services, choice->serviceId, choice->sections);
        BuiltStudentReport built = co_await buildStudentReport(std::move(input));
        // Asked again and not reused from above: the screen may have closed while the data was
        // read and the report built.
        navigator = guard ? Navigator::of(context) : nullptr;
        if (!navigator)
            co_return;
        // The report is moved, not copied, into the preview. The navigator is given as parent at
        // once because the preview's constructor looks for the provider scope, and through it the
        // clock, from its parent.
        auto *preview = new StudentReportPreview(std::move(built), studentReportFileName(student.id),
                                                 std::move(actions), navigator);
        co_await navigator->pushPage(preview);
    } catch (const std::exception &e) {
        // Ending with nothing on screen would look like a click that did nothing.
        if (guard)
            tellFailure(context, QStringLiteral("Rapor oluşturulamadı: ") + errorFullText(e));
    }
}

} // namespace kav
