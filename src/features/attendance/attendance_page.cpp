/*
 * Shows the attendance of one course for one day and records, changes or cancels marks. Five
 * providers feed recompute(), which hands a snapshot of their values and the filters to a worker;
 * showRows() takes the result back on the UI thread and gives it to the card list, which calls
 * bindCard() for the rows in view. The date either follows today through two timers or stays on a
 * day the user picked. _mark() tracks running writes by plan and day in two key sets, which
 * bindCard() reads, so a change of either set is followed by rebindVisible().
 */
#include "features/attendance/attendance_page.h"

#include "core/database/app_database.h"
#include "core/formatters/display_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/work_pool.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/attendance/attendance_card_list.h"
#include "features/attendance/attendance_providers.h"
#include "features/attendance/attendance_student_card.h"
#include "features/attendance/attendance_widgets.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace kav {

namespace {

// Work started by a click: nobody awaits it, so its failure ends here.
QCoro::Task<> detached(QCoro::Task<> task)
{
    // The task is a by-value parameter, so this coroutine's frame owns it until it ends, long
    // after the click handler has returned.
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Each label is paired with the value the combo box stores as item data. The page finds entries by
// that value, so the order here matters only to the user.
const QList<QPair<QString, QString>> &statusItems()
{
    // Built once, at the first call.
    static const QList<QPair<QString, QString>> items = {
        {QStringLiteral("Eğitimi devam eden"), attendanceStatus::educationContinuing},
        {QStringLiteral("Eğitimi tamamlanan"), attendanceStatus::educationCompleted},
        {QStringLiteral("Ödemesi tamamlanan"), attendanceStatus::paymentCompleted},
        {QStringLiteral("Ödemesi tamamlanmayan"), attendanceStatus::paymentIncomplete},
        {QStringLiteral("Tümü"), attendanceStatus::all},
    };
    return items;
}

// The filter controls: 220 px each on a card of at least 560 px, full width below.
class FilterCard : public QWidget {
public:
    explicit FilterCard(QWidget *parent)
        : QWidget(parent)
    {
        Theme::setCard(this);
        m_flow = new FlowLayout(this, spacing::md, spacing::md);
        m_flow->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    }
    FlowLayout *flow() const { return m_flow; }
    bool hasHeightForWidth() const override { return true; }
    // A layout asks for the height before it resizes the card. The controls must have the widths
    // they will get at that width, since these decide where the flow wraps; hence the const_cast
    // to fit them first.
    int heightForWidth(int width) const override
    {
        const_cast<FilterCard *>(this)->fitControls(width);
        return m_flow->totalHeightForWidth(width);
    }
    void fitControls(int width)
    {
        // A card 600 px wide gives each control 220 px. One 500 px wide gives each 500 less both
        // side margins, so one control fills a line; the clamp at 0 covers a card narrower than
        // its margins.
        const int inner = width - 2 * spacing::lg;
        const int controlWidth =
            width >= AttendancePage::wideFilterMinWidth ? AttendancePage::filterControlWidth : std::max(0, inner);
        for (int i = 0; i < m_flow->count(); ++i) {
            // Only boxes with the property are sized, while the date button and the chips keep
            // their own width. A control that already fits is left alone, as setting a fixed width
            // invalidates the layout again.
            QWidget *w = m_flow->itemAt(i)->widget();
            if (w && w->property("filterControl").toBool() && w->width() != controlWidth)
                w->setFixedWidth(controlWidth);
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        fitControls(width());
    }

private:
    FlowLayout *m_flow;
};

// A labelled control of the filter card.
QWidget *labelled(const QString &label, QWidget *control, QWidget *parent)
{
    auto *box = new QWidget(parent);
    // Marks the box for FilterCard::fitControls(), which looks only at the direct items of the
    // flow.
    box->setProperty("filterControl", true);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *caption = new QLabel(label, box);
    Theme::setTextRole(caption, TextRole::Caption);
    caption->setBuddy(control);
    control->setParent(box);
    // The caption is a separate widget, so the control carries the same text as its own accessible
    // name.
    control->setAccessibleName(label);
    control->setMinimumHeight(density::inputHeight);
    layout->addWidget(caption);
    layout->addWidget(control);
    return box;
}

QLabel *blockLabel(const QString &text, QWidget *parent, TextRole role = TextRole::Body)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    Theme::setTextRole(label, role);
    return label;
}

// The rows a page showed when it was left, with what they were computed for.
struct KeptRows {
    AttendanceScope scope;
    QString status;
    QString search;
    QString grade;
    AttendanceRowsResult result;
};

// The scope's key for the rows a page leaves behind.
const QString kKeptRows = QStringLiteral("attendance-rows");

} // namespace

// Builds the three views of the stack (loading, error, list), then subscribes to the providers,
// starts the date timers, shows kept rows if they fit and asks for a first computation. The order
// matters: showRows() and recompute() use the list, the stack, the filters and _date, so these
// come first.
AttendancePage::AttendancePage(ProviderScope &scope, Options options, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_providers(AttendanceProviders::of(scope))
    , m_options(std::move(options))
    , m_clock(m_providers.attendanceNowProvider())
    // Only the course's own marks and payments: the rows sum nothing of other plans, and a
    // large centre's branch holds hundreds of thousands of marks.
    , m_marks(scope.courseAttendanceProvider(m_options.scope.serviceId))
    , m_payments(scope.coursePaymentsProvider(m_options.scope.serviceId))
{
    setObjectName(QStringLiteral("attendance-page"));
    // Set before the status combo box is built, which selects its entry from it.
    _status = m_options.archived ? attendanceStatus::all : attendanceStatus::educationContinuing;
    m_stack = new QStackedLayout(this);

    m_loading = attendanceProgressIndicator(QStringLiteral("attendance-page-loading"), this);

    m_error = new QWidget(this);
    m_error->setObjectName(QStringLiteral("attendance-page-error"));
    {
        auto *layout = new QVBoxLayout(m_error);
        layout->addStretch(1);
        auto *text = blockLabel(QStringLiteral("Yoklama bilgileri okunamadı. Kayıtlar değiştirilmedi."), m_error);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *retry = new QPushButton(QStringLiteral("Yeniden Dene"), m_error);
        retry->setObjectName(QStringLiteral("attendance-page-retry"));
        retry->setAccessibleName(retry->text());
        Theme::setVariant(retry, ButtonVariant::Text);
        auto *back = new QPushButton(QStringLiteral("Eğitimlere Dön"), m_error);
        back->setObjectName(QStringLiteral("attendance-page-error-back"));
        back->setAccessibleName(back->text());
        Theme::setVariant(back, ButtonVariant::Text);
        buttons->addWidget(retry);
        buttons->addWidget(back);
        buttons->addStretch(1);
        layout->addLayout(buttons);
        layout->addStretch(1);
        // One failed provider is enough for recompute() to show this view, and which one failed
        // isn't tracked, so all five are rebuilt.
        connect(retry, &QPushButton::clicked, this, [this] {
            m_scope.studentOverviewsProvider().rebuild();
            m_scope.allEnrollmentsProvider().rebuild();
            m_marks.rebuild();
            m_payments.rebuild();
            m_providers.attendanceServicesProvider().rebuild();
        });
        connect(back, &QPushButton::clicked, this, [this] {
            if (m_options.onBack)
                m_options.onBack();
        });
    }

    // The header block: the list's first item.
    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("attendance-header"));
    auto *header = new QVBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(spacing::sm);
    auto *back = new QPushButton(QStringLiteral("Eğitimlere Dön"), m_header);
    back->setObjectName(QStringLiteral("attendance-back"));
    back->setAccessibleName(back->text());
    back->setIcon(attendanceIcon(AttendanceIcon::arrowBack, Theme::scheme().primary));
    back->setCursor(Qt::PointingHandCursor);
    Theme::setVariant(back, ButtonVariant::Text);
    connect(back, &QPushButton::clicked, this, [this] {
        if (m_options.onBack)
            m_options.onBack();
    });
    header->addWidget(back, 0, Qt::AlignLeft);
    m_title = blockLabel(m_options.title, m_header, TextRole::Headline);
    m_title->setObjectName(QStringLiteral("page-title"));
    header->addWidget(m_title);
    header->addWidget(
        blockLabel(QStringLiteral("Öğrenci devam takibi ve ders saati yönetimi"), m_header, TextRole::Muted));
    m_archivedNote =
        blockLabel(QStringLiteral("Bu eğitim arşivde. Geçmiş yoklamalar görüntülenir; yeni işlem yapılmaz."), m_header,
                   TextRole::Muted);
    m_archivedNote->setObjectName(QStringLiteral("attendance-archived-note"));
    header->addWidget(m_archivedNote);

    auto *filters = new FilterCard(m_header);
    m_filters = filters;
    m_filters->setObjectName(QStringLiteral("attendance-filters"));
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("attendance-search"));
    enableClearButton(m_search);
    addSearchIcon(m_search, attendanceIcon(AttendanceIcon::search, Theme::scheme().onSurfaceVariant));
    connect(m_search, &QLineEdit::textChanged, this, [this] { recompute(); });
    filters->flow()->addWidget(labelled(QStringLiteral("Öğrenci ara"), m_search, m_filters));
    // A fixed place in the flow for the grade control. rebuildGradeBox() replaces what is inside,
    // so the order of the filters stays the same.
    m_gradeBox = new QWidget(m_filters);
    m_gradeBox->setProperty("filterControl", true);
    auto *gradeLayout = new QVBoxLayout(m_gradeBox);
    gradeLayout->setContentsMargins(0, 0, 0, 0);
    filters->flow()->addWidget(m_gradeBox);
    m_statusCombo = new QComboBox;
    m_statusCombo->setObjectName(QStringLiteral("attendance-status"));
    for (const auto &item : statusItems())
        m_statusCombo->addItem(item.first, item.second);
    m_statusCombo->setCurrentIndex(m_statusCombo->findData(_status));
    // The activated signal comes only from a choice of the user. Setting the index in code, as
    // setArchived() does, doesn't pass here, so such code sets _status and recomputes itself.
    connect(m_statusCombo, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_statusCombo->itemData(index);
        _status = value.isValid() ? value.toString() : attendanceStatus::all;
        recompute();
    });
    m_statusBox = labelled(QStringLiteral("Durum"), m_statusCombo, m_filters);
    filters->flow()->addWidget(m_statusBox);

    m_dateButton = new QPushButton(m_filters);
    m_dateButton->setObjectName(QStringLiteral("attendance-date-picker"));
    m_dateButton->setMinimumHeight(density::inputHeight);
    m_dateButton->setCursor(Qt::PointingHandCursor);
    Theme::setVariant(m_dateButton, ButtonVariant::Outlined);
    connect(m_dateButton, &QPushButton::clicked, this, [this] { detached(_chooseDate()); });
    filters->flow()->addWidget(m_dateButton);
    m_todayChip = new PillLabel(QStringLiteral("Bugün"), Theme::scheme().onSecondaryContainer,
                                Theme::scheme().secondaryContainer, m_filters);
    m_todayChip->setObjectName(QStringLiteral("attendance-follow-today"));
    m_todayChip->setIcon(attendanceIcon(AttendanceIcon::update, Theme::scheme().onSecondaryContainer));
    m_todayChip->setToolTip(QStringLiteral("Yeni günün yoklama listesi otomatik açılır."));
    m_todayChip->setMinimumHeight(density::inputHeight);
    filters->flow()->addWidget(m_todayChip);
    m_returnButton = new QPushButton(QStringLiteral("Bugüne Dön"), m_filters);
    m_returnButton->setObjectName(QStringLiteral("attendance-return-today"));
    m_returnButton->setAccessibleName(m_returnButton->text());
    m_returnButton->setIcon(attendanceIcon(AttendanceIcon::today, Theme::scheme().primary));
    m_returnButton->setMinimumHeight(density::inputHeight);
    m_returnButton->setCursor(Qt::PointingHandCursor);
    Theme::setVariant(m_returnButton, ButtonVariant::Text);
    connect(m_returnButton, &QPushButton::clicked, this, &AttendancePage::_returnToToday);
    filters->flow()->addWidget(m_returnButton);
    header->addWidget(m_filters);

    // The note is part of the header and not a view of the stack, so the filters that led to an
    // empty list stay in reach.
    m_empty = new QWidget(m_header);
    m_empty->setObjectName(QStringLiteral("attendance-empty"));
    Theme::setCard(m_empty);
    {
        auto *layout = new QVBoxLayout(m_empty);
        layout->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        layout->addWidget(blockLabel(QStringLiteral("Seçime uygun eğitim kaydı bulunmuyor."), m_empty));
    }
    header->addWidget(m_empty);

    m_list = new AttendanceCardList(m_header, this);
    m_list->setObjectName(QStringLiteral("attendance-list"));
    // The binder and the card signal are connected before showRows() gives the list its first
    // count, so the first cards are filled and wired like later ones.
    m_list->setBinder([this](AttendanceStudentCard *card, int index) { bindCard(card, index); });
    connect(m_list, &AttendanceCardList::cardCreated, this, &AttendancePage::connectCard);

    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_error);
    m_stack->addWidget(m_list);

    m_marks.keepFor(this);
    m_payments.keepFor(this);
    // These are the same five providers that recompute() checks. One missing here would leave the
    // page waiting in the loading view when that provider is the last to arrive.
    for (StreamProviderBase *provider : std::initializer_list<StreamProviderBase *>{
             &m_scope.studentOverviewsProvider(), &m_scope.allEnrollmentsProvider(), &m_marks, &m_payments,
             &m_providers.attendanceServicesProvider()})
        connect(provider, &StreamProviderBase::changed, this, &AttendancePage::scheduleRecompute);

    // Date following.
    m_midnightTimer = m_clock.createTimer(this);
    // Fires once; _refreshToday() aims it at the next midnight each time it runs.
    m_midnightTimer->setSingleShot(true);
    connect(m_midnightTimer, &ClockTimer::timeout, this, &AttendancePage::_refreshToday);
    // Repeats while today is followed. It notices a changed system clock or time zone, which the
    // midnight timer, aimed by the earlier time, would miss.
    m_minuteTimer = m_clock.createTimer(this);
    connect(m_minuteTimer, &ClockTimer::timeout, this, &AttendancePage::_refreshToday);
    // Set before following starts, so _refreshToday() finds no change of day and doesn't recompute
    // before the header is filled.
    _date = _now().date();
    // An inactive application counts as active here: its window may still be in sight without the
    // focus, and its date should move on.
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    m_applicationActive = state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AttendancePage::didChangeAppLifecycleState);
    _startFollowingToday();

    updateHeader();
    // The rows of the last visit to the course are shown at once, while the course's marks
    // are read anew; the rows computed from them replace these.
    const auto kept = m_scope.takePageResult<KeptRows>(kKeptRows);
    // The search field was built just now and is empty, so rows kept under a search text don't
    // match. The date isn't compared: the kept result carries its own, and bindCard() holds the
    // cards busy while that differs from _date.
    if (kept && kept->scope == m_options.scope && kept->status == _status && kept->search == m_search->text() &&
        kept->grade == m_grade) {
        // Tells recompute() to leave these rows on screen while the providers load, where it would
        // otherwise switch to the loading view.
        m_showingKept = true;
        showRows(kept->result);
    }
    recompute();
}

