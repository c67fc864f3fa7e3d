/*
 * Sets up the host window at start-up and decides whether the application draws its own title bar.
 * initialize races the configuration against a time limit; success in time switches the custom
 * frame on, and failure or lateness brings the native caption back. A shared Race object links the
 * running operation, the timer and the waiting coroutine, and outlives the wait when the operation
 * is late.
 */
#include "core/widgets/desktop_window.h"

#include "core/widgets/theme.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace kav {

namespace {

// Shared by the whole process and written by initialize; code that picks a frame must read it
// after initialize has ended.
bool s_customFrame = false;
QPointer<WindowControl> s_control;

// One operation raced against a time limit. The operation keeps running after the
// limit; how it ends is still recorded, and onSettled runs then.
struct Race {
    // Kept apart from timedOut: an operation can be over its limit and still Pending, and later
    // become Completed or Failed.
    enum class Outcome { Pending, Completed, Failed };
    Outcome outcome = Outcome::Pending;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    std::function<void()> onSettled;

    bool decided() const { return outcome != Outcome::Pending || timedOut; }
    void wake()
    {
        // The handle is cleared before resuming, so an operation that settles after the timeout
        // finds no waiter and cannot resume the coroutine twice.
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

struct RaceAwaiter {
    std::shared_ptr<Race> race;
    bool await_ready() const noexcept { return race->decided(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

// Takes in every exception of the operation and records it as Failed, since nobody awaits this
// task to receive one.
QCoro::Task<> settle(QCoro::Task<> operation, std::shared_ptr<Race> race)
{
    try {
        co_await std::move(operation);
        race->outcome = Race::Outcome::Completed;
    } catch (...) {
        race->outcome = Race::Outcome::Failed;
    }
    if (race->onSettled)
        std::exchange(race->onSettled, {})();
    race->wake();
}

// Completes when the operation has ended or the time is up, whichever comes first.
QCoro::Task<> raceAgainst(QCoro::Task<> operation, Clock &clock, qint64 limitMs, std::shared_ptr<Race> race)
{
    // Not awaited here: the operation outlives the race when it is late.
    settle(std::move(operation), race);
    // The task starts running at the call, so an operation that ends without suspending has
    // already settled here and needs no timer.
    if (race->decided())
        co_return;
    // The timeout signal may itself resume this coroutine to its end, so the timer is released
    // with deleteLater instead of being deleted during its own signal.
    std::unique_ptr<ClockTimer, void (*)(ClockTimer *)> timer(clock.createTimer(nullptr),
                                                              [](ClockTimer *t) { t->deleteLater(); });
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &ClockTimer::timeout, timer.get(), [weak = std::weak_ptr<Race>(race)] {
        if (auto r = weak.lock()) {
            r->timedOut = true;
            r->wake();
        }
    });
    timer->start(limitMs);
    co_await RaceAwaiter{race};
    timer->stop();
}

} // namespace

WindowOptions DesktopWindow::windowOptions()
{
    WindowOptions options;
    options.minimumSize = QSize(480, 360);
    options.backgroundColor = QColor::fromRgba(colors::windowBackground);
    options.title = QStringLiteral("Kavrion");
    options.titleBarHidden = true;
    options.windowButtonsHidden = true;
    return options;
}

bool DesktopWindow::customFrame()
{
    return s_customFrame;
}

WindowControl *DesktopWindow::windowControl()
{
    return s_control.data();
}

QCoro::Task<> DesktopWindow::_configure(WindowControl &control)
{
    QPointer<WindowControl> guard(&control);
    co_await control.ensureInitialized();
    // The control may have been destroyed during the wait; throwing makes settle record a failure.
    if (!guard)
        throw std::runtime_error("window control gone");
    co_await guard->waitUntilReadyToShow(windowOptions());
}

QCoro::Task<> DesktopWindow::_restoreCaption(QPointer<WindowControl> control, Clock &clock)
{
    if (!control)
        co_return;
    auto race = std::make_shared<Race>();
    co_await raceAgainst(control->setTitleBarHidden(false), clock, restoreTimeoutMs, race);
}

QCoro::Task<> DesktopWindow::initialize(WindowControl &control, Clock &clock)
{
    s_customFrame = false;
    s_control = &control;
    QPointer<WindowControl> guard(&control);

    auto race = std::make_shared<Race>();
    co_await raceAgainst(_configure(control), clock, configureTimeoutMs, race);
    if (race->outcome == Race::Outcome::Completed) {
        s_customFrame = true;
        co_return;
    }

    // Whatever a late or failed configuration does, the native caption ends up shown.
    Clock *clockPtr = &clock;
    // Holds a plain pointer to the clock, which must therefore outlive a configuration that
    // settles late.
    auto restoreAgain = [guard, clockPtr] { _restoreCaption(guard, *clockPtr); };
    // Still Pending means the time ran out. If the configuration ends at 5 s, the caption is
    // restored at 4 s and again at 5 s, because the late run may have hidden it once more.
    if (race->outcome == Race::Outcome::Pending)
        race->onSettled = restoreAgain;
    else
        restoreAgain();
    co_await _restoreCaption(guard, clock);
}

} // namespace kav
