/*
 * Shows the new version with a button that runs the callback given by the owner. The constructor
 * builds the widgets once, and arrange alone decides which grid cells they occupy. It runs at
 * construction and after each resize, and returns early while the choice between one and two rows
 * stays the same.
 */
#include "features/update/update_banner.h"

#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "features/update/update_icons.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace kav {

UpdateBanner::UpdateBanner(QWidget *parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this))
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_button(new QPushButton(QStringLiteral("Güncelle"), this))
{
    setObjectName(QStringLiteral("update-banner"));
    m_grid->setContentsMargins(spacing::lg, spacing::sm, spacing::md, spacing::sm);
    m_grid->setHorizontalSpacing(spacing::md);
    m_grid->setVerticalSpacing(spacing::xs);

    const QColor onContainer = Theme::scheme().onPrimaryContainer;
    m_icon->setPixmap(updateIcon(UpdateIcon::update, onContainer).pixmap(QSize(20, 20)));
    m_icon->setFixedSize(20, 20);
    m_text->setObjectName(QStringLiteral("update-banner-text"));
    m_text->setWordWrap(true);
    // Plain text keeps markup characters in the version from being interpreted.
    m_text->setTextFormat(Qt::PlainText);
    QPalette p = m_text->palette();
    p.setColor(QPalette::WindowText, onContainer);
    m_text->setPalette(p);
    m_text->setFont(Theme::font(typeSize::body, QFont::Medium));

    m_button->setObjectName(QStringLiteral("update-banner-button"));
    m_button->setAccessibleName(m_button->text());
    m_button->setCursor(Qt::PointingHandCursor);
    Theme::setVariant(m_button, ButtonVariant::Text);
    // The callback is looked up on each click, so setOnUpdate may replace it at any time; an empty
    // one makes the click do nothing.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_onUpdate)
            m_onUpdate();
    });
    arrange();
}

void UpdateBanner::setVersion(const QString &version)
{
    m_text->setText(QStringLiteral("Yeni güncelleme var: Kavrion ") + version);
    m_text->setAccessibleName(m_text->text());
}

QString UpdateBanner::text() const
{
    return m_text->text();
}

void UpdateBanner::arrange()
{
    // 14-point text may grow to at most 20 points before the row is too tight.
    const bool oneRow = width() >= oneRowMinWidth && scaledText(14.0) <= 20.0;
    // m_oneRow starts as true, so without m_arranged a first result of true would return here with
    // the grid still empty.
    if (m_arranged && oneRow == m_oneRow)
        return;
    m_arranged = true;
    m_oneRow = oneRow;
    // The widgets leave the grid first because the button moves between cell (0, 2) and a second
    // row spanning all three columns. At width 599 it always takes the second row.
    m_grid->removeWidget(m_icon);
    m_grid->removeWidget(m_text);
    m_grid->removeWidget(m_button);
    m_grid->setColumnStretch(1, 1);
    m_grid->addWidget(m_icon, 0, 0, Qt::AlignVCenter);
    m_grid->addWidget(m_text, 0, 1, Qt::AlignVCenter);
    if (oneRow)
        m_grid->addWidget(m_button, 0, 2, Qt::AlignVCenter);
    else
        m_grid->addWidget(m_button, 1, 0, 1, 3, Qt::AlignRight);
}

void UpdateBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void UpdateBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::scheme().primaryContainer);
}

} // namespace kav
