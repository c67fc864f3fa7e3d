/*
 * Builds the student page: an app bar with chat, sync log, sync button and pending-changes
 * indicator, a body that shows a spinner, an error or the list, and a floating add button. Two
 * streams of the scope drive it: the overviews choose the body and feed the list, and the pending
 * count sets the indicator. The constructor connects both and then runs their handlers once, so
 * the page starts from the streams' present state. Layout that depends on the window's width is
 * redone on each resize, and a sync runs as a coroutine that may outlast the page.
 */
#include "features/students/student_list_page.h"

#include "app/progress_indicator.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/sync/sync_result.h"
#include "core/sync/sync_service.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "features/shell/shell_icons.h"
#include "features/students/student_dialog.h"
#include "features/students/student_list_icons.h"
#include "features/sync/sync_activity_page.h"
#include "features/whatsapp/whatsapp_workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kav {

namespace {

// The button shows an icon alone, so its tooltip text doubles as the accessible name. The fixed
// side of 40 matters to the sync spinner, which is placed by hand inside such a button.
QToolButton *barButton(const QIcon &icon, const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The scope is kept by reference and must outlive the page. Hooks may be left empty for adding a
// student and for opening the chats; the page then opens its own screens for these.
StudentListPage::StudentListPage(ProviderScope &scope, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("page-students"));
    const ColorScheme &scheme = Theme::scheme();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("student-list-bar"));
    bar->setFixedHeight(60);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 6, 16, 6);
    barLayout->setSpacing(4);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Kavrion"), bar);
    title->setObjectName(QStringLiteral("page-title"));
    title->setAccessibleName(title->text());
    Theme::setTextRole(title, TextRole::Title);
    auto *subtitle = new QLabel(QStringLiteral("Öğrenci yönetimi"), bar);
    subtitle->setObjectName(QStringLiteral("page-subtitle"));
    subtitle->setAccessibleName(subtitle->text());
    subtitle->setFont(Theme::font(typeSize::small));
    Theme::setTextRole(subtitle, TextRole::Muted);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    barLayout->addLayout(titles, 1);

    m_whatsapp = barButton(shellIcon(ShellIcon::chat, scheme.onSurfaceVariant), QStringLiteral("WhatsApp Sohbetleri"),
                           QStringLiteral("student-list-whatsapp"), bar);
    m_syncLog = createSyncLogButton(m_scope, bar);
    m_syncButton = barButton(studentListIcon(StudentListIcon::sync, scheme.onSurfaceVariant),
                             QStringLiteral("Şimdi eşitle"), QStringLiteral("student-list-sync"), bar);
    m_syncSpinner = new CircularProgressIndicator(20, m_syncButton);
    // Centred by hand, as no layout holds it: (40 - 20) / 2 = 10 on each side. Mouse events pass
    // through to the button beneath.
    m_syncSpinner->setGeometry(10, 10, 20, 20);
    m_syncSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_syncSpinner->hide();
    barLayout->addWidget(m_whatsapp);
    barLayout->addWidget(m_syncLog);
    barLayout->addWidget(m_syncButton);

    m_pending = new QWidget(bar);
    m_pending->setObjectName(QStringLiteral("student-list-pending"));
    auto *pendingLayout = new QHBoxLayout(m_pending);
    pendingLayout->setContentsMargins(10, 4, 12, 4);
    pendingLayout->setSpacing(6);
    m_pendingIcon = new QLabel(m_pending);
    m_pendingIcon->setFixedSize(22, 22);
    m_pendingText = new QLabel(m_pending);
    m_pendingText->setObjectName(QStringLiteral("student-list-pending-text"));
    // A child of the icon label and in no layout, so placeAddButton sets its geometry. Its 14 px
    // side and 7 px radius make a circle for one digit.
    m_pendingBadge = new QLabel(m_pendingIcon);
    m_pendingBadge->setObjectName(QStringLiteral("student-list-pending-badge"));
    m_pendingBadge->setAlignment(Qt::AlignCenter);
    m_pendingBadge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 7px;"
                                                 " font-size: 9px; font-weight: 700; }")
                                      .arg(scheme.error.name(), scheme.onError.name()));
    pendingLayout->addWidget(m_pendingIcon);
    pendingLayout->addWidget(m_pendingText);
    barLayout->addWidget(m_pending);
    layout->addWidget(bar);

    auto *line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(scheme.outlineVariant.name()));
    layout->addWidget(line);

    // Body: loading, error or the list.
    m_body = new QStackedWidget(this);
    m_loading = createSpinnerPage(m_body);
    m_body->addWidget(m_loading);
    m_error = new QLabel(m_body);
    m_error->setObjectName(QStringLiteral("student-list-error"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_body->addWidget(m_error);
    StudentListContent::Hooks contentHooks;
    contentHooks.openStudent = m_hooks.openStudent;
    contentHooks.readCachedUser = m_hooks.readCachedUser;
    // The host is looked up when a message is due, not now, while the page is still being built
    // and may not have its final place among the widgets.
    contentHooks.snackBar = [this] { return snackBar(); };
    m_content = new StudentListContent(m_scope, std::move(contentHooks), m_body);
    m_body->addWidget(m_content);
    layout->addWidget(m_body, 1);

    {
        m_add = new QPushButton(studentListIcon(StudentListIcon::personAdd, scheme.onPrimaryContainer),
                                QStringLiteral("Öğrenci ekle"), this);
        m_add->setObjectName(QStringLiteral("student-list-add"));
        m_add->setAccessibleName(m_add->text());
        m_add->setCursor(Qt::PointingHandCursor);
        m_add->setIconSize(QSize(22, 22));
        m_add->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        // No layout sizes this button, so the width is worked out here: the text, 22 for the icon
        // and 56 for padding and spacing. A text 90 px wide gives 168. The font has to be set
        // first, as the measure is taken with it.
        m_add->setFixedSize(m_add->fontMetrics().horizontalAdvance(m_add->text()) + 22 + 56, 52);
        m_add->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 16px;"
                           " padding: 0px 16px; min-height: 52px; max-height: 52px; }"
                           " QPushButton:focus { border: 2px solid %3; }")
                .arg(scheme.primaryContainer.name(), scheme.onPrimaryContainer.name(), scheme.primary.name()));
        connect(m_add, &QPushButton::clicked, this, [this] {
            if (m_hooks.addStudent)
                m_hooks.addStudent(this);
            else
                showStudentRegistration(this, std::nullopt);
        });
        m_add->raise();
    }

    connect(m_whatsapp, &QToolButton::clicked, this, [this] {
        if (m_hooks.openWhatsapp)
            m_hooks.openWhatsapp(this);
        else
            showWhatsappWorkspace(this, std::nullopt);
    });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. _sync therefore checks for itself whether the page is still there.
    connect(m_syncButton, &QToolButton::clicked, this, [this] { _sync(); });
    connect(&m_scope.studentOverviewsProvider(), &StreamProviderBase::changed, this, &StudentListPage::onOverviews);
    connect(&m_scope.pendingEventCountProvider(), &StreamProviderBase::changed, this, &StudentListPage::onPending);
    // The signals report later changes only, so a stream that already has a value would otherwise
    // leave the spinner up and the indicator blank. Both handlers need the widgets built above.
    onOverviews();
    onPending();
}

