#include "features/finance/finance_page.h"

#include "app/progress_indicator.h"
#include "core/database/store/finance_report.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/error_text.h"
#include "core/support/free_heap.h"
#include "core/support/lag_marks.h"
#include "core/widgets/chip.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/navigator.h"
#include "core/widgets/pager.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "core/widgets/wrap_label.h"
#include "features/finance/finance_calendar.h"
#include "features/finance/finance_csv_export.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_instalments.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_receipts.h"
#include "features/finance/finance_report_pool.h"
#include "features/finance/finance_view_state.h"
#include "features/finance/finance_widgets.h"
#include "features/finance/payment_dialogs.h"
#include "features/whatsapp/whatsapp_workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QThreadPool>
#include <QTime>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace kav {

namespace {

constexpr int kMargin = 20;

// The views in chip order.
struct ViewEntry {
    FinanceView view;
    const char *label;
    // The filter card and "Excel / CSV" belong to the view.
    bool filtered;
};
constexpr ViewEntry kViews[] = {
    {FinanceView::overview, "Genel Bakış", true},       {FinanceView::receipts, "Tahsilatlar", true},
    {FinanceView::dues, "Aylık Plan", false},           {FinanceView::calendar, "Takvim", false},
    {FinanceView::debtors, "Borçlu Öğrenciler", false},
};

bool isFilteredView(int view)
{
    return std::any_of(std::begin(kViews), std::end(kViews),
                       [view](const ViewEntry &e) { return int(e.view) == view && e.filtered; });
}

QLabel *textLabel(const QString &text, QWidget *parent)
{
    auto *label = new WrapLabel(text, parent);
    label->setAccessibleName(text);
    return label;
}

// A report of a large branch takes long to free, so its last owner lets a pool thread do it.
// Made from the previous report when there is one: a write touches few payments.
std::shared_ptr<const FinanceReport> sharedReport(std::shared_ptr<const FinanceSnapshot> snapshot,
                                                  const FinanceReport *previous = nullptr)
{
    return std::shared_ptr<const FinanceReport>(previous ? new FinanceReport(std::move(snapshot), *previous)
                                                         : new FinanceReport(std::move(snapshot)),
                                                [](const FinanceReport *report) {
                                                    financeReportPool().start([report] {
                                                        // Often the snapshot's last holder: its pages go back to the
                                                        // system.
                                                        delete report;
                                                        releaseFreeHeapSoon();
                                                    });
                                                });
}

// The scope's key for the report a page leaves behind.
const QString kKeptReport = QStringLiteral("finance-report");

const QString kSavedMessage = QStringLiteral("Finans raporu kaydedildi: ");
const QString kSaveFailedMessage = QStringLiteral("Rapor kaydedilemedi. Boş alanı ve dosya izinlerini kontrol edin.");

} // namespace

QThreadPool &financeReportPool()
{
    // One build at a time: a newer snapshot waits for the running build anyway.
    static struct SingleThreadPool : QThreadPool {
        SingleThreadPool() { setMaxThreadCount(1); }
    } pool;
    return pool;
}