AttendancePage::~AttendancePage()
{
    // Cuts the application's state signal first, so that no change of state restarts the timers
    // while the page is being taken down.
    disconnect(qApp, nullptr, this, nullptr);
    _cancelDateTimers();
    // The date is valid only once showRows() has run; a page left while still loading keeps
    // nothing. The rows are moved out, as nothing needs them after this.
    if (m_rowsDate.isValid())
        m_scope.keepPageResult(
            kKeptRows, std::make_shared<const KeptRows>(KeptRows{
                           m_options.scope, _status, m_search->text(), m_grade,
                           AttendanceRowsResult{m_rowsDate, m_gradeOptions, m_effectiveGrade, std::move(m_rows)}}));
}

// ---- date following ----

QDateTime AttendancePage::_now() const
{
    // Every day of the page is a local calendar day, so the conversion comes before date() is
    // taken.
    return m_clock.now().toLocalTime();
}

// The one way to start the timers: it stops them first, so it can be called again at will. With
// the application in the background or a fixed day picked it only stops them.
void AttendancePage::_startFollowingToday()
{
    _cancelDateTimers();
    if (!m_applicationActive || !m_followingToday)
        return;
    // Runs at once and not at the first tick, to catch a midnight that passed while the timers
    // were off.
    _refreshToday();
    m_minuteTimer->start(minuteMs);
}