// Prefers a host that can be found from this page; failing that, the page creates one as its own
// child, run by the scope's clock.
SnackBarHost *StudentListPage::snackBar()
{
    if (SnackBarHost *host = SnackBarHost::of(this))
        return host;
    m_ownSnackBar = new SnackBarHost(this, &m_scope.clock());
    return m_ownSnackBar;
}

QWidget *StudentListPage::shownBody() const
{
    return m_body->currentWidget();
}

// An error is tested first, so it hides a list delivered earlier. Data without a value counts as
// loading. The content widget stays alive behind the other two pages, so its filters and sort
// survive an error or a reload, and it gets the new list before it is brought to the front.
void StudentListPage::onOverviews()
{
    auto &stream = m_scope.studentOverviewsProvider();
    if (stream.hasError()) {
        m_error->setText(QStringLiteral("Yerel veritabanı açılamadı.\n") + errorFullText(stream.error()));
        m_error->setAccessibleName(m_error->text());
        m_body->setCurrentWidget(m_error);
    } else if (stream.hasData() && stream.value()) {
        // The stream's own list, shared: each run of the stream brings a new list object,
        // and the content filters again only for a new one.
        m_content->setStudents(stream.value());
        m_body->setCurrentWidget(m_content);
    } else {
        m_body->setCurrentWidget(m_loading);
    }
}