FinancePage::FinancePage(ProviderScope &scope, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("page-finance"));
    const QDate today = m_scope.clock().now().toLocalTime().date();
    _start = QDate(today.year(), today.month(), 1);
    _end = today;
    _calendarMonth = _start;
    if (!m_hooks.exportFolder)
        m_hooks.exportFolder = defaultFinanceExportFolder;
    if (!m_hooks.openFile)
        m_hooks.openFile = openWithDefaultApplication;
    if (!m_hooks.buildReport)
        m_hooks.buildReport = sharedReport;

    m_debounce = m_scope.clock().createTimer(this);
    m_debounce->setSingleShot(true);
    connect(m_debounce, &ClockTimer::timeout, this, [this] {
        _searchText = m_pendingSearch;
        _page = 0;
        rebuild();
    });

    m_loading = createSpinnerPage(this);
    m_loading->setObjectName(QStringLiteral("finance-loading"));

    m_error = new QWidget(this);
    m_error->setObjectName(QStringLiteral("finance-error"));
    auto *errorLayout = new QVBoxLayout(m_error);
    errorLayout->addStretch(1);
    auto *icon = new QLabel(m_error);
    icon->setPixmap(financeIcon(FinanceIcon::error, Theme::scheme().error).pixmap(QSize(48, 48)));
    icon->setAlignment(Qt::AlignCenter);
    auto *message = textLabel(
        QStringLiteral("Finans verileri alınamadı. Bağlantı, şube ve görüntüleme yetkinizi kontrol edin."), m_error);
    message->setObjectName(QStringLiteral("finance-error-text"));
    message->setAlignment(Qt::AlignCenter);
    m_errorDetail = textLabel(QString(), m_error);
    m_errorDetail->setObjectName(QStringLiteral("finance-error-detail"));
    m_errorDetail->setAlignment(Qt::AlignCenter);
    Theme::setTextRole(m_errorDetail, TextRole::Muted);
    auto *retry = new QPushButton(QStringLiteral("Yeniden Dene"), m_error);
    retry->setObjectName(QStringLiteral("finance-retry"));
    retry->setAccessibleName(retry->text());
    connect(retry, &QPushButton::clicked, this, [this] { m_scope.financeSnapshotProvider().rebuild(); });
    errorLayout->addWidget(icon);
    errorLayout->addWidget(message);
    errorLayout->addWidget(m_errorDetail);
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("finance-scroll"));
    // Tab goes to the controls inside; the view follows the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_stack = new QStackedLayout(this);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_error);
    m_stack->addWidget(m_scroll);
    connect(&m_contentTimer, &LaterPass::timeout, this, [this] {
        if (m_content) {
            if (std::exchange(m_fillAfterContent, false))
                rebuild();
            return;
        }
        buildContent();
        // The report kept from the last visit fills it on the next pass.
        if (_report) {
            m_fillAfterContent = true;
            m_contentTimer.start();
        }
    });

    // The report of the last visit is shown at once; the snapshot read meanwhile replaces it.
    if (auto kept = m_scope.takePageResult<FinanceReport>(kKeptReport);
        kept && kept->snapshot().branchId == m_scope.selectedBranchIdProvider().value()) {
        _report = std::move(kept);
        m_showingKept = true;
        m_keptAtOpen = true;
    }
    auto &snapshot = m_scope.financeSnapshotProvider();
    snapshot.keepFor(this);
    connect(&snapshot, &StreamProviderBase::changed, this, [this, &snapshot] {
        if (snapshot.hasData())
            ++m_snapshotEvents;
        rebuild();
    });
    if (snapshot.hasData())
        ++m_snapshotEvents;
    // Nothing was written since: the stream took back the very snapshot the report was made of.
    if (_report && snapshot.value().get() == &_report->snapshot()) {
        m_reportEvent = m_snapshotEvents;
        m_showingKept = false;
    }
    // The plan view names each plan's service.
    connect(&m_scope.servicesProvider(), &StreamProviderBase::changed, this, [this] {
        if (_view == int(FinanceView::dues))
            rebuild();
    });
    rebuild();
}

FinancePage::~FinancePage()
{
    // Shown again at once on the next visit; it holds the snapshot it was made of.
    m_scope.keepPageResult(kKeptReport, std::move(_report), &m_scope.financeSnapshotProvider());
}

Chip *FinancePage::viewChip(FinanceView view) const
{
    for (Chip *chip : m_viewChips)
        if (chip->property("financeView").toInt() == int(view))
            return chip;
    return nullptr;
}

void FinancePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The filter card opens by the window's width, known once the page is placed.
    if (!m_content && m_stack->currentWidget() == m_scroll)
        rebuild();
    else if (m_stack->currentWidget() == m_loading)
        buildContentSoon();
}

void FinancePage::buildContentSoon()
{
    // Until the page is placed its window is itself, and the filter card opens by its width.
    if (m_content || m_contentTimer.isActive() || (!isVisible() && !parentWidget()))
        return;
    m_contentTimer.start();
}

