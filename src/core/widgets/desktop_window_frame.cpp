/*
 * Draws the application's own title bar above the content and turns mouse, button and keyboard
 * input into calls on the window control. The frame decides at construction whether a bar exists,
 * then places bar and child by hand. State flows the other way through window events: the bar asks
 * the control whether it is maximized and focused, and updates the maximize button and the name's
 * colour. The drag area starts a system move, or moves the window itself where that is refused.
 */
#include "core/widgets/desktop_window_frame.h"

#include "core/widgets/desktop_window.h"
#include "core/widgets/theme.h"
#include "core/widgets/window_control.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <algorithm>
#include <optional>

namespace kav {

namespace {

// A one-line text cut with an ellipsis when it does not fit; drawn in WindowText.
class ElidedText : public QWidget {
public:
    ElidedText(const QString &text, const QFont &font, QRgb color, QWidget *parent)
        : QWidget(parent)
        , m_text(text)
    {
        setFont(font);
        setColor(color);
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Mouse events pass through to the drag area beneath, so the window can also be dragged by
        // its texts; the logo and the divider do the same.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The colour is kept in the palette, where paintEvent reads it, so it can change with the
    // window's focus.
    void setColor(QRgb color)
    {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(color));
        setPalette(p);
        update();
    }
    QString text() const { return m_text; }
    // The two extra pixels leave some slack so that a text given its full width is not cut.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(m_text) + 2, fm.height()};
    }
    // Room for the ellipsis alone, which lets the layout shrink the text instead of holding the
    // window wide.
    QSize minimumSizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(QStringLiteral("…")), fm.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // Cut anew at each paint for the current width; m_text and the accessible name keep the
        // full text.
        const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString m_text;
};

// The logo scaled to fit a white, rounded 62 x 30 box.
class LogoBox : public QWidget {
public:
    explicit LogoBox(QWidget *parent)
        : QWidget(parent)
        , m_logo(Theme::smallLogo())
    {
        setFixedSize(62, 30);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QStringLiteral("Kavrion"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), radius::medium, radius::medium);
        // Without a logo the white box is still drawn, so the row keeps its look.
        if (m_logo.isNull())
            return;
        // The margins leave 54 x 24 pixels. A 200 x 100 logo would be 27 high at full width, so
        // the height limits it and it is drawn at 48 x 24, centred.
        const QRect inner = rect().adjusted(4, 3, -4, -3);
        const QSize fitted = m_logo.size().scaled(inner.size(), Qt::KeepAspectRatio);
        const QRect target(inner.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.drawPixmap(target, m_logo);
    }

private:
    QPixmap m_logo;
};

// A thin vertical line with 16 pixels on each side.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        // 16 + 1 + 16 pixels; the gaps are part of the widget, so hiding it removes them as well.
        setFixedSize(33, 20);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(16, 0, 1, height()), QColor::fromRgba(colors::slate600));
    }
};

} // namespace

