#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace kav {

class WindowControl;

// One of the three caption buttons: a drawn icon, a tooltip that is also its accessible name.
class CaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Icon { Minimize, Maximize, Restore, Close };

    CaptionButton(Icon icon, const QString &tooltip, bool isClose, QWidget *parent = nullptr);
    void setIconKind(Icon icon, const QString &tooltip);
    Icon iconKind() const { return m_icon; }
    bool isClose() const { return m_isClose; }
    QSize sizeHint() const override { return {40, 34}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Icon m_icon;
    bool m_isClose;
    bool m_hovered = false;
};

// Our own caption: logo, product name, drag-to-move, double-click to maximise or restore,
// the window menu on a right click or Alt+Space, and the caption buttons.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 52;
    static constexpr int subtitleMinWidth = 440;

    explicit TitleBar(WindowControl *control, QWidget *parent = nullptr);

public Q_SLOTS:
    void onWindowEvent(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class TitleBarDragArea;
    void _refresh();
    void _toggleMaximize();
    void rebuild();

    QPointer<WindowControl> m_control;
    bool _maximized = false;
    bool _focused = true;
    QWidget *m_name = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_subtitle = nullptr;
    CaptionButton *m_maximize = nullptr;
};

// Places the application below our own title bar, or leaves it alone when the native
// caption is in use (the configuration failed, was late, or was skipped).
class DesktopWindowFrame : public QWidget {
    Q_OBJECT
public:
    explicit DesktopWindowFrame(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    TitleBar *titleBar() const { return m_titleBar; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChildren();

    QWidget *m_child = nullptr;
    TitleBar *m_titleBar = nullptr;
};

} // namespace kav
