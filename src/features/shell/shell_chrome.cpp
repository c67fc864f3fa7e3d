#include "features/shell/shell_chrome.h"

#include "core/widgets/theme.h"
#include "features/shell/sidebar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kav {

// ---- ShellDrawer ----

ShellDrawer::ShellDrawer(int panelWidth, QWidget *parent)
    : QWidget(parent)
    , m_panelWidth(panelWidth)
    , m_sidebar(new Sidebar(this))
{
    setObjectName(QStringLiteral("shell-drawer"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

void ShellDrawer::open()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void ShellDrawer::close()
{
    hide();
}

void ShellDrawer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_sidebar->setGeometry(0, 0, m_panelWidth, height());
}

void ShellDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor scrim = Theme::scheme().scrim;
    scrim.setAlphaF(0.45f);
    painter.fillRect(rect().adjusted(m_panelWidth, 0, 0, 0), scrim);
    // A soft edge where the panel meets the scrim.
    QLinearGradient shade(m_panelWidth, 0, m_panelWidth + 12, 0);
    QColor dark = Theme::scheme().scrim;
    dark.setAlphaF(0.35f);
    shade.setColorAt(0, dark);
    shade.setColorAt(1, Qt::transparent);
    painter.fillRect(QRect(m_panelWidth, 0, 12, height()), shade);
}

void ShellDrawer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->position().x() > m_panelWidth)
        close();
}

void ShellDrawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- SectionPage ----

SectionPage::SectionPage(AppSection section, QWidget *parent)
    : QWidget(parent)
    , m_section(section)
{
    setObjectName(QStringLiteral("page-") + appSectionName(section));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing::xxl, spacing::xl, spacing::xxl, spacing::xl);
    auto *title = new QLabel(appSectionTitle(section), this);
    title->setObjectName(QStringLiteral("page-title"));
    title->setAccessibleName(title->text());
    Theme::setTextRole(title, TextRole::Headline);
    layout->addWidget(title);
    layout->addStretch(1);
}

} // namespace kav