void FinancePage::buildContent()
{
    // Made in the scroll area's viewport, where it stays: made apart, setWidget moved and
    // styled the whole tree again (13 ms of this turn's 34).
    m_content = new QWidget(m_scroll->viewport());
    m_content->setObjectName(QStringLiteral("finance-content"));
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(spacing::lg);

    auto *heading = new QVBoxLayout;
    heading->setSpacing(spacing::xs);
    auto *title = textLabel(QStringLiteral("Finans"), m_content);
    title->setObjectName(QStringLiteral("page-title"));
    Theme::setTextRole(title, TextRole::Headline);
    auto *subtitle = textLabel(QStringLiteral("Şube tahsilatları, açık alacaklar ve ödeme planları"), m_content);
    Theme::setTextRole(subtitle, TextRole::Muted);
    heading->addWidget(title);
    heading->addWidget(subtitle);
    layout->addLayout(heading);

    auto *buttons = new QWidget(m_content);
    auto *buttonRow = new FlowLayout(buttons, spacing::sm, spacing::sm);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    m_newPayment = new QPushButton(QStringLiteral("Yeni Ödeme Al"), buttons);
    m_newPayment->setObjectName(QStringLiteral("finance-new-payment"));
    m_newPayment->setAccessibleName(m_newPayment->text());
    m_newPayment->setIcon(toolIcon(ToolIcon::addCircle, Theme::scheme().onPrimary));
    Theme::setVariant(m_newPayment, ButtonVariant::Filled);
    connect(m_newPayment, &QPushButton::clicked, this, [this] { _newPayment(_report); });
    buttonRow->addWidget(m_newPayment);
    m_export = new BusyButton(buttons);
    m_export->setText(QStringLiteral("Excel / CSV"));
    m_export->setObjectName(QStringLiteral("finance-export"));
    m_export->setAccessibleName(m_export->text());
    m_export->setIdleIcon(financeIcon(FinanceIcon::download, Theme::scheme().primary));
    Theme::setVariant(m_export, ButtonVariant::Outlined);
    connect(m_export, &QPushButton::clicked, this, [this] {
        // One file at a time; the button keeps the focus (a disabled one would hand it on).
        if (_report && !m_export->isBusy())
            _exportCsv(_filtered, _report->studentNames());
    });
    buttonRow->addWidget(m_export);
    layout->addWidget(buttons);

    m_readOnlyNote = textLabel(QStringLiteral("Görüntüleme yetkiniz var. Tahsilat eklemek veya değiştirmek için "
                                              "düzenleme yetkisi gerekir."),
                               m_content);
    m_readOnlyNote->setObjectName(QStringLiteral("finance-read-only"));
    Theme::setTextRole(m_readOnlyNote, TextRole::Muted);
    layout->addWidget(m_readOnlyNote);

    auto *chips = new QWidget(m_content);
    auto *chipRow = new FlowLayout(chips, spacing::sm, spacing::sm);
    chipRow->setContentsMargins(0, 0, 0, 0);
    for (const ViewEntry &entry : kViews) {
        auto *chip = new Chip(QString::fromUtf8(entry.label), chips);
        chip->setObjectName(QStringLiteral("finance-view-%1").arg(int(entry.view)));
        chip->setProperty("financeView", int(entry.view));
        connect(chip, &Chip::clicked, this, [this, view = int(entry.view)] {
            _view = view;
            rebuild();
        });
        chipRow->addWidget(chip);
        m_viewChips << chip;
    }
    layout->addWidget(chips);

    FinanceFilterCallbacks filters;
    filters.onPeriodChip = [this](FinancePeriodChip chip) {
        const auto [start, end] = financePeriodFor(chip, m_builtAt, _report->snapshot().payments.rows());
        _setPeriod(start, end);
        rebuild();
    };
    filters.onStartPicked = [this](QDate day) {
        _setPeriod(day, std::max(day, _end));
        rebuild();
    };
    filters.onEndPicked = [this](QDate day) {
        _setPeriod(std::min(_start, day), day);
        rebuild();
    };
    filters.onSearchEdited = [this](const QString &text) { showSearchDebounced(text); };
    filters.onMethod = [this](const QString &method) {
        _methodFilter = method;
        _page = 0;
        rebuild();
    };
    filters.onReceiver = [this](const std::optional<QString> &receiver) {
        _receiverFilter = receiver;
        _page = 0;
        rebuild();
    };
    filters.onClear = [this] { clearFilters(); };
    const int windowWidth = window() ? window()->width() : width();
    m_filters =
        new FinanceFilterCard(windowWidth >= FinanceFilterCard::expandedMinWindowWidth, std::move(filters), m_content);
    layout->addWidget(m_filters);

    m_overview = new FinanceOverview(m_content);
    layout->addWidget(m_overview);

    // Each view has its place in the column; all but the overview are built when first chosen.
    auto holder = [layout] {
        auto *box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(box);
        return box;
    };
    m_receiptsHolder = holder();
    m_debtorsHolder = holder();
    m_duesHolder = holder();
    m_calendarHolder = holder();
    layout->addStretch(1);

    m_scroll->setWidget(m_content);
}

