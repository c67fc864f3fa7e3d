#include "app/first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kav {

namespace {

// Watches the application's events for the window's first expose; owned by the window.
class FirstFrameHook : public QObject {
public:
    static QEvent::Type runEvent()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    FirstFrameHook(QWidget *window, std::function<void()> work)
        : QObject(window)
        , m_window(window)
        , m_work(std::move(work))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || m_armed)
            return false;
        QWindow *handle = m_window->windowHandle();
        if (watched != handle || !handle->isExposed())
            return false;
        m_armed = true;
        qApp->removeEventFilter(this);
        // Low priority: what the expose set off elsewhere (the host telling the launcher that
        // the window is up) runs first.
        QCoreApplication::postEvent(this, new QEvent(runEvent()), Qt::LowEventPriority);
        return false;
    }

    bool event(QEvent *event) override
    {
        if (event->type() != runEvent())
            return QObject::event(event);
        const std::function<void()> work = std::move(m_work);
        deleteLater();
        work();
        return true;
    }

private:
    QWidget *m_window;
    std::function<void()> m_work;
    bool m_armed = false;
};

} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> work)
{
    if (window && work)
        new FirstFrameHook(window, std::move(work));
}

} // namespace kav