// The part of the bar left of the buttons: drag to move, double click, window menu.
class TitleBarDragArea : public QWidget {
public:
    explicit TitleBarDragArea(TitleBar *bar)
        : QWidget(bar)
        , m_bar(bar)
    {
        setObjectName(QStringLiteral("title-bar-drag-area"));
    }

protected:
    // A left press just arms the drag; the move starts in mouseMoveEvent once the pointer has gone
    // far enough, which leaves plain clicks and double clicks alone.
    void mousePressEvent(QMouseEvent *event) override
    {
        WindowControl *control = m_bar->m_control;
        if (event->button() == Qt::LeftButton) {
            m_armed = true;
            m_pressGlobal = event->globalPosition().toPoint();
        } else if (event->button() == Qt::RightButton && control) {
            control->popUpWindowMenu(event->globalPosition().toPoint());
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        WindowControl *control = m_bar->m_control;
        QWidget *window = control ? control->window() : nullptr;
        const QPoint global = event->globalPosition().toPoint();
        // Once the window is being moved by hand, each move event is handled here and must not
        // reach the start of a new drag below.
        if (m_manualOffset && window) {
            window->move(global - *m_manualOffset);
            return;
        }
        if (!m_armed || !(event->buttons() & Qt::LeftButton) || !control)
            return;
        if ((global - m_pressGlobal).manhattanLength() < QApplication::startDragDistance())
            return;
        // Disarmed before the system move is asked for, so one press asks for it once, whatever
        // the answer.
        m_armed = false;
        // Platforms without a system move get the window moved by hand.
        if (!control->startDragging() && window && !control->isMaximized()) {
            // Measured from the point of the press, so that point stays under the pointer. Pressed
            // at (500, 20) with the window at (400, 10), the offset is (100, 10); with the pointer
            // at (530, 40) the window goes to (430, 30).
            m_manualOffset = m_pressGlobal - window->frameGeometry().topLeft();
            window->move(global - *m_manualOffset);
        }
    }

    void mouseReleaseEvent(QMouseEvent *) override
    {
        m_armed = false;
        m_manualOffset.reset();
    }

    // Qt sends this in place of the second press, so the drag stays disarmed and a small movement
    // during the double click does not pull the window away.
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        m_armed = false;
        if (event->button() == Qt::LeftButton)
            m_bar->_toggleMaximize();
        event->accept();
    }

private:
    TitleBar *m_bar;
    bool m_armed = false;
    QPoint m_pressGlobal;
    // Holds a value just while the window is moved by hand; the release empties it.
    std::optional<QPoint> m_manualOffset;
};

CaptionButton::CaptionButton(Icon icon, const QString &tooltip, bool isClose, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_isClose(isClose)
{
    setFixedSize(40, 34);
    // Out of the pages' Tab rounds, as a native caption's buttons are: the keyboard has
    // the window menu (Alt+Space) for them, assistive tools press them.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setIconKind(icon, tooltip);
}

// Tooltip and accessible name change together with the icon, so the maximize button is announced
// by what it does now.
void CaptionButton::setIconKind(Icon icon, const QString &tooltip)
{
    m_icon = icon;
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    update();
}

void CaptionButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Paints the background first and the icon over it. The background appears on hover or press; a
// pressed close button gets darker than its hover colour, the others lighter.
void CaptionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool active = m_hovered || isDown();
    if (active) {
        QColor fill = QColor::fromRgba(m_isClose ? colors::captionCloseHover : colors::captionHover);
        if (isDown())
            fill = m_isClose ? fill.darker(112) : QColor::fromRgba(colors::captionHover).lighter(130);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), radius::caption, radius::caption);
    }

    // The close icon turns white on its highlighted background; the other icons keep their colour
    // in every state.
    QPen pen(QColor::fromRgba(m_isClose && active ? 0xFFFFFFFF : colors::captionIcon), 1.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // An 18 x 18 icon box in the middle of the button.
    painter.translate((width() - 18) / 2.0, (height() - 18) / 2.0);
    // The origin now lies at ((40 - 18) / 2, (34 - 18) / 2) = (11, 8), so the minimize line from
    // (4, 9) to (14, 9) appears at (15, 17) to (25, 17).
    switch (m_icon) {
    case Icon::Minimize:
        painter.drawLine(QPointF(4, 9), QPointF(14, 9));
        break;
    case Icon::Maximize:
        painter.drawRoundedRect(QRectF(4, 4, 10, 10), 1.5, 1.5);
        break;
    // The front square is drawn whole. The back one is an open path of its top and right edges,
    // because with no fill its other edges would show through the front square.
    case Icon::Restore: {
        painter.drawRoundedRect(QRectF(3.5, 6.5, 8, 8), 1.5, 1.5);
        QPainterPath back;
        back.moveTo(6.5, 4.5);
        back.quadTo(6.5, 3.5, 7.5, 3.5);
        back.lineTo(13.5, 3.5);
        back.quadTo(14.5, 3.5, 14.5, 4.5);
        back.lineTo(14.5, 10.5);
        back.quadTo(14.5, 11.5, 13.5, 11.5);
        painter.drawPath(back);
        break;
    }
    case Icon::Close:
        painter.drawLine(QPointF(4.5, 4.5), QPointF(13.5, 13.5));
        painter.drawLine(QPointF(13.5, 4.5), QPointF(4.5, 13.5));
        break;
    }
}