void FinancePage::buildReceipts()
{
    FinanceReceiptsCallbacks receipts;
    // Both of its pagers answer as every other finance list's one does.
    FinancePagination::Requests paging = FinancePagination::keeping(_page, _pageSize, [this] { rebuild(); });
    receipts.onPage = std::move(paging.onPage);
    receipts.onPageSize = std::move(paging.onPageSize);
    if (m_hooks.studentDetailPage)
        receipts.onOpenStudent = [this](const QString &studentId) { _openStudent(studentId); };
    if (m_scope.databaseProvider().can(QStringLiteral("student_edit"))) {
        receipts.onEdit = [this](const db::Payment &payment) { _editPayment(payment); };
        receipts.onDelete = [this](const db::Payment &payment) { _deletePayment(payment); };
    }
    receipts.onSort = [this](int column, bool ascending) {
        _sortColumn = column;
        _sortAscending = ascending;
        _page = 0;
        rebuild();
    };
    m_receipts = new FinanceReceipts(std::move(receipts), m_content);
    m_receiptsHolder->addWidget(m_receipts);
}

void FinancePage::buildDebtors()
{
    FinanceDebtorsCallbacks debtors;
    debtors.onState = [this](const FinanceDebtorState &state) {
        _debtorState = state;
        rebuild();
    };
    debtors.onOpenStudent = [this](const QString &studentId) { _openStudent(studentId); };
    if (m_scope.databaseProvider().can(QStringLiteral("student_edit")))
        debtors.onPay = [this](const QString &studentId) { _newPayment(_report, studentId); };
    debtors.onWhatsapp = [this](const QString &studentId) { showWhatsappWorkspace(this, studentId); };
    m_debtors = new FinanceDebtors(std::move(debtors), m_content);
    m_debtorsHolder->addWidget(m_debtors);
}

void FinancePage::buildCalendar()
{
    FinanceCalendarCallbacks calendar;
    calendar.onPreviousMonth = [this] {
        _calendarMonth = QDate(_calendarMonth.year(), _calendarMonth.month(), 1).addMonths(-1);
        rebuild();
    };
    calendar.onNextMonth = [this] {
        _calendarMonth = QDate(_calendarMonth.year(), _calendarMonth.month(), 1).addMonths(1);
        rebuild();
    };
    calendar.onDay = [this](const QDate &day) {
        if (_report)
            _showDay(day, _report->snapshot().payments.rows(), _report->snapshot().overviews, _report->studentNames());
    };
    m_calendar = new FinanceCalendar(std::move(calendar), m_content);
    m_calendarHolder->addWidget(m_calendar);
}

