/*
 * Swaps a button's icon for a spinner without moving its text. setBusy reserves the icon's space
 * with a transparent pixmap and placeSpinner computes where that space lies; a resize while busy
 * computes it again.
 */
#include "features/update/busy_button.h"

#include "app/progress_indicator.h"

#include <QPixmap>

#include <algorithm>

namespace kav {

namespace {
constexpr int kSpinnerSize = 14;
constexpr int kIconTextGap = 4;
} // namespace

BusyButton::BusyButton(QWidget *parent)
    : QPushButton(parent)
    , m_spinner(new CircularProgressIndicator(kSpinnerSize, this))
{
    m_spinner->setObjectName(QStringLiteral("busy-button-spinner"));
    m_spinner->hide();
}

void BusyButton::setIdleIcon(const QIcon &icon)
{
    // While busy the icon is only stored, and setBusy(false) shows it.
    m_idleIcon = icon;
    if (!m_busy)
        setIcon(icon);
}

void BusyButton::setBusy(bool busy)
{
    m_busy = busy;
    if (busy) {
        // A blank icon keeps the text where it was; the spinner stands on it.
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        placeSpinner();
    } else {
        setIcon(m_idleIcon);
    }
    m_spinner->setVisible(busy);
}

void BusyButton::placeSpinner()
{
    // The icon and text are centred together.
    const int content = iconSize().width() + kIconTextGap + fontMetrics().horizontalAdvance(text());
    // With width 200, a 16-pixel icon and 100 pixels of text, content is 120, so x is 40 + 1 = 41.
    // A button narrower than its content starts from 0.
    const int x = std::max(0, (width() - content) / 2) + (iconSize().width() - kSpinnerSize) / 2;
    m_spinner->setGeometry(x, (height() - kSpinnerSize) / 2, kSpinnerSize, kSpinnerSize);
}

void BusyButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    if (m_busy)
        placeSpinner();
}

} // namespace kav
