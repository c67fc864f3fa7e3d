/*
 * Lays the sidebar over the shell as an overlay in narrow windows, and shows a plain titled page
 * for a section. The overlay creates its sidebar on first use and holds earlier inputs until then.
 * Opening and closing each list the shell's children before and after the change and pass both
 * lists to announceCover. While it is open, Tab goes round the sidebar's own stops, and closing it
 * reports whether the focus was inside.
 */
#include "features/shell/shell_chrome.h"

#include "core/widgets/covered_accessible.h"
#include "core/widgets/theme.h"
#include "features/shell/shell_focus.h"
#include "features/shell/sidebar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

// ---- ShellDrawer ----

ShellDrawer::ShellDrawer(int panelWidth, QWidget *parent)
    : QWidget(parent)
    , m_panelWidth(panelWidth)
{
    setObjectName(QStringLiteral("shell-drawer"));
    // The scrim takes no focus itself; the drawer's controls do.
    setFocusPolicy(Qt::NoFocus);
    // Hidden explicitly, because a child that was merely not shown yet would appear together with
    // its parent.
    hide();
}

Sidebar *ShellDrawer::sidebar()
{
    if (!m_sidebar) {
        m_sidebar = new Sidebar(this);
        m_sidebar->setGeometry(0, 0, m_panelWidth, height());
        if (m_inputs)
            m_sidebar->setInputs(*m_inputs);
        m_inputs.reset();
    }
    return m_sidebar;
}

void ShellDrawer::setInputs(Sidebar::Inputs inputs)
{
    if (m_sidebar)
        m_sidebar->setInputs(std::move(inputs));
    else
        m_inputs = std::move(inputs);
}

void ShellDrawer::open()
{
    sidebar();
    QWidget *shell = parentWidget();
    // Listed before show(), as the comparison needs the earlier state. A drawer that is already
    // open counts as the cover here too, so opening it again compares like with like.
    const QList<QWidget *> seen = shell ? childrenFromCover(shell, isVisible() ? this : nullptr) : QList<QWidget *>();
    if (shell)
        setGeometry(shell->rect());
    show();
    raise();
    if (shell)
        announceCover(shell, seen, childrenFromCover(shell, this));
    // Looked up only after show(): isTabStop rejects widgets below a hidden ancestor.
    const std::vector<QWidget *> stops = tabStopsWithin(m_sidebar);
    if (!stops.empty())
        stops.front()->setFocus(Qt::OtherFocusReason);
}

void ShellDrawer::close()
{
    if (!isVisible())
        return;
    // Read before hide(), since Qt moves the focus away from a widget that is being hidden.
    QWidget *focused = window()->focusWidget();
    const bool hadFocus = focused && isAncestorOf(focused);
    hide();
    if (QWidget *shell = parentWidget())
        announceCover(shell, childrenFromCover(shell, this), childrenFromCover(shell, nullptr));
    if (hadFocus)
        Q_EMIT closedWithFocus();
}

bool ShellDrawer::focusNextPrevChild(bool next)
{
    if (!isVisible() || !m_sidebar)
        return QWidget::focusNextPrevChild(next);
    const std::vector<QWidget *> stops = tabStopsWithin(m_sidebar);
    if (stops.empty())
        return QWidget::focusNextPrevChild(next);
    const int count = int(stops.size());
    const auto current = std::find(stops.begin(), stops.end(), window()->focusWidget());
    // A focus outside the list starts at -1 going forward, so the step lands on the first stop,
    // and at 0 going back, so it wraps to the last. With five stops, Shift+Tab at 0 gives (-1 % 5
    // + 5) % 5 = 4, and Tab at 4 gives 0.
    int index = current == stops.end() ? (next ? -1 : 0) : int(current - stops.begin());
    index = ((index + (next ? 1 : -1)) % count + count) % count;
    stops[std::size_t(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ShellDrawer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_sidebar)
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
    // Accepted over the panel too, so a press the sidebar lets through does not travel on to the
    // shell.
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
    m_titleRow = new QHBoxLayout;
    // The stretch gives the title the free width, which keeps actions added later at the right
    // end.
    m_titleRow->addWidget(title, 1);
    layout->addLayout(m_titleRow);
    layout->addStretch(1);
}

void SectionPage::addTitleAction(QWidget *action)
{
    action->setParent(this);
    m_titleRow->addWidget(action, 0, Qt::AlignVCenter);
}

} // namespace kav