void FinancePage::rebuild()
{
    auto &provider = m_scope.financeSnapshotProvider();
    // The last visit's report stands while its branch's snapshot is read anew.
    const bool keptShown = m_showingKept && provider.isLoading() &&
                           _report->snapshot().branchId == m_scope.selectedBranchIdProvider().value();
    if (provider.isLoading() && !keptShown) {
        m_stack->setCurrentWidget(m_loading);
        buildContentSoon();
        return;
    }
    if (provider.hasError() || (!keptShown && !provider.value())) {
        showError({});
        return;
    }
    // One report per snapshot the store emits, never per typing, paging or sorting. Until
    // the first one of the branch is ready the page waits; later ones replace it when ready.
    if (!keptShown && m_reportEvent != m_snapshotEvents)
        requestReport();
    if (!_report && !m_reportFailure.isEmpty() && !m_buildingReport) {
        showError(m_reportFailure);
        return;
    }
    if (!_report || (!keptShown && _report->snapshot().branchId != provider.value()->branchId)) {
        m_stack->setCurrentWidget(m_loading);
        buildContentSoon();
        return;
    }
    const FinanceReport &report = *_report;
    if (_branchSeenLast != report.snapshot().branchId) {
        _branchSeenLast = report.snapshot().branchId;
        _receiverFilter.reset();
        _page = 0;
        _debtorState.student.reset();
        _debtorState.page = 0;
    }
    if (_receiverFilter && !report.receivers().contains(*_receiverFilter))
        _receiverFilter.reset();

    const FinanceDateRange period(QDateTime(_start, QTime(0, 0)), QDateTime(_end, QTime(0, 0)));
    const bool filteredView = isFilteredView(_view);
    const std::optional<QString> method =
        _methodFilter == QLatin1String("all") ? std::nullopt : std::optional<QString>(_methodFilter);
    // Positions into the snapshot in the list's order, made from the report's orders:
    // no payment is copied and nothing is sorted here.
    FinancePayments filtered;
    if (filteredView)
        filtered = report.selectPayments(method, _searchText, period, _receiverFilter,
                                         FinancePaymentOrder{financeSortKey(_sortColumn), _sortAscending});
    _page = Pager::clampedPage(int(filtered.size()), _page, _pageSize);
    FinancePayments previous;
    if (_view == int(FinanceView::overview))
        previous = report.selectPayments(method, _searchText, period.previous(), _receiverFilter);
    _filtered = filtered;
    m_builtAt = m_scope.clock().now().toLocalTime();

    if (!m_content) {
        // Until the page is placed its window is itself: wait for the show to size the filter card.
        if (!isVisible() && !parentWidget()) {
            m_stack->setCurrentWidget(m_scroll);
            return;
        }
        // A kept report is there at once: the content is built in a pass of its own and
        // filled in the next, as on a first visit.
        if (m_keptAtOpen) {
            m_stack->setCurrentWidget(m_loading);
            buildContentSoon();
            return;
        }
        buildContent();
    }
    const bool canEdit = m_scope.databaseProvider().can(QStringLiteral("student_edit"));
    m_readOnlyNote->setVisible(!canEdit);
    m_newPayment->setEnabled(canEdit && !report.studentsWithPlans().isEmpty());
    m_export->setVisible(filteredView);
    m_export->setEnabled(!filtered.empty());
    for (Chip *chip : m_viewChips)
        chip->setSelected(chip->property("financeView").toInt() == _view);

    m_filters->setVisible(filteredView);
    if (filteredView) {
        FinanceFilterValues values;
        values.start = _start;
        values.end = _end;
        values.method = _methodFilter;
        values.receiver = _receiverFilter;
        values.searchText = _searchText;
        values.receivers = report.receivers();
        m_filters->setValues(values);
    }

    m_overview->setVisible(_view == int(FinanceView::overview));
    if (_view == int(FinanceView::overview))
        m_overview->setData(report, filtered, previous, period, m_builtAt.date());
    if (!m_figuresNoted) {
        m_figuresNoted = true;
        noteLagMark("finance-figures");
    }
    if (_view == int(FinanceView::receipts) && !m_receipts)
        buildReceipts();
    if (m_receipts)
        m_receipts->setVisible(_view == int(FinanceView::receipts));
    if (_view == int(FinanceView::receipts))
        m_receipts->setData(_filtered, _report, _page, _pageSize, _sortColumn, _sortAscending);

    if (_view == int(FinanceView::debtors) && !m_debtors)
        buildDebtors();
    if (m_debtors)
        m_debtors->setVisible(_view == int(FinanceView::debtors));
    if (_view == int(FinanceView::debtors))
        m_debtors->setData(_report, _debtorState);

    // The plan view starts over each time it is chosen: all plans, no search, page 0.
    if (_view == int(FinanceView::dues)) {
        FinanceDuePanelCallbacks dues;
        dues.onOpenStudent = [this](const QString &studentId) { _openStudent(studentId); };
        if (canEdit)
            dues.onPay = [this](const QString &studentId, const QString &enrollmentId) {
                _newPayment(_report, studentId, enrollmentId);
            };
        if (!m_dues) {
            m_dues = new FinanceDuePanel(dues, m_content);
            m_duesHolder->addWidget(m_dues);
        }
        // The edit right may have changed since the view was built.
        m_dues->setCallbacks(std::move(dues));
        QHash<QString, QString> serviceNames;
        if (const auto &services = m_scope.servicesProvider().value())
            for (const db::Service &service : *services)
                serviceNames.insert(service.id, service.name);
        m_dues->setData(_report, std::move(serviceNames), m_builtAt.date());
    } else if (m_dues) {
        m_dues->hide();
        m_dues->deleteLater();
        m_dues = nullptr;
    }
    if (_view == int(FinanceView::calendar) && !m_calendar)
        buildCalendar();
    if (m_calendar)
        m_calendar->setVisible(_view == int(FinanceView::calendar));
    if (_view == int(FinanceView::calendar))
        m_calendar->setData(_calendarMonth, report.snapshot().payments.rows());

    // A new view is shown from its top.
    if (m_shownView != _view) {
        m_shownView = _view;
        m_scroll->verticalScrollBar()->setValue(0);
    }
    m_stack->setCurrentWidget(m_scroll);
}

