/*
 * Shows the stored outbox history as a list of cards and lets the user decide what happens to an
 * entry. Data flows one way: the history provider signals a change, onHistory takes the value or
 * the error, and _show reads what else the rows need before it fills the model. A tap or key on a
 * row starts _inspect, which gathers details, asks in a dialog, writes the choice to the database
 * and may synchronise. These flows are coroutines nobody awaits, so after suspending they check
 * that the page still stands, and _show also compares a generation number. The free functions at
 * the end open the page from elsewhere.
 */
#include "features/sync/sync_activity_page.h"

#include "core/database/app_database.h"
#include "core/providers/provider_scope.h"
#include "core/providers/stream_provider.h"
#include "core/support/error_text.h"
#include "core/sync/sync_service.h"
#include "core/widgets/current_item_focus.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/stream_view.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/shell/shell_icons.h"
#include "features/sync/sync_decision_dialog.h"
#include "features/sync/sync_log_delegate.h"
#include "features/sync/sync_log_model.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kav {

namespace {

constexpr qint64 kSnackMs = 4000;
constexpr int kBarHeight = 56;

// Takes an exception_ptr rather than an exception, so that _inspect can also build the text after
// its catch block has ended.
QString failureText(std::exception_ptr error)
{
    return QStringLiteral("İşlem tamamlanamadı: ") + errorFullText(error);
}

// The page's top bar: back button and title on the surface, a line below.
class PageBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The line is filled last, over the bottom pixel row of the surface. Both colours are read
    // from the theme at each paint and not stored.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::scheme().surfaceContainerLowest);
        painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::scheme().outlineVariant);
    }
};

// A notice card above the list: an icon, a bold title and a text.
QWidget *noticeCard(ShellIcon icon, const QString &title, const QString &text, const QString &name, QLabel **titleOut)
{
    // Created without a parent: the layout in centred() adopts the card, and adding the holder to
    // the body adopts both.
    auto *card = new QWidget;
    card->setObjectName(name);
    Theme::setCard(card);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
    row->setSpacing(spacing::md);
    auto *iconLabel = new QLabel(card);
    iconLabel->setPixmap(shellIcon(icon, Theme::scheme().primary).pixmap(24, 24));
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title, card);
    titleLabel->setFont(Theme::font(typeSize::body, QFont::Bold));
    titleLabel->setWordWrap(true);
    titleLabel->setAccessibleName(title);
    auto *textLabel = new QLabel(text, card);
    textLabel->setWordWrap(true);
    textLabel->setAccessibleName(text);
    Theme::setTextRole(textLabel, TextRole::Muted);
    texts->addWidget(titleLabel);
    texts->addWidget(textLabel);
    row->addLayout(texts, 1);
    // Only the photo card asks for its title label, since _show rewrites that title with the
    // number of waiting jobs; the info card passes null.
    if (titleOut)
        *titleOut = titleLabel;
    return card;
}

// Keeps `child` at most `maxWidth` wide, centred, with side margins.
QWidget *centred(QWidget *child, int maxWidth)
{
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(spacing::lg, 0, spacing::lg, 0);
    // The child has stretch 1 and the sides 0, so the child grows first and the sides share only
    // what its maximum leaves. With 1000 px inside the margins and a maximum of 800, the child
    // gets 800 and each side 100; with 600 px the child takes it all.
    row->addStretch(0);
    child->setMaximumWidth(maxWidth);
    row->addWidget(child, 1);
    row->addStretch(0);
    return holder;
}

} // namespace

// ---- SyncLogView ----

SyncLogView::SyncLogView(QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("sync-log-list"));
    setAccessibleName(SyncActivityPage::title);
    // The view may measure one row and use that size for the others, so the delegate must give all
    // rows the same height.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events arrive only while a button is held, and mouseMoveEvent could
    // not change the cursor on a plain hover.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    verticalScrollBar()->setSingleStep(SyncLogDelegate::cardHeight / 3);
    // Mouse clicks and the keys in keyPressEvent end in the same signal. It is emitted for any
    // valid row; _inspect decides whether the row can be opened.
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) { Q_EMIT entryTriggered(index.row()); });
    keepCurrentItemWithFocus(this);
}

