/*
 * Presents the state of the nearest AppUpdateScope and sends button clicks back to it. attach
 * finds the scope and subscribes to its changed signal; rebuild then rewrites the version, status
 * line and button from what the scope holds. The card keeps no copy of that state, so each rebuild
 * starts afresh and also works with no scope at all.
 */
#include "features/update/update_status_card.h"

#include "core/widgets/theme.h"
#include "features/update/app_update_scope.h"
#include "features/update/busy_button.h"
#include "features/update/update_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

UpdateStatusCard::UpdateStatusCard(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("update-status-card"));
    Theme::setCard(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->setSpacing(spacing::sm);

    auto *title = new QLabel(QStringLiteral("Uygulama Güncellemeleri"), this);
    title->setObjectName(QStringLiteral("update-status-title"));
    title->setAccessibleName(title->text());
    Theme::setTextRole(title, TextRole::Title);
    column->addWidget(title);
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("update-status-version"));
    column->addWidget(m_version);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("update-status-line"));
    m_status->setWordWrap(true);
    Theme::setTextRole(m_status, TextRole::Muted);
    column->addWidget(m_status);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, spacing::xs, 0, 0);
    m_button = new BusyButton(this);
    m_button->setObjectName(QStringLiteral("update-status-button"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setIdleIcon(updateIcon(UpdateIcon::update, Theme::scheme().primary));
    Theme::setVariant(m_button, ButtonVariant::Outlined);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!m_scope)
            return;
        // Decided at the moment of the click, by the same test that chooses the button's label in
        // rebuild: a known release is installed, otherwise a check starts.
        if (m_scope->release())
            m_scope->onInstall();
        else
            m_scope->onCheck();
    });
    row->addWidget(m_button);
    row->addStretch(1);
    column->addLayout(row);

    // Comes after all widgets exist, because attach ends in rebuild, which writes to them.
    attach();
}

bool UpdateStatusCard::event(QEvent *event)
{
    // The scope depends on where the card is placed; its page may be placed after it is
    // built, so it looks again when shown.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        attach();
    return QWidget::event(event);
}

void UpdateStatusCard::attach()
{
    AppUpdateScope *scope = AppUpdateScope::maybeOf(this);
    // attach runs on every show, so the comparison prevents a second connection to the same scope,
    // which would rebuild the card twice per change. The old scope is disconnected before a new
    // one takes its place.
    if (scope != m_scope) {
        if (m_scope)
            disconnect(m_scope, nullptr, this, nullptr);
        m_scope = scope;
        if (scope)
            connect(scope, &AppUpdateScope::changed, this, &UpdateStatusCard::rebuild);
    }
    // Runs even when the scope is the same or null, so the labels are filled from the start.
    rebuild();
}

QString UpdateStatusCard::statusText() const
{
    return m_status->text();
}

void UpdateStatusCard::rebuild()
{
    const AppUpdateScope *scope = m_scope;
    const bool versionKnown = scope && scope->installedVersion();
    m_version->setVisible(versionKnown);
    if (versionKnown) {
        m_version->setText(QStringLiteral("Kurulu sürüm: ") + *scope->installedVersion());
        m_version->setAccessibleName(m_version->text());
    }

    // The first match wins: failure, then a known release, then the last success. After a failed
    // check with a release already known, the line reports the failure while the button still
    // offers the installation. The time is local, so a success at 09:05 UTC reads 12:05 at UTC+3.
    QString status = QStringLiteral("Açılışta ve uygulama açıkken otomatik kontrol edilir.");
    if (scope && scope->failed())
        status = QStringLiteral("Kontrol tamamlanamadı; otomatik yeniden denenecek.");
    else if (scope && scope->release())
        status = QStringLiteral("Yeni sürüm hazır. Uygulamadan çıkmadan indirebilirsiniz.");
    else if (scope && scope->lastSuccess())
        status = QStringLiteral("Son başarılı kontrol: ") + scope->lastSuccess()->toLocalTime().toString(u"HH:mm") +
                 QStringLiteral(". Kavrion güncel.");
    m_status->setText(status);
    m_status->setAccessibleName(status);

    if (scope && scope->checking())
        m_button->setText(QStringLiteral("Güncelleme kontrol ediliyor"));
    else if (scope && scope->release())
        m_button->setText(QStringLiteral("Yeni Sürümü Yükle"));
    else
        m_button->setText(QStringLiteral("Güncellemeleri Kontrol Et"));
    m_button->setAccessibleName(m_button->text());
    // Without a scope nothing can be checked.
    m_button->setEnabled(scope && !scope->checking());
    // Must follow setText, because setBusy places the spinner by measuring the button's current
    // text.
    m_button->setBusy(scope && scope->checking());
}

} // namespace kav