void FinancePage::requestReport()
{
    if (m_buildingReport)
        return;
    m_buildingReport = true;
    _buildReport(m_snapshotEvents, m_scope.financeSnapshotProvider().value());
}

QCoro::Task<> FinancePage::_buildReport(quint64 event, std::shared_ptr<const FinanceSnapshot> snapshot)
{
    QPointer<FinancePage> self(this);
    // A failure comes back as its sentence: a build that throws must still end here, or the
    // page would wait for it for good.
    struct Built {
        std::shared_ptr<const FinanceReport> report;
        QString failure;
    };
    Built built = co_await QtConcurrent::run(
        &financeReportPool(),
        [build = m_hooks.buildReport, snapshot = std::move(snapshot), previous = _report]() mutable -> Built {
            try {
                return {build(std::move(snapshot), previous.get()), {}};
            } catch (...) {
                return {nullptr, errorSentence(std::current_exception())};
            }
        });
    // A report dropped here is freed by its own deleter on a pool thread.
    if (!self)
        co_return;
    m_buildingReport = false;
    if (event == m_snapshotEvents) {
        // A failed build shows the error block until the next snapshot's report replaces it.
        _report = std::move(built.report);
        m_reportFailure = std::move(built.failure);
        m_reportEvent = event;
        m_showingKept = false;
    }
    rebuild();
}

void FinancePage::showError(const QString &detail)
{
    m_errorDetail->setText(detail);
    m_errorDetail->setAccessibleName(detail);
    m_errorDetail->setVisible(!detail.isEmpty());
    m_stack->setCurrentWidget(m_error);
}

void FinancePage::showSearchDebounced(const QString &text)
{
    m_debounce->stop();
    m_pendingSearch = text;
    m_debounce->start(searchDebounceMs);
}

void FinancePage::clearFilters()
{
    m_debounce->stop();
    m_filters->clearSearchField();
    _searchText.clear();
    _methodFilter = QStringLiteral("all");
    _receiverFilter.reset();
    _page = 0;
    rebuild();
}

void FinancePage::_setPeriod(const QDate &start, const QDate &end)
{
    _start = start;
    _end = end;
    _page = 0;
}

SnackBarHost *FinancePage::snackBar()
{
    if (SnackBarHost *host = SnackBarHost::of(this))
        return host;
    m_ownSnackBar = new SnackBarHost(this, &m_scope.clock());
    return m_ownSnackBar;
}