void AttendancePage::_refreshToday()
{
    // Both timers and _startFollowingToday() lead here, so the conditions are tested again.
    if (!m_applicationActive || !m_followingToday)
        return;
    const QDateTime now = _now();
    const QDate today = now.date();
    // Most ticks find the same day and only aim the midnight timer anew; rows are computed when
    // the day changes.
    if (_date != today) {
        _date = today;
        updateDateControls();
        recompute();
    }
    m_midnightTimer->stop();
    const QDateTime midnight(today.addDays(1), QTime(0, 0), Qt::LocalTime);
    // At 21:00 on an ordinary day this waits 3 hours, 10,800,000 ms. The lower bound matters if
    // the timer fires a moment early: with a few ms left to midnight it would otherwise fire again
    // and again until the day turns.
    m_midnightTimer->start(std::max(minimumMidnightDelayMs, now.msecsTo(midnight)));
}

void AttendancePage::_cancelDateTimers()
{
    if (m_midnightTimer)
        m_midnightTimer->stop();
    if (m_minuteTimer)
        m_minuteTimer->stop();
}

bool AttendancePage::dateTimersActive() const
{
    return m_midnightTimer->isActive() || m_minuteTimer->isActive();
}

void AttendancePage::_returnToToday()
{
    // The date is set before following resumes, so _refreshToday() sees no change and the rows are
    // asked for once, not twice.
    _date = _now().date();
    m_followingToday = true;
    updateDateControls();
    recompute();
    _startFollowingToday();
}

