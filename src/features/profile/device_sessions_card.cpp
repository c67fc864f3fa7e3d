/*
 * Shows the sessions open on the account and lets the user close the others. A timer, the return
 * of the application to the foreground, the refresh button and a finished revocation all lead to
 * _refresh(), which lets one request run at a time. _refresh() and _revoke() change the shared
 * state (session list, error, loading flag, id sets) and then call rebuild(), which brings the
 * widgets in line with it. After a wait, both check that the card still exists before touching
 * that state.
 */
#include "features/profile/device_sessions_card.h"

#include "core/auth/auth_repository.h"
#include "core/formatters/display_text.h"
#include "core/support/clock.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "features/profile/profile_icons.h"
#include "features/shell/shell_icons.h"
#include "features/update/busy_button.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kav {

namespace {

// The first text is for a failure before a list was ever received, the second for one while an
// earlier list is still on show.
const QString kFirstFailure = QStringLiteral("Cihaz listesi alınamadı. İnternet bağlantınızı kontrol edip yenileyin.");
const QString kLaterFailure = QStringLiteral("Liste yenilenemedi. Son alınan cihaz listesi gösteriliyor.");
const QString kRevokeFailure = QStringLiteral("Oturum kapatılamadı. Bağlantınızı kontrol edip tekrar deneyin.");

QLabel *line(const QString &text, const QString &name, TextRole role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Device names are whatever another device sent at sign-in: shown as text, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    Theme::setTextRole(label, role);
    return label;
}

// The pill that marks this installation's own session.
class CurrentChip : public QLabel {
public:
    explicit CurrentChip(QWidget *parent)
        : QLabel(QStringLiteral("Bu cihaz"), parent)
    {
        setObjectName(QStringLiteral("device-session-current"));
        // text() is read back so that the spoken name cannot drift from the visible one.
        setAccessibleName(text());
        setFont(Theme::font(typeSize::small, QFont::DemiBold));
        setContentsMargins(spacing::sm + 2, 3, spacing::sm + 2, 3);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Theme::scheme().onSecondaryContainer);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::scheme().secondaryContainer);
        // A corner radius of half the height gives round ends: a chip 24 high gets a radius of 12.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // The painter must be finished before QLabel opens its own on the same widget. The base
        // call comes second so that the text lies over the pill.
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

DeviceSessionsCard::DeviceSessionsCard(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_repository(m_options.repository)
{
    setObjectName(QStringLiteral("device-sessions-card"));
    Theme::setCard(this);
    // A clock passed in the options replaces the system one, and the refresh timer is created from
    // it.
    Clock &clock = m_options.clock ? *m_options.clock : Clock::system();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->setSpacing(spacing::sm);

    auto *header = new QHBoxLayout;
    header->setSpacing(spacing::sm);
    auto *title =
        line(QStringLiteral("Aktif Cihazlar"), QStringLiteral("device-sessions-title"), TextRole::Title, this);
    title->setWordWrap(false);
    header->addWidget(title, 1);
    m_refreshButton = new QToolButton(this);
    m_refreshButton->setObjectName(QStringLiteral("device-sessions-refresh"));
    m_refreshButton->setToolTip(QStringLiteral("Cihaz listesini yenile"));
    m_refreshButton->setAccessibleName(m_refreshButton->toolTip());
    m_refreshButton->setIcon(profileIcon(ProfileIcon::refresh, Theme::scheme().onSurfaceVariant));
    m_refreshButton->setIconSize(QSize(density::icon, density::icon));
    m_refreshButton->setFixedSize(density::iconButton, density::iconButton);
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    connect(m_refreshButton, &QToolButton::clicked, this, [this] { _refresh(); });
    header->addWidget(m_refreshButton);
    column->addLayout(header);

    column->addWidget(line(
        QStringLiteral("Hesabınızın açık olduğu EXE ve mobil oturumları burada görünür. Liste otomatik yenilenir."),
        QStringLiteral("device-sessions-note"), TextRole::Muted, this));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("device-sessions-progress"));
    m_progress->setAccessibleName(QStringLiteral("Cihaz listesi yenileniyor"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    column->addWidget(m_progress);
    // The error and count lines start empty; rebuild() fills them in and decides whether they
    // show.
    m_error = line(QString(), QStringLiteral("device-sessions-error"), TextRole::Error, this);
    column->addWidget(m_error);
    m_count = line(QString(), QStringLiteral("device-sessions-count"), TextRole::Body, this);
    column->addWidget(m_count);
    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("device-sessions-list"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    column->addWidget(m_list);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &DeviceSessionsCard::didChangeAppLifecycleState);
    _refreshTimer = clock.createTimer(this);
    connect(_refreshTimer, &ClockTimer::timeout, this, [this] {
        // Only while shown; a minimised window counts as hidden.
        if (!_paused && isVisible() && !window()->isMinimized())
            _refresh();
    });
    _refreshTimer->start(refreshIntervalMs);
    // Puts the widgets in their first state even without a repository, in which case _refresh()
    // returns before it reaches its own rebuild().
    rebuild();
    _refresh();
}

DeviceSessionsCard::~DeviceSessionsCard()
{
    // Cut off first, so neither an application state change nor a timer tick can call into the
    // card while it is being torn down.
    disconnect(qApp, nullptr, this, nullptr);
    _refreshTimer->stop();
}

// "Android telefon" and "iOS" count as mobile, and so does "IOS", since QString::toLower() ignores
// the system locale and its Turkish dotless i. A missing name counts as a computer.
bool DeviceSessionsCard::isMobile(const std::optional<QString> &deviceName)
{
    if (!deviceName)
        return false;
    const QString lower = deviceName->toLower();
    return lower.startsWith(QLatin1String("android")) || lower.startsWith(QLatin1String("ios"));
}

QString DeviceSessionsCard::shortDeviceId(const QString &deviceId)
{
    // "3f2a-77b1" is shortened to "3f2a"; an id without a dash is shown whole.
    const qsizetype dash = deviceId.indexOf(QLatin1Char('-'));
    return dash < 0 ? deviceId : deviceId.left(dash);
}

void DeviceSessionsCard::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    // Minimised or in the background: the timer's refreshes wait.
    _paused = state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
    // Becoming active refreshes at once instead of waiting for the next tick. The merely inactive
    // state, such as a visible window without focus, neither pauses nor refreshes.
    if (state == Qt::ApplicationActive)
        _refresh();
}

QCoro::Task<> DeviceSessionsCard::_refresh()
{
    // A call during a running request returns without being queued; the running one delivers the
    // list.
    if (_loading || !m_repository)
        co_return;
    QPointer<DeviceSessionsCard> self(this);
    _loading = true;
    rebuild();
    try {
        QList<DeviceSession> received = co_await m_repository->listSessions();
        if (!self)
            co_return;
        // The answer may have been put together before a revocation took effect. Dropping the ids
        // closed from this card keeps such a session from coming back into the list.
        received.removeIf([&](const DeviceSession &s) { return _revokedHere.contains(s.id); });
        _sessions = std::move(received);
        // A successful load clears whatever error stood there, a failed revocation included.
        _error.reset();
    } catch (...) {
        // The failure's own text is never shown.
        if (!self)
            co_return;
        // The old list is left in place on failure, and its presence selects the text.
        _error = _sessions ? kLaterFailure : kFirstFailure;
    }
    _loading = false;
    rebuild();
}

// The session is taken by value because the row it came from may be rebuilt during the wait. The
// id set lets several sessions be closed at the same time, but not the same one twice.
QCoro::Task<> DeviceSessionsCard::_revoke(DeviceSession session)
{
    if (_revoking.contains(session.id) || !m_repository)
        co_return;
    QPointer<DeviceSessionsCard> self(this);
    const QString id = session.id;
    _revoking.insert(id);
    // The id is in the set by now, so the rebuilt row shows its button busy and disabled.
    rebuild();
    bool revoked = false;
    try {
        co_await m_repository->revokeSession(id);
        revoked = true;
    } catch (...) {
    }
    if (!self)
        co_return;
    // The session stays listed, and taking its id out of the set makes its button usable again for
    // another try.
    if (!revoked) {
        _error = kRevokeFailure;
        _revoking.remove(id);
        rebuild();
        co_return;
    }
    // Recorded before the refresh below, so that a request already on its way is filtered as well.
    _revokedHere.insert(id);
    // The row goes at once, without waiting for the server: with three sessions listed, the count
    // turns to "2 açık oturum".
    if (_sessions)
        _sessions->removeIf([&](const DeviceSession &s) { return s.id == id; });
    _error.reset();
    showMessage(revokedMessage);
    rebuild();
    // Returns immediately if a refresh is already running, which is enough because that one
    // applies the same filter.
    co_await _refresh();
    if (!self)
        co_return;
    _revoking.remove(id);
    rebuild();
}

void DeviceSessionsCard::showMessage(const QString &text)
{
    // A handler from the options takes precedence; otherwise the nearest snack bar host is used,
    // and without one the message is dropped.
    if (m_options.showMessage)
        m_options.showMessage(text, messageMs);
    else if (SnackBarHost *host = SnackBarHost::of(this))
        host->show(text, messageMs);
}

void DeviceSessionsCard::rebuild()
{
    m_refreshButton->setEnabled(!_loading);
    m_progress->setVisible(_loading);
    m_error->setVisible(_error.has_value());
    m_error->setText(_error.value_or(QString()));
    m_error->setAccessibleName(m_error->text());
    // No value means that no list has arrived yet, so the count stays hidden; an empty list is an
    // answer and gets its own sentence.
    m_count->setVisible(_sessions.has_value());
    if (_sessions) {
        m_count->setText(_sessions->isEmpty() ? QStringLiteral("Açık cihaz oturumu bulunamadı.")
                                              : QString::number(_sessions->size()) + QStringLiteral(" açık oturum"));
        m_count->setAccessibleName(m_count->text());
    }
    // A handful of rows, built anew only when the list or a revocation changed, so a
    // refresh never takes a button away under the pointer.
    const QList<DeviceSession> shown = _sessions.value_or(QList<DeviceSession>());
    // The flag lets the first call through, when the empty list equals the empty remembered one.
    // Later calls, such as those that just toggle the progress bar, stop here.
    if (m_rowsBuilt && shown == m_shownSessions && _revoking == m_shownRevoking)
        return;
    m_rowsBuilt = true;
    m_shownSessions = shown;
    m_shownRevoking = _revoking;
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // Deletion is deferred because this can run inside the click of a button in that very
            // row: the click calls _revoke(), which rebuilds before its first wait. Hiding makes
            // the row disappear right away.
            w->deleteLater();
        }
        delete item;
    }
    for (const DeviceSession &session : shown) {
        QWidget *row = sessionRow(session);
        m_listLayout->addWidget(row);
        // A child added to a parent that is already on screen starts hidden, so it is shown
        // explicitly.
        row->show();
    }
}