// Enter and Space open the current row in place of the base class's own handling. With no current
// row they go to the base class like other keys.
void SyncLogView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid()) {
        event->accept();
        Q_EMIT entryTriggered(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void SyncLogView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    // A row is as wide as the list but its card may be narrower, so the hand appears over the
    // card's rectangle only, not over the space beside it.
    const bool tappable = index.isValid() && index.data(SyncLogModel::TappableRole).toBool() &&
                          SyncLogDelegate::cardRect(visualRect(index), width()).contains(event->position().toPoint());
    viewport()->setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// ---- SyncActivityPage ----

SyncActivityPage::SyncActivityPage(ProviderScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_database(scope.databaseProvider())
{
    setObjectName(QStringLiteral("sync-activity-page"));
    setAccessibleName(title);
    // A plain child widget does not paint its Window colour by itself; without this the palette
    // set below would have no effect.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::scheme().surfaceContainerLow);
    setPalette(p);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new PageBar(this);
    bar->setObjectName(QStringLiteral("sync-activity-bar"));
    bar->setFixedHeight(kBarHeight);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(spacing::sm, 0, spacing::lg, 0);
    barRow->setSpacing(spacing::sm);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("sync-activity-back"));
    back->setIcon(toolIcon(ToolIcon::chevronLeft, Theme::scheme().onSurface));
    back->setIconSize(QSize(22, 22));
    back->setFixedSize(40, 40);
    back->setToolTip(QStringLiteral("Geri"));
    back->setAccessibleName(QStringLiteral("Geri"));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QToolButton::clicked, this, &SyncActivityPage::close);
    auto *titleLabel = new QLabel(title, bar);
    titleLabel->setObjectName(QStringLiteral("sync-activity-title"));
    titleLabel->setAccessibleName(title);
    Theme::setTextRole(titleLabel, TextRole::Title);
    barRow->addWidget(back);
    barRow->addWidget(titleLabel, 1);
    column->addWidget(bar);

    // The body: notices, the list and the button for older entries.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("sync-activity-content"));
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, spacing::lg, 0, spacing::sm);
    body->setSpacing(spacing::sm);
    body->addWidget(centred(noticeCard(ShellIcon::info, QStringLiteral("İşlem geçmişi korunur"),
                                       QStringLiteral("Reddedilen kayıtlar kaybolmaz. Çakışan kayıtta cihaz ve sunucu "
                                                      "bilgilerini karşılaştırarak karar verebilirsiniz."),
                                       QStringLiteral("sync-activity-info-card"), nullptr),
                            SyncLogDelegate::maxCardWidth));
    // Starts hidden and without a title, because the number of waiting photos is known only after
    // _show has read it.
    m_photoCard = noticeCard(ShellIcon::photo, QString(),
                             QStringLiteral("Diğer kayıtlar eşitlenmeye devam eder. Fotoğraflar sonraki eşitlemede "
                                            "yeniden denenir."),
                             QStringLiteral("sync-activity-photo-card"), &m_photoTitle);
    QWidget *photoHolder = centred(m_photoCard, SyncLogDelegate::maxCardWidth);
    m_photoCard->hide();
    body->addWidget(photoHolder);

    m_model = new SyncLogModel(this);
    m_list = new SyncLogView(content);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SyncLogDelegate(m_list));
    // Not awaited: the flow reports its own failures.
    connect(m_list, &SyncLogView::entryTriggered, this, [this](int row) { _inspect(row); });
    body->addWidget(m_list, 1);

    m_more = new QPushButton(QStringLiteral("Daha Eski İşlemleri Göster"), content);
    m_more->setObjectName(QStringLiteral("sync-log-more-button"));
    m_more->setAccessibleName(m_more->text());
    Theme::setVariant(m_more, ButtonVariant::Text);
    // Stays disabled until _show has seen a history that fills the limit.
    m_more->setEnabled(false);
    connect(m_more, &QPushButton::clicked, this, &SyncActivityPage::_showMore);
    body->addWidget(m_more, 0, Qt::AlignHCenter);

    // Wraps the content so that one place switches between the rows and an error text; showContent
    // and showError do the switching.
    m_view = new StreamViewBase(content, this);
    m_view->setErrorLead(QStringLiteral("Günlük okunamadı: "));
    // The watch re-runs by itself at the next change; there is nothing to retry by hand.
    m_view->retryButton()->hide();
    column->addWidget(m_view, 1);

    m_snackBar = new SnackBarHost(this, &scope.clock());

    QPointer<AppDatabase> database(&m_database);
    // The lambda reads _limit when it runs, not when it is made. That is how _showMore can raise
    // the limit and have the rebuilt watch use it.
    m_history = new StreamProvider<std::vector<db::OutboxEvent>>(
        [this, database]() { return database->watchOutboxHistory(_limit); }, this);
    connect(m_history, &StreamProviderBase::changed, this, &SyncActivityPage::onHistory);
    // Called once by hand for a value or error the provider may hold already. It must follow the
    // creation of the model, the cards, the button and the view, which it and _show use.
    onHistory();
    m_list->setFocus();
}