// Until the stream has a value the count reads as 0, so the indicator starts out with the finished
// cloud. The text also goes to the tooltip and the accessible name, because a narrow window hides
// the label.
void StudentListPage::onPending()
{
    const auto &stream = m_scope.pendingEventCountProvider();
    const qint64 count = stream.hasData() && stream.value() ? *stream.value() : 0;
    const QString text = pendingChangesText(count);
    const ColorScheme &scheme = Theme::scheme();
    m_pendingIcon->setPixmap(studentListIcon(count == 0 ? StudentListIcon::cloudDone : StudentListIcon::cloudOff,
                                             count == 0 ? QColor(colors::green700) : scheme.onSurfaceVariant)
                                 .pixmap(18, 18));
    m_pendingIcon->setAlignment(Qt::AlignCenter);
    m_pendingText->setText(text);
    m_pending->setAccessibleName(text);
    m_pending->setToolTip(text);
    // The badge has room for little text: 99 shows as it is, 100 becomes 99+.
    m_pendingBadge->setText(count > 99 ? QStringLiteral("99+") : QString::number(count));
    // Whether the badge shows depends on the count as well as the width, so a new count needs this
    // pass too.
    placeAddButton();
}

// Places the floating button and also fits the pending indicator to the window: wide shows the
// text, narrow shows the badge instead, and that only for a count above 0. It reads the count from
// the stream again, since a resize calls it without one.
void StudentListPage::placeAddButton()
{
    const bool wide = window()->width() >= wideIndicatorWidth;
    const auto &stream = m_scope.pendingEventCountProvider();
    const qint64 count = stream.hasData() && stream.value() ? *stream.value() : 0;
    m_pendingText->setVisible(wide);
    m_pendingBadge->setVisible(!wide && count > 0);
    m_pendingBadge->setGeometry(10, 0, 14, 14);
    // Style sheet and bar margins change only when the width crosses the limit, which spares a
    // restyle on every resize step.
    if (m_pendingWide != wide) {
        m_pendingWide = wide;
        m_pending->setStyleSheet(
            wide ? QStringLiteral("QWidget#student-list-pending { background: %1; border-radius: 14px; }")
                       .arg(Theme::scheme().surfaceContainerHigh.name())
                 : QString());
        if (auto *bar = m_pending->parentWidget())
            bar->layout()->setContentsMargins(20, 6, wide ? 16 : 4, 6);
    }
    if (m_add) {
        const int margin = 16;
        // Bottom right corner, 16 px in: on a page of 1000 by 700, a button of 168 by 52 goes to
        // (816, 632). Raising it keeps it above the body, which fills the same area.
        m_add->move(width() - m_add->width() - margin, height() - m_add->height() - margin);
        m_add->raise();
    }
}

void StudentListPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The side padding follows the window's width, not the page's: 20 from 600 px up, else 10. The
    // bottom margin is 52 + 16 + 8 = 76, which leaves 8 px between the content and the button.
    const int pad = window()->width() >= 600 ? 20 : 10;
    // The floating button must not cover the page buttons under the table or the last card.
    m_body->setContentsMargins(pad, pad, pad, m_add->height() + 16 + 8);
    placeAddButton();
}

// Runs one sync at a time and reports the outcome, good or bad, in the snack bar. The flag is set
// before the first suspension, so a second call made meanwhile returns at once.
QCoro::Task<> StudentListPage::_sync()
{
    if (m_syncing)
        co_return;
    m_syncing = true;
    m_syncButton->setEnabled(false);
    // The icon is taken off because the spinner is drawn in the same spot; it is put back at the
    // end.
    m_syncButton->setIcon(QIcon());
    m_syncSpinner->show();
    ScreenGuard guard(this);
    QString message;
    try {
        const SyncResult result = co_await m_scope.syncServiceProvider().synchronize();
        // The page may have been closed during the wait. From here on no member may be touched
        // until the guard has been checked, and the same holds in the catch block, which is also
        // reached after the wait.
        if (!guard)
            co_return;
        message = syncResultMessage(result);
    } catch (...) {
        if (!guard)
            co_return;
        message = QStringLiteral("Eşitleme tamamlanamadı: ") + errorFullText(std::current_exception());
    }
    // Success and failure meet here, so the button comes back after a failed sync as well and the
    // user can try again.
    snackBar()->show(message, SnackBarHost::defaultDurationMs);
    m_syncing = false;
    m_syncButton->setEnabled(true);
    m_syncButton->setIcon(studentListIcon(StudentListIcon::sync, Theme::scheme().onSurfaceVariant));
    m_syncSpinner->hide();
}

} // namespace kav