QCoro::Task<> AttendancePage::_chooseDate()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // The dialog runs while this coroutine is suspended, and the page can be left meanwhile. The
    // guard is tested after the await, before any member is touched.
    ScreenGuard guard(this);
    DatePickerOptions options;
    options.initial = _date;
    options.first = QDate(2020, 1, 1);
    options.last = QDate(2100, 1, 1);
    options.helpText = QStringLiteral("Yoklama tarihi seçin");
    options.cancelText = QStringLiteral("Vazgeç");
    options.confirmText = QStringLiteral("Seç");
    const std::optional<QDate> chosen = co_await pickDate(*navigator, options);
    // An empty choice means the dialog was cancelled; date and following stay as they were.
    if (!guard || !chosen)
        co_return;
    _date = *chosen;
    // Picking today's own date resumes following. Any other day ends it, and the call of
    // _startFollowingToday() below then just stops the timers.
    m_followingToday = *chosen == _now().date();
    updateDateControls();
    recompute();
    _startFollowingToday();
}

void AttendancePage::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        // Set before following starts, as _startFollowingToday() returns early without it. A day
        // picked by hand stays, since m_followingToday is tested there too.
        m_applicationActive = true;
        _startFollowingToday();
        break;
    case Qt::ApplicationInactive:
        // Only focus left; a minimised window is in the background.
        if (window() && window()->isMinimized()) {
            // The flag goes down together with the timers, so that a later _returnToToday()
            // doesn't start them in the background.
            m_applicationActive = false;
            _cancelDateTimers();
        }
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        m_applicationActive = false;
        _cancelDateTimers();
        break;
    }
}

