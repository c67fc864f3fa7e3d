#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <qcoro/qcorotask.h>

namespace kav {

// What the start-up asks of the host window before the first screen.
struct WindowOptions {
    QSize minimumSize;
    QColor backgroundColor;
    QString title;
    bool titleBarHidden = true;
    bool windowButtonsHidden = true;
};

// The host window's control: set-up, state queries, window actions and the window events
// "maximize", "unmaximize", "minimize", "restore", "focus" and "blur".
class WindowControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<> ensureInitialized() = 0;
    // Applies the options; completes when the window is ready to be shown.
    virtual QCoro::Task<> waitUntilReadyToShow(WindowOptions options) = 0;
    // Hidden: our own title bar draws the caption. Normal: the native caption and buttons.
    virtual QCoro::Task<> setTitleBarHidden(bool hidden) = 0;

    virtual bool isMaximized() const = 0;
    virtual bool isFocused() const = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void close() = 0;
    virtual void popUpWindowMenu(const QPoint &globalPos) = 0;
    // Hands the move over to the window system; false when it cannot take it.
    virtual bool startDragging() = 0;
    virtual QWidget *window() const = 0;

Q_SIGNALS:
    void windowEvent(const QString &name);
};

// The control of one top-level widget: a frameless window whose edges still resize it,
// moved by the window system and with a window menu of our own.
class QtWindowControl : public WindowControl {
    Q_OBJECT
public:
    explicit QtWindowControl(QWidget *window, QObject *parent = nullptr);
    ~QtWindowControl() override;

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options) override;
    QCoro::Task<> setTitleBarHidden(bool hidden) override;

    bool isMaximized() const override;
    bool isFocused() const override;
    void minimize() override;
    void maximize() override;
    void unmaximize() override;
    void close() override;
    void popUpWindowMenu(const QPoint &globalPos) override;
    bool startDragging() override;
    QWidget *window() const override { return m_window; }

    // Width of the band along a frameless window's edges that resizes it.
    static constexpr int resizeBorder = 6;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchNativeWindow();
    bool handleEdgeEvent(QEvent *event);
    Qt::Edges edgesAt(const QPoint &pos) const;

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_nativeWindow;
    bool m_edgeCursor = false;
};

} // namespace kav