SyncActivityPage::~SyncActivityPage() = default;

void SyncActivityPage::onHistory()
{
    if (m_history->hasError()) {
        // Makes a _show still waiting for its reads stale, so that it cannot put older rows over
        // the error.
        ++m_generation;
        m_view->showError(errorFullText(m_history->error()));
        return;
    }
    // Loading again (a raised limit) keeps the rows shown until the new ones are read.
    if (!m_history->hasData() || !m_history->value())
        return;
    // Not awaited: a newer history makes its result stale.
    _show(*m_history->value(), ++m_generation);
}

// Takes the events by value because the coroutine suspends and goes on after onHistory has
// returned. If history 7 is still being read when history 8 arrives, 7 finds m_generation at 8 and
// ends without touching the screen, whichever read finishes first.
QCoro::Task<> SyncActivityPage::_show(std::vector<db::OutboxEvent> events, int generation)
{
    ScreenGuard guard(this);
    QStringList ids;
    ids.reserve(qsizetype(events.size()));
    for (const db::OutboxEvent &event : events)
        ids << event.id;
    // The second read starts before the guard is checked. Going through this local reference
    // avoids reading a member of a page that may be gone by then.
    AppDatabase &database = m_database;
    QSet<QString> resolved;
    std::exception_ptr failure;
    try {
        resolved = co_await database.resolvedEventIds(ids);
    } catch (...) {
        // Kept rather than shown here, so that the staleness check below comes first and an
        // outdated read cannot report its error.
        failure = std::current_exception();
    }
    // Open photo jobs, read once per shown history; a failed read shows no card.
    std::optional<int> jobs;
    if (!failure) {
        try {
            jobs = int((co_await database.pendingMediaJobs()).size());
        } catch (...) {
        }
    }
    // From here on members are used, so both checks stand before the first of them. There is no
    // suspension after this point.
    if (!guard || generation != m_generation)
        co_return;
    if (failure) {
        m_view->showError(errorFullText(failure));
        co_return;
    }
    // Counted before the events are moved into the entries; afterwards the vector's size could not
    // be relied on.
    const int shown = int(events.size());
    m_model->setEntries(syncLogEntries(std::move(events), resolved));
    // A full result means there may be older rows. With a limit of 100, 100 rows enable the button
    // and 99 disable it; if exactly 100 exist, one more press raises the limit and the button then
    // goes off.
    m_more->setEnabled(shown >= _limit);
    // A failed read (none) and a count of zero both hide the card, also when an earlier history
    // had shown it.
    m_photoCard->setVisible(jobs.value_or(0) > 0);
    if (jobs.value_or(0) > 0) {
        m_photoTitle->setText(QString::number(*jobs) + QStringLiteral(" fotoğraf aktarımı bekliyor"));
        m_photoTitle->setAccessibleName(m_photoTitle->text());
    }
    // Also brings the rows back after an error was shown for an earlier history.
    m_view->showContent();
}

// Older entries are not appended: the whole history is watched again with the higher limit, and
// the new result replaces the model's entries.
void SyncActivityPage::_showMore()
{
    _limit += pageStep;
    m_history->rebuild();
}

// Keeps the page's flag and the model's in step; change them only through here.
void SyncActivityPage::setBusy(bool busy)
{
    _busy = busy;
    m_model->setBusy(busy);
}

