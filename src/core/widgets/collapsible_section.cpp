#include "core/widgets/collapsible_section.h"

#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kav {

CollapsibleSection::CollapsibleSection(const QString &title, QWidget *body, bool expanded, QWidget *parent)
    : QWidget(parent)
    , m_header(new QToolButton(this))
    , m_title(new QLabel(title, m_header))
    , m_subtitle(new QLabel(m_header))
    , m_chevron(new QLabel(m_header))
    , m_body(body)
    , m_expanded(expanded)
{
    setObjectName(QStringLiteral("collapsible-section"));
    m_header->setObjectName(QStringLiteral("collapsible-section-header"));
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setAutoRaise(true);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_header->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_title->setFont(Theme::font(typeSize::title, QFont::DemiBold));
    m_subtitle->setObjectName(QStringLiteral("collapsible-section-subtitle"));
    Theme::setTextRole(m_subtitle, TextRole::Muted);
    m_subtitle->setWordWrap(true);
    m_subtitle->hide();
    for (QLabel *label : {m_title, m_subtitle, m_chevron})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::sm);
    row->addLayout(texts, 1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    layout->addWidget(m_header);
    if (m_body) {
        m_body->setParent(this);
        layout->addWidget(m_body);
    }
    connect(m_header, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    refreshHeader();
}

void CollapsibleSection::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    refreshHeader();
    Q_EMIT expandedChanged(expanded);
}

void CollapsibleSection::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    refreshHeader();
}

QString CollapsibleSection::subtitle() const
{
    return m_subtitle->text();
}

void CollapsibleSection::refreshHeader()
{
    if (m_body)
        m_body->setVisible(m_expanded);
    const QIcon icon =
        toolIcon(m_expanded ? ToolIcon::expandLess : ToolIcon::expandMore, Theme::scheme().onSurfaceVariant);
    m_chevron->setPixmap(icon.pixmap(QSize(density::icon, density::icon), devicePixelRatioF()));
    m_header->setMinimumHeight(m_header->layout()->sizeHint().height());
    m_header->setAccessibleName(m_title->text() +
                                (m_expanded ? QStringLiteral(" (açık)") : QStringLiteral(" (kapalı)")));
    m_header->setAccessibleDescription(m_subtitle->text());
}

} // namespace kav