QString AttendancePage::dayLabel() const
{
    // By the system clock, whatever clock the page follows.
    return _date == Clock::system().now().toLocalTime().date() ? QStringLiteral("Bugün") : dateText(_date);
}

// ---- building ----

void AttendancePage::setArchived(bool archived)
{
    if (archived == m_options.archived)
        return;
    m_options.archived = archived;
    // Entering the archive widens the status filter to all plans. Leaving it keeps the filter as
    // it stands, so the user's view doesn't change twice.
    if (archived) {
        _status = attendanceStatus::all;
        m_statusCombo->setCurrentIndex(m_statusCombo->findData(_status));
    }
    updateHeader();
    // The cards shown take the archived look at once, not when the new rows are ready.
    m_list->rebindVisible();
    recompute();
}

void AttendancePage::setTitle(const QString &title)
{
    if (title == m_options.title)
        return;
    m_options.title = title;
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

void AttendancePage::updateHeader()
{
    m_archivedNote->setVisible(m_options.archived);
    updateDateControls();
}

void AttendancePage::updateDateControls()
{
    m_dateButton->setText(dateText(_date));
    m_dateButton->setAccessibleName(QStringLiteral("Yoklama tarihi: ") + dateText(_date));
    m_dateButton->setIcon(m_followingToday ? attendanceIcon(AttendanceIcon::today, Theme::scheme().primary)
                                           : toolIcon(ToolIcon::calendar, Theme::scheme().primary));
    // Chip and button exclude each other: one tells that today is followed, the other leads back
    // to it.
    m_todayChip->setVisible(m_followingToday);
    m_returnButton->setVisible(!m_followingToday);
}

void AttendancePage::scheduleRecompute()
{
    // Providers often change together, as when one write touches plans and marks. The first change
    // queues a recomputation for the next turn of the event loop and the others join it, so five
    // changes in one turn give one call.
    if (m_recomputeQueued)
        return;
    m_recomputeQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the call, so a change that arrives during it queues a new one.
        m_recomputeQueued = false;
        recompute();
    });
}

void AttendancePage::recompute()
{
    // Newer inputs start at once and the rows of the older computation are dropped: a
    // write's marks come a moment after its plans and students, and waiting for the
    // computation of those would show the write a computation later. At most two run;
    // what is asked while they do is computed once the newer ends.
    if (m_computing >= 2) {
        m_computeAgain = true;
        return;
    }
    auto &overviews = m_scope.studentOverviewsProvider();
    auto &enrollments = m_scope.allEnrollmentsProvider();
    auto &services = m_providers.attendanceServicesProvider();
    const std::initializer_list<const StreamProviderBase *> all = {&overviews, &enrollments, &m_marks, &m_payments,
                                                                   &services};
    // Errors are tested before loading: with one provider failed and another still loading, the
    // user sees the error and its retry button at once.
    if (std::any_of(all.begin(), all.end(), [](const StreamProviderBase *p) { return p->hasError(); })) {
        m_stack->setCurrentWidget(m_error);
        focusFirstIfHeld();
        return;
    }
    // Nothing is computed from part of the data. The provider that is still loading brings the
    // page back here through its changed signal.
    if (std::any_of(all.begin(), all.end(), [](const StreamProviderBase *p) { return p->isLoading(); })) {
        if (!m_showingKept)
            m_stack->setCurrentWidget(m_loading);
        return;
    }

    // The input is gathered here on the UI thread and moved into the worker's lambda, which uses
    // nothing of the page itself.
    AttendanceRowsInput input;
    input.attendance = m_marks.value();
    input.date = _date;
    input.enrollments = enrollments.value();
    input.payments = m_payments.value();
    input.services = services.value();
    input.overviews = overviews.value();
    for (const db::Service &service : input.services)
        input.knownServiceIds.insert(service.id);
    // A scope without a service id stands for the plans without a known service. Then hasService
    // is false, unassigned is true and serviceId is an empty string that names no service.
    input.hasService = bool(m_options.scope.serviceId);
    input.serviceId = m_options.scope.serviceId.value_or(QString());
    input.unassigned = !m_options.scope.serviceId;
    input.status = _status;
    input.search = m_search->text();

    // A branch's hundreds of thousands of marks take a while to sum: off the UI thread,
    // which shows the rows it has (or the loading view) until the new ones are ready.
    ++m_computing;
    // Only the newest computation may show its rows. With runs 1 and 2 under way, run 1 ends with
    // serial 1 against 2 and is dropped. A third request meanwhile only sets m_computeAgain; run 2
    // then starts run 3 and shows nothing itself.
    const int serial = ++m_computeSerial;
    // Without rows there is only the loading view to show. With rows of another day, say Monday's
    // while the page has moved to Tuesday, the cards are rebound so that bindCard() makes them
    // busy until Tuesday's rows arrive.
    if (!m_rowsDate.isValid())
        m_stack->setCurrentWidget(m_loading);
    else if (m_rowsDate != _date)
        m_list->rebindVisible();
    // The page is the parent, so when it goes the watcher goes too and the handler below never
    // runs on a dead page. The worker finishes on its own data.
    auto *watcher = new QFutureWatcher<AttendanceRowsResult>(this);
    // Connected before setFuture(), so a computation that ends at once is still heard.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial] {
        // The watcher is still sending its signal here, so it can't be deleted directly.
        watcher->deleteLater();
        // Counted down before any return. A dropped run that kept its place would leave the limit
        // of two reached for good, and no later request would start.
        --m_computing;
        if (serial != m_computeSerial)
            return;
        // The inputs changed after this run began, so its rows are stale already.
        if (m_computeAgain) {
            m_computeAgain = false;
            recompute();
            return;
        }
        // From here on the rows are the page's own, and a provider that goes back to loading may
        // bring up the loading view.
        m_showingKept = false;
        showRows(watcher->future().takeResult());
    });
    // The lambda is mutable so that the captured input can be moved on instead of copied.
    watcher->setFuture(QtConcurrent::run(workPool(), [input = std::move(input), grade = m_grade]() mutable {
        return attendanceRowsForGrade(std::move(input), grade);
    }));
}