// Runs in three stages: read the details, ask the user, then store the choice. `row` is used only
// before the first suspension, since a new history may change the model's rows while this waits.
QCoro::Task<> SyncActivityPage::_inspect(int row)
{
    // m_inspecting covers the reads and the decision dialog, so a second tap in that time opens no
    // second dialog.
    if (m_inspecting || !m_model->isTappable(row))
        co_return;
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // Set only after the checks that can leave early. Each later exit on which the page still
    // stands must clear it, or no row could be opened again.
    m_inspecting = true;
    ScreenGuard guard(this);
    AppDatabase &database = m_database;

    SyncDecision decision;
    decision.event = m_model->entryAt(row).event;
    try {
        // Taking over is offered only if the database allows it for this event and no approval is
        // recorded yet. The approval is read only when the first answer is yes.
        decision.offerTakeOver = database.canApproveRecovery(decision.event);
        if (decision.offerTakeOver)
            decision.offerTakeOver = !(co_await database.recoveryApproval(decision.event.id)).has_value();
        decision.history = co_await database.remoteHistory(decision.event.aggregateType, decision.event.aggregateId);
    } catch (...) {
        if (guard) {
            m_inspecting = false;
            m_snackBar->show(failureText(std::current_exception()), kSnackMs);
        }
        co_return;
    }
    if (!guard)
        co_return;
    // Copied because the decision is moved into the dialog, while the event is needed again to
    // store the choice.
    const db::OutboxEvent event = decision.event;
    const std::optional<SyncChoice> choice = co_await showSyncDecisionDialog(*navigator, std::move(decision));
    if (!guard)
        co_return;
    // Cleared before looking at the answer, so that closing the dialog without a choice also frees
    // the list.
    m_inspecting = false;
    if (!choice)
        co_return;

    QString reason;
    // Only a take-over needs a reason. Leaving that question unanswered ends the flow with nothing
    // written.
    if (*choice == SyncChoice::recover) {
        const std::optional<QString> given = co_await askTakeOverReason(*navigator);
        if (!guard || !given)
            co_return;
        reason = *given;
    }

    setBusy(true);
    SyncService &sync = m_scope.syncServiceProvider();
    // The database call below suspends, and the service may be destroyed meanwhile; the pointer is
    // then null and the synchronisation is left out.
    QPointer<SyncService> service(&sync);
    std::exception_ptr failure;
    try {
        // The flag given to resolveSyncConflict is true for the device's version and false for the
        // server's.
        switch (*choice) {
        case SyncChoice::recover:
            co_await database.approveOutboxRecovery(event, reason);
            break;
        case SyncChoice::server:
            co_await database.resolveSyncConflict(event, false);
            break;
        case SyncChoice::local:
            co_await database.resolveSyncConflict(event, true);
            break;
        }
        // Keeping the server's version ends with the database call; the other two choices are
        // followed by a synchronisation at once. An exception from it is reported like one from
        // the database, although the choice has been written by then.
        if (*choice != SyncChoice::server && service)
            co_await service->synchronize();
    } catch (...) {
        failure = std::current_exception();
    }
    // If the page was closed meanwhile, the work above has still run; only the message and the
    // busy state are dropped.
    if (!guard)
        co_return;
    if (failure)
        m_snackBar->show(failureText(failure), kSnackMs);
    else
        m_snackBar->show(QStringLiteral("Tercihiniz kaydedildi. İşlem durumunu günlükten kontrol edebilirsiniz."),
                         kSnackMs);
    setBusy(false);
}

// Hides QWidget::close: the page leaves by having its route popped, not by closing the widget.
// Outside a navigator nothing happens.
void SyncActivityPage::close()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->popRoute(this);
}

void SyncActivityPage::keyPressEvent(QKeyEvent *event)
{
    // Does the same as the back button. A key pressed in the list reaches the page only when the
    // list leaves it unhandled.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void showSyncActivityLog(QWidget *from, ProviderScope &scope)
{
    Navigator *navigator = Navigator::of(from);
    if (!navigator)
        return;
    // The route's value is not needed.
    navigator->pushPage(new SyncActivityPage(scope));
}

QToolButton *createSyncLogButton(ProviderScope &scope, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("sync-log-button"));
    button->setIcon(shellIcon(ShellIcon::history, Theme::scheme().onSurfaceVariant));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setToolTip(SyncActivityPage::title);
    button->setAccessibleName(SyncActivityPage::title);
    button->setCursor(Qt::PointingHandCursor);
    // The button may outlive the scope; a click then does nothing. The button itself is the
    // connection's context, so its plain pointer in the lambda is never used after its
    // destruction.
    QPointer<ProviderScope> guard(&scope);
    QObject::connect(button, &QToolButton::clicked, button, [button, guard] {
        if (guard)
            showSyncActivityLog(button, *guard);
    });
    return button;
}

} // namespace kav