// Accepts a null control: the bar is then still built and drawn, but its buttons and menu key do
// nothing. The children must exist before the closing _refresh, which writes to the maximize
// button and the name.
TitleBar::TitleBar(WindowControl *control, QWidget *parent)
    : QWidget(parent)
    , m_control(control)
{
    setObjectName(QStringLiteral("desktop-title-bar"));
    setFixedHeight(barHeight);
    setAutoFillBackground(false);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *drag = new TitleBarDragArea(this);
    auto *dragRow = new QHBoxLayout(drag);
    dragRow->setContentsMargins(16, 0, 12, 0);
    dragRow->setSpacing(0);
    auto *logo = new LogoBox(drag);
    logo->setObjectName(QStringLiteral("title-bar-logo"));
    dragRow->addWidget(logo, 0, Qt::AlignVCenter);
    dragRow->addSpacing(12);
    auto *name = new ElidedText(QStringLiteral("Kavrion"), Theme::font(14, QFont::Bold), colors::titleText, drag);
    name->setObjectName(QStringLiteral("title-bar-name"));
    m_name = name;
    dragRow->addWidget(name, 0, Qt::AlignVCenter);
    m_divider = new Divider(drag);
    m_divider->setObjectName(QStringLiteral("title-bar-divider"));
    dragRow->addWidget(m_divider, 0, Qt::AlignVCenter);
    m_subtitle = new ElidedText(QStringLiteral("Kurs Yönetim Sistemi"), Theme::font(11), colors::titleSubtitle, drag);
    m_subtitle->setObjectName(QStringLiteral("title-bar-subtitle"));
    dragRow->addWidget(m_subtitle, 0, Qt::AlignVCenter);
    dragRow->addStretch(1);
    // The drag area takes all the stretch, so the empty space up to the buttons also moves the
    // window.
    row->addWidget(drag, 1);

    auto *minimize = new CaptionButton(CaptionButton::Icon::Minimize, QStringLiteral("Küçült"), false, this);
    minimize->setObjectName(QStringLiteral("title-bar-minimize"));
    m_maximize = new CaptionButton(CaptionButton::Icon::Maximize, QStringLiteral("Büyüt"), false, this);
    m_maximize->setObjectName(QStringLiteral("title-bar-maximize"));
    auto *close = new CaptionButton(CaptionButton::Icon::Close, QStringLiteral("Kapat"), true, this);
    close->setObjectName(QStringLiteral("title-bar-close"));
    row->addWidget(minimize, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(m_maximize, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(close, 0, Qt::AlignVCenter);
    row->addSpacing(10);

    connect(minimize, &QAbstractButton::clicked, this, [this] {
        if (m_control)
            m_control->minimize();
    });
    connect(m_maximize, &QAbstractButton::clicked, this, [this] { _toggleMaximize(); });
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_control)
            m_control->close();
    });
    if (control)
        connect(control, &WindowControl::windowEvent, this, &TitleBar::onWindowEvent);
    // Opens the window menu just below the bar, in line with the logo's 16 pixel margin. The
    // window context makes the key work wherever the focus is within the window.
    auto *menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    menuKey->setObjectName(QStringLiteral("title-bar-menu-key"));
    menuKey->setContext(Qt::WindowShortcut);
    connect(menuKey, &QShortcut::activated, this, [this] {
        if (m_control)
            m_control->popUpWindowMenu(mapToGlobal(QPoint(16, barHeight)));
    });
    _refresh();
}

