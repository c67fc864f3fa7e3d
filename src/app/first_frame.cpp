#include "app/first_frame.h"

#include "core/support/later_pass.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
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

    FirstFrameHook(QWidget *window, std::vector<std::function<void()>> steps)
        : QObject(window)
        , m_window(window)
        , m_steps(std::move(steps))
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
        runStep();
        return true;
    }

private:
    void runStep()
    {
        const std::function<void()> step = std::move(m_steps[m_done++]);
        const QPointer<FirstFrameHook> self(this);
        step();
        if (!self)
            return;
        // Started only now: timers that came due while the step ran go before the next one.
        if (m_done < m_steps.size())
            m_next.start();
        else
            deleteLater();
    }

    QWidget *m_window;
    std::vector<std::function<void()>> m_steps;
    size_t m_done = 0;
    LaterPass m_next{this, [this] { runStep(); }};
    bool m_armed = false;
};

} // namespace

void afterFirstFrame(QWidget *window, std::vector<std::function<void()>> steps)
{
    std::erase_if(steps, [](const std::function<void()> &step) { return !step; });
    if (window && !steps.empty())
        new FirstFrameHook(window, std::move(steps));
}

} // namespace kav