void AttendancePage::showRows(AttendanceRowsResult result)
{
    rebuildGradeBox(result.gradeOptions, result.effectiveGrade);
    // A write or a synchronisation changes a few rows of a course's hundreds: only those are
    // measured again.
    std::vector<int> keptFrom;
    const RowsContext context{result.date, dayLabel(), m_options.archived};
    // Date, day label and archived state go into every card, so when one of them differs a row's
    // old height can't be relied on, even if the row itself is equal. The list then gets an empty
    // keptFrom.
    if (context == m_rowsContext && !m_rows.empty()) {
        // Indexes the old rows by plan id, so that matching takes one lookup per new row and not a
        // search through the whole list.
        QHash<QString, int> before;
        before.reserve(qsizetype(m_rows.size()));
        for (size_t i = 0; i < m_rows.size(); ++i)
            before.insert(m_rows[i].enrollment.id, int(i));
        // With old rows A, B, C and new rows A, C, D, where A and C are unchanged, the result is
        // 0, 2, -1. If C had changed in any compared field it would be 0, -1, -1.
        keptFrom.assign(result.rows.size(), -1);
        for (size_t i = 0; i < result.rows.size(); ++i) {
            const auto old = before.constFind(result.rows[i].enrollment.id);
            if (old != before.cend() && m_rows[size_t(*old)] == result.rows[i])
                keptFrom[i] = *old;
        }
    }
    m_rowsContext = context;
    // Rows and their date are replaced before setCount(), because the list binds cards during that
    // call and bindCard() reads both. The comparison above needs the old rows, so it comes first.
    m_rows = std::move(result.rows);
    m_rowsDate = result.date;
    m_empty->setVisible(m_rows.empty());
    m_stack->setCurrentWidget(m_list);
    m_list->setCount(int(m_rows.size()), keptFrom);
    focusFirstIfHeld();
    Q_EMIT rowsShown();
}

void AttendancePage::focusFirstIfHeld()
{
    // The page held the focus while it loaded (opened from the course picker by key).
    if (hasFocus())
        if (QWidget *first = Navigator::firstTabStopWithin(this))
            first->setFocus(Qt::OtherFocusReason);
}

// Called with each result, since the grades on offer depend on the rows computed.
void AttendancePage::rebuildGradeBox(const QStringList &options, const QString &effective)
{
    // Nothing changed, so the control stays, along with an open popup or the keyboard focus on it.
    if (m_gradeCombo && options == m_gradeOptions && effective == m_effectiveGrade)
        return;
    m_gradeOptions = options;
    m_effectiveGrade = effective;
    // A new control per effective grade: a grade that disappeared shows "Tüm sınıflar".
    QLayout *layout = m_gradeBox->layout();
    // takeAt() hands the layout item to the caller, who deletes it; the widget isn't deleted with
    // it. The widget is hidden at once because deleteLater() waits for the event loop, and the old
    // control would show beside the new one until then.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    const bool hadFocus = m_gradeCombo && m_gradeCombo->hasFocus();
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("attendance-grade-") + effective);
    combo->addItem(QStringLiteral("Tüm sınıflar"), QString());
    for (const QString &grade : options)
        combo->addItem(grade, grade);
    // The grade is found by its item data. For one that isn't on offer findData() gives -1, and
    // the maximum with 0 selects the first entry, all grades.
    combo->setCurrentIndex(std::max(0, combo->findData(effective)));
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        // m_grade is the user's wish, and m_effectiveGrade is what the last result applied. The
        // wish isn't cleared when its grade drops out of the rows, so it is passed on again with
        // the next computation.
        m_grade = combo->itemData(index).toString();
        recompute();
    });
    QWidget *box = labelled(QStringLiteral("Sınıf"), combo, m_gradeBox);
    // The outer m_gradeBox is the item of the flow and carries the property; this inner box just
    // fills it.
    box->setProperty("filterControl", false);
    layout->addWidget(box);
    m_gradeCombo = combo;
    if (hadFocus)
        combo->setFocus(Qt::OtherFocusReason);
}