// Only events that can change the maximized or focused state matter here; other names are ignored.
void TitleBar::onWindowEvent(const QString &name)
{
    static const QStringList watched = {QStringLiteral("maximize"), QStringLiteral("unmaximize"),
                                        QStringLiteral("restore"), QStringLiteral("focus"), QStringLiteral("blur")};
    if (watched.contains(name))
        _refresh();
}

// Both flags are read from the control each time instead of being derived from the event's name,
// so a missed event is made good by the next one.
void TitleBar::_refresh()
{
    if (!m_control)
        return;
    _maximized = m_control->isMaximized();
    _focused = m_control->isFocused();
    rebuild();
}

// Decides by asking the control, not by the stored flag, which may be out of date. The refresh
// afterwards shows the state at once; a window that changes later is caught by its event.
void TitleBar::_toggleMaximize()
{
    if (!m_control)
        return;
    if (m_control->isMaximized())
        m_control->unmaximize();
    else
        m_control->maximize();
    _refresh();
}

void TitleBar::rebuild()
{
    if (_maximized)
        m_maximize->setIconKind(CaptionButton::Icon::Restore, QStringLiteral("Önceki boyuta dön"));
    else
        m_maximize->setIconKind(CaptionButton::Icon::Maximize, QStringLiteral("Büyüt"));
    // The cast relies on the constructor having put an ElidedText in m_name; another widget type
    // there would be undefined behaviour.
    static_cast<ElidedText *>(m_name)->setColor(_focused ? colors::titleText : colors::titleTextInactive);
}

// Below the minimum width the divider and the subtitle go together, leaving the room to the logo
// and the name.
void TitleBar::resizeEvent(QResizeEvent *event)
{
    const bool wide = width() >= subtitleMinWidth;
    m_divider->setVisible(wide);
    m_subtitle->setVisible(wide);
    QWidget::resizeEvent(event);
}

// The gradient stays flat over the first 55 percent, so on a bar 1000 pixels wide the colour
// starts to change at x = 550. The line along the bottom is drawn last, partly transparent, over
// it.
void TitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0.0, QColor::fromRgba(colors::windowBackground));
    gradient.setColorAt(0.55, QColor::fromRgba(colors::windowBackground));
    gradient.setColorAt(1.0, QColor::fromRgba(colors::titleBarEnd));
    painter.fillRect(rect(), gradient);
    QColor line = QColor::fromRgba(colors::titleBarLine);
    line.setAlphaF(0.75f);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}

// The choice of frame is made once, here, so DesktopWindow::initialize must have finished before;
// a later change is not picked up. The child is reparented to the frame, and an empty widget
// stands in for a null one.
DesktopWindowFrame::DesktopWindowFrame(QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_child(child ? child : new QWidget)
{
    setObjectName(QStringLiteral("desktop-window-frame"));
    m_child->setParent(this);
    m_child->show();
    WindowControl *control = DesktopWindow::windowControl();
    if (DesktopWindow::customFrame() && control)
        m_titleBar = new TitleBar(control, this);
    layoutChildren();
}

// A widget without a layout reports a hint of (-1, -1); raising it to zero keeps that from taking
// a pixel off the bar's height.
QSize DesktopWindowFrame::sizeHint() const
{
    const QSize inner = m_child->sizeHint().expandedTo(QSize(0, 0));
    return m_titleBar ? QSize(inner.width(), inner.height() + TitleBar::barHeight) : inner;
}

void DesktopWindowFrame::resizeEvent(QResizeEvent *event)
{
    layoutChildren();
    QWidget::resizeEvent(event);
}

// No layout object is used, so this must run whenever the size changes. A frame lower than the bar
// gives the child a height of zero instead of a negative one.
void DesktopWindowFrame::layoutChildren()
{
    const int w = width(), h = height();
    if (!m_titleBar) {
        m_child->setGeometry(0, 0, w, h);
        return;
    }
    m_titleBar->setGeometry(0, 0, w, TitleBar::barHeight);
    m_child->setGeometry(0, TitleBar::barHeight, w, std::max(0, h - TitleBar::barHeight));
    m_titleBar->raise();
}

} // namespace kav