QWidget *DeviceSessionsCard::sessionRow(const DeviceSession &session)
{
    auto *row = new QWidget(m_list);
    row->setObjectName(QStringLiteral("device-session-row"));
    row->setProperty("sessionId", session.id);
    auto *outer = new QVBoxLayout(row);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(spacing::sm);
    auto *divider = new QFrame(row);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, Theme::scheme().outlineVariant);
    divider->setPalette(dividerPalette);
    outer->addWidget(divider);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, spacing::xs, 0, spacing::sm);
    body->setSpacing(spacing::md);
    const bool mobile = isMobile(session.deviceName);
    auto *icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("device-session-icon"));
    icon->setProperty("mobile", mobile);
    icon->setAccessibleName(mobile ? QStringLiteral("Telefon") : QStringLiteral("Bilgisayar"));
    icon->setPixmap(profileIcon(mobile ? ProfileIcon::phone : ProfileIcon::computer, Theme::scheme().primary)
                        .pixmap(QSize(24, 24)));
    icon->setFixedSize(24, 24);
    body->addWidget(icon, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A session without a device name gets a general label, and isMobile() has given it the
    // computer icon.
    auto *name = line(session.deviceName.value_or(QStringLiteral("Kavrion cihazı")),
                      QStringLiteral("device-session-name"), TextRole::Body, row);
    name->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    texts->addWidget(name);
    // The two times wrap as whole units on a narrow card.
    auto *times = new QWidget(row);
    auto *timesFlow = new FlowLayout(times, spacing::md, 0);
    timesFlow->setContentsMargins(0, 0, 0, 0);
    for (auto [text, name] : {std::pair{QStringLiteral("Son bağlantı: ") + dateTimeText(session.lastUsedAt),
                                        QStringLiteral("device-session-last-used")},
                              std::pair{QStringLiteral("Giriş: ") + dateTimeText(session.createdAt),
                                        QStringLiteral("device-session-created")}}) {
        QLabel *label = line(text, name, TextRole::Muted, times);
        // line() turns wrapping on; it is switched off here so that the flow layout moves a whole
        // label to the next row instead of breaking its text.
        label->setWordWrap(false);
        timesFlow->addWidget(label);
    }
    texts->addWidget(times);
    texts->addWidget(line(QStringLiteral("Cihaz: ") + shortDeviceId(session.deviceId),
                          QStringLiteral("device-session-device"), TextRole::Caption, row));
    body->addLayout(texts, 1);

    // This installation's own session gets the chip in place of the button, so it cannot be closed
    // from this card.
    if (session.isCurrent) {
        body->addWidget(new CurrentChip(row), 0, Qt::AlignVCenter);
    } else {
        auto *revoke = new BusyButton(row);
        revoke->setObjectName(QStringLiteral("device-session-revoke"));
        revoke->setText(QStringLiteral("Oturumu Kapat"));
        revoke->setAccessibleName(revoke->text());
        revoke->setCursor(Qt::PointingHandCursor);
        Theme::setVariant(revoke, ButtonVariant::Text);
        revoke->setIdleIcon(shellIcon(ShellIcon::logout, Theme::scheme().primary));
        // Read from the set, not from the old button, so a row rebuilt in the middle of a
        // revocation still appears busy.
        const bool busy = _revoking.contains(session.id);
        revoke->setBusy(busy);
        revoke->setEnabled(!busy);
        // The session is captured by value: the reference points into a list local to rebuild(),
        // which is gone by the time of a click.
        connect(revoke, &QPushButton::clicked, this, [this, session] { _revoke(session); });
        body->addWidget(revoke, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
    outer->addLayout(body);
    return row;
}

} // namespace kav