void AttendancePage::bindCard(AttendanceStudentCard *card, int index)
{
    // Binding an index outside the rows leaves the card with what it had.
    if (index < 0 || size_t(index) >= m_rows.size())
        return;
    const AttendanceListRow &row = m_rows[size_t(index)];
    // The key uses the day on the page, so a write still running for another day doesn't lock this
    // row.
    const QString key = _markKey(row.enrollment.id, _date);
    AttendanceStudentCard::Data data;
    data.row = row;
    data.date = _date;
    // Rows of another day would offer that day's actions under this day's date: they wait.
    data.busy = m_busyKeys.contains(key) || m_rowsDate != _date;
    // Saving is the later part of busy: a row waiting for the answer to the cancel dialog is busy
    // but not saving yet.
    data.saving = m_savingKeys.contains(key);
    data.archived = m_options.archived;
    data.dayLabel = dayLabel();
    data.canOpenCalendar = bool(m_options.openCalendar);
    // The name moves with the row, as one card serves many rows while the list scrolls.
    card->setObjectName(QStringLiteral("attendance-row-") + row.enrollment.id);
    card->setData(std::move(data));
}

// Connected once per card, not once per row. The handlers ask the card for its row at the time of
// the click; a row captured here would be the wrong one after the card is reused.
void AttendancePage::connectCard(AttendanceStudentCard *card)
{
    QPointer<AttendanceStudentCard> guard(card);
    connect(card, &AttendanceStudentCard::markRequested, this, [this, guard](int hours) {
        if (!guard)
            return;
        const AttendanceListRow &row = guard->data().row;
        // _mark() takes student and plan by value. The row reference belongs to the card, which
        // can be rebound while the coroutine waits for the dialog or the database.
        detached(_mark(row.overview, row.enrollment, hours));
    });
    connect(card, &AttendanceStudentCard::calendarRequested, this, [this, guard] {
        if (!guard || !m_options.openCalendar)
            return;
        const AttendanceListRow &row = guard->data().row;
        m_options.openCalendar(row.enrollment.id, _date, m_options.archived, row.overview.id);
    });
}

AttendanceStudentCard *AttendancePage::cardFor(const QString &planId)
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].enrollment.id == planId) {
            // The list has cards only for rows in view, so scrolling comes first; cardAt() alone
            // would give null for a row further down. A plan the filters hide isn't in m_rows and
            // gives null.
            m_list->scrollToIndex(int(i));
            return m_list->cardAt(int(i));
        }
    }
    return nullptr;
}

// ---- marking ----

QString AttendancePage::_markKey(const QString &planId, QDate date)
{
    // Month and day have no leading zeros: month 3, day 5 ends the key in "-3-5". It only has to
    // be equal for the same plan and day, and is never parsed back.
    return QStringLiteral("%1:%2-%3-%4").arg(planId).arg(date.year()).arg(date.month()).arg(date.day());
}

bool AttendancePage::isBusy(const QString &planId) const
{
    return m_busyKeys.contains(_markKey(planId, _date));
}

bool AttendancePage::isSaving(const QString &planId) const
{
    return m_savingKeys.contains(_markKey(planId, _date));
}

void AttendancePage::showMessage(const QString &text, qint64 durationMs, const QString &student)
{
    SnackBarHost *host = SnackBarHost::of(this);
    // A host found through the page is preferred. Without one the page makes its own at the first
    // message, running on the page's clock, and keeps it for later ones.
    if (!host) {
        if (!m_ownSnackBar)
            m_ownSnackBar = new SnackBarHost(this, &m_clock);
        host = m_ownSnackBar;
    }
    // The message of an earlier mark gives way, so the one on screen tells of the latest action.
    host->dismiss();
    // The sentence shown is the same for every row: tools hear whose mark it tells of.
    host->showSpoken(text, student + QStringLiteral(": ") + text, durationMs);
}