QCoro::Task<> FinancePage::_exportCsv(FinancePayments payments, QHash<QString, QString> studentNames)
{
    ScreenGuard guard(this);
    QPointer<FinancePage> self(this);
    m_export->setBusy(true);
    QString path;
    bool written = false;
    try {
        const QString folder = m_hooks.exportFolder();
        if (folder.isEmpty())
            throw std::runtime_error("no folder to save into");
        path = QFileInfo(QDir(folder).filePath(financeCsvFileName(m_scope.clock().now()))).absoluteFilePath();
        co_await writeFinancePaymentsCsv(path, std::move(payments), std::move(studentNames));
        written = true;
    } catch (...) {
    }
    if (self)
        m_export->setBusy(false);
    if (!guard)
        co_return;
    if (!written) {
        snackBar()->show(kSaveFailedMessage, exportFailureMessageMs);
        co_return;
    }
    // The message stays until its action is used, it is closed or another replaces it, and
    // goes when the page leaves the screen; meanwhile the page's end scrolls clear of it.
    snackBar();
    keepEndClearOf(SnackBarHost::showFor(this, kSavedMessage + QDir::toNativeSeparators(path),
                                         SnackBarHost::untilDismissed, QStringLiteral("Aç"),
                                         [open = m_hooks.openFile, path] { open(path); }));
}

void FinancePage::keepEndClearOf(SnackBarHost *host)
{
    if (!host || host == m_coveringBar)
        return;
    if (m_coveringBar)
        m_coveringBar->removeEventFilter(this);
    m_coveringBar = host;
    host->installEventFilter(this);
    fitEndRoom();
}

void FinancePage::fitEndRoom()
{
    if (!m_content)
        return;
    // A message that stays would otherwise lie over the page's last lines for good.
    const bool lasting = m_coveringBar && m_coveringBar->isVisible() && m_coveringBar->showsLastingMessage();
    m_content->setContentsMargins(0, 0, 0, lasting ? m_coveringBar->height() + spacing::lg : 0);
}

bool FinancePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_coveringBar &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize))
        fitEndRoom();
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> FinancePage::_openStudent(QString studentId)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator || !m_hooks.studentDetailPage)
        co_return;
    co_await navigator->pushPage(m_hooks.studentDetailPage(studentId));
}

PaymentDialogContext FinancePage::paymentContext()
{
    PaymentDialogContext context;
    context.database = &m_scope.databaseProvider();
    context.navigator = Navigator::of(this);
    context.showMessage = [page = QPointer<FinancePage>(this)](const QString &text) {
        if (page)
            page->snackBar()->show(text);
    };
    return context;
}

void FinancePage::_newPayment(std::shared_ptr<const FinanceReport> report, std::optional<QString> student,
                              std::optional<QString> enrollment)
{
    if (!report || !m_scope.databaseProvider().can(QStringLiteral("student_edit")))
        return;
    auto input = GlobalPaymentDialog::inputFor(report, std::move(student), std::move(enrollment));
    if (!input)
        return;
    const auto &services = m_scope.servicesProvider().value();
    if (services)
        input->services = *services;
    input->now = m_scope.clock().now().toLocalTime();
    GlobalPaymentDialog::open(paymentContext(), std::move(*input));
}

QCoro::Task<> FinancePage::_editPayment(db::Payment payment)
{
    QPointer<FinanceReceipts> receipts(m_receipts);
    const QString id = payment.id;
    co_await PaymentEditDialog::open(paymentContext(), std::move(payment));
    // The row's button the dialog gives the focus back to goes when the list changes form
    // meanwhile (a table on a wide window, cards on a narrow one): the payment's row takes it.
    if (receipts)
        receipts->returnFocusToRow(id, QStringLiteral("finance-payment-edit"));
}

QCoro::Task<> FinancePage::_showDay(QDate day, std::vector<db::Payment> payments, std::vector<StudentOverview> students,
                                    QHash<QString, QString> studentNames)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    FinanceDayInput input{day, std::move(payments), std::move(students), std::move(studentNames)};
    co_await showFinanceDay(*navigator, std::move(input), [page = QPointer<FinancePage>(this)](const QString &id) {
        if (page)
            page->_openStudent(id);
    });
}

QCoro::Task<> FinancePage::_deletePayment(db::Payment payment)
{
    co_await confirmAndDeletePayment(paymentContext(), payment.id);
}

} // namespace kav
