#pragma once

#include "core/support/clock.h"

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace kav {

namespace detail {

class LimitSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename T> struct LimitState {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    LimitSignal signal;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
};

// Runs on its own: it keeps going when the waiter has given up.
template <typename T> QCoro::Task<> driveLimited(QCoro::Task<T> task, std::shared_ptr<LimitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    Q_EMIT state->signal.settled();
}

} // namespace detail

// Awaits `task` for at most `limitMs` on the clock. Gives none when the time ran
// out first; the task is not stopped and its late result is dropped. A failure
// of the task within the limit is rethrown.
template <typename T>
QCoro::Task<std::optional<typename detail::LimitState<T>::Value>> awaitWithin(Clock &clock, qint64 limitMs,
                                                                              QCoro::Task<T> task)
{
    auto state = std::make_shared<detail::LimitState<T>>();
    detail::driveLimited(std::move(task), state);
    if (!state->done) {
        // Deleted later: it may be the one emitting when the wait ends.
        std::unique_ptr<ClockTimer, detail::LaterDeleter> timer(clock.createTimer(nullptr));
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &ClockTimer::timeout, &state->signal, &detail::LimitSignal::settled);
        timer->start(limitMs);
        co_await qCoro(&state->signal, &detail::LimitSignal::settled);
        timer->stop();
    }
    if (!state->done)
        co_return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

} // namespace kav