void AttendancePage::returnHeldFocus(const QString &planId)
{
    // A card that holds the focus for a busy row gives it back to the row's action itself,
    // unless the rows changed under it and it was given another row: then the acted row's
    // action takes it, or, with that row gone from the list, the one that took its place.
    auto *holder = qobject_cast<AttendanceStudentCard *>(window()->focusWidget());
    // The focus is moved only if a card of this list holds it. A user who went on to the search
    // field during the write stays there.
    if (!holder || !m_list->viewport()->isAncestorOf(holder))
        return;
    // Stays the target when the acted plan is no longer in the rows, for instance after a mark
    // that moves it out of the chosen status.
    AttendanceStudentCard *target = holder;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].enrollment.id == planId) {
            // Brings the row into view so that cardAt() finds its card.
            m_list->scrollToIndex(int(i));
            target = m_list->cardAt(int(i));
            break;
        }
    // A hidden or disabled button can't take the focus, which then stays where it is.
    if (target && target->mainButton()->isVisible() && target->mainButton()->isEnabled())
        target->mainButton()->setFocus(Qt::OtherFocusReason);
}

// Hours below 0 cancel the day's mark after a question, 0 records an absence and a positive number
// records that many hours attended. The plan's key is held from the first click to the end, and
// each way out on which the page still exists releases it and rebinds the cards.
QCoro::Task<> AttendancePage::_mark(StudentOverview student, db::Enrollment plan, int hours)
{
    if (m_options.archived)
        co_return;
    // The key keeps the day the mark began on, also when the page moves on meanwhile.
    const QDate date = _date;
    const QString key = _markKey(plan.id, date);
    // A second click on the same plan and day, while the first is still at its dialog or write,
    // ends here. Other plans, and the same plan on another day, can be marked meanwhile.
    if (m_busyKeys.contains(key))
        co_return;
    m_busyKeys.insert(key);
    m_list->rebindVisible();
    ScreenGuard guard(this);
    // Two separate tests after each await: self tells whether the page object still exists, which
    // any use of a member needs, and guard decides whether to go on to the write or show a
    // message.
    QPointer<AttendancePage> self(this);

    if (hours < 0) {
        // Stays false when there is no navigator to ask with, so a mark is never cancelled without
        // a confirmation.
        bool confirmed = false;
        if (Navigator *navigator = Navigator::of(this)) {
            ConfirmOptions options;
            options.title = QStringLiteral("Yoklama iptal edilsin mi?");
            options.message = dateText(date) + QStringLiteral(" tarihindeki yoklama iptal edilecek.");
            options.confirmText = QStringLiteral("İptal Et");
            options.cancelText = QStringLiteral("Vazgeç");
            options.destructive = true;
            confirmed = co_await confirmDialog(*navigator, options);
        }
        // Must come before the clean-up below, which touches members.
        if (!self)
            co_return;
        if (!confirmed || !guard) {
            m_busyKeys.remove(key);
            m_savingKeys.remove(key);
            m_list->rebindVisible();
            returnHeldFocus(plan.id);
            co_return;
        }
    }

    // Set only now, so the card shows saving during the write and not while the dialog is open.
    m_savingKeys.insert(key);
    m_list->rebindVisible();
    AppDatabase &database = m_scope.databaseProvider();
    bool saved = false;
    // A failure becomes saved = false instead of leaving the coroutine. Otherwise the key would
    // stay in both sets and the row would be locked for as long as the page shows that day.
    try {
        MarkAttendanceInput input;
        // The marked day is the date-time's own calendar date; noon stays clear of
        // a zone's missing midnight.
        input.date = QDateTime(date, QTime(12, 0));
        input.enrollmentId = plan.id;
        input.hours = hours;
        input.studentId = student.id;
        co_await database.markAttendance(input);
        saved = true;
    } catch (...) {
        saved = false;
    }
    // The write has ended by now, so with the page gone nothing is left to do.
    if (!self)
        co_return;
    // Released by the key made at the start. If midnight passed during the write, _date names a
    // new day and a key built here would miss the old entry.
    m_busyKeys.remove(key);
    m_savingKeys.remove(key);
    m_list->rebindVisible();
    // The focus back on the row first: a move of the focus would cut the message short.
    returnHeldFocus(plan.id);
    if (guard) {
        // The name goes only into the spoken text, not into the one on screen.
        const QString name = student.firstName + QLatin1Char(' ') + student.lastName;
        // Failure is tested first, as the other branches report by hours alone: -1 reads as
        // cancelled, 2 as two hours attended and 0 as absent.
        if (!saved)
            showMessage(QStringLiteral("Yoklama kaydedilemedi. Lütfen tekrar deneyin."), failureMessageMs, name);
        else if (hours < 0)
            showMessage(QStringLiteral("Yoklama kaydı iptal edildi."), shortMessageMs, name);
        else if (hours > 0)
            showMessage(QStringLiteral("%1 saat katılım kaydedildi.").arg(hours), shortMessageMs, name);
        else
            showMessage(QStringLiteral("Gelmedi olarak kaydedildi."), shortMessageMs, name);
    }
}

} // namespace kav
