#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kav {

namespace detail {

// The arguments of a signal as one value: the single argument, else a tuple of them.
template <typename... A> struct SignalArguments {
    using type = std::tuple<std::decay_t<A>...>;
};
template <typename A> struct SignalArguments<A> {
    using type = std::decay_t<A>;
};

template <typename Value> struct SignalWait {
    std::optional<Value> value;
    std::coroutine_handle<> waiter;
    bool done = false;
    QMetaObject::Connection fired;
    QMetaObject::Connection gone;

    void finish()
    {
        if (done)
            return;
        done = true;
        QObject::disconnect(fired);
        QObject::disconnect(gone);
        if (!waiter)
            return;
        // Resumed from the event loop, never inside the emitting object's own call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h = std::exchange(waiter, {})] { h.resume(); }, Qt::QueuedConnection);
    }
};

template <typename T, typename Signal> class SignalAwaiter;
template <typename T, typename C, typename... A> class SignalAwaiter<T, void (C::*)(A...)> {
public:
    using Value = typename SignalArguments<A...>::type;

    SignalAwaiter(T *object, void (C::*signal)(A...))
        : m_state(std::make_shared<SignalWait<Value>>())
    {
        if (!object) {
            m_state->done = true;
            return;
        }
        // Direct connections: the arguments are taken while the object still exists.
        std::weak_ptr<SignalWait<Value>> weak = m_state;
        m_state->fired = QObject::connect(object, signal, [weak](const A &...args) {
            if (auto state = weak.lock(); state && !state->done) {
                state->value.emplace(args...);
                state->finish();
            }
        });
        m_state->gone = QObject::connect(object, &QObject::destroyed, [weak] {
            if (auto state = weak.lock())
                state->finish();
        });
    }
    SignalAwaiter(SignalAwaiter &&) = default;
    ~SignalAwaiter()
    {
        if (m_state && !m_state->done) {
            QObject::disconnect(m_state->fired);
            QObject::disconnect(m_state->gone);
        }
    }

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_state->waiter = handle; }
    std::optional<Value> await_resume() { return std::move(m_state->value); }

private:
    std::shared_ptr<SignalWait<Value>> m_state;
};

} // namespace detail

// Holds an object that would delete itself when it closes (a dialog, a menu, a message
// box) while a coroutine awaits its signals. QCoro's signal awaiter resumes through a
// queued call whose context is the object itself: an object deleted on close drops that
// call, and the coroutine never resumes. Held here, the object is not deleted on close,
// stays readable after the wait, and is deleted later when the holder goes.
//     KeptAlive<QFileDialog> dialog(new QFileDialog(parent));
//     dialog->open();
//     const std::optional<int> answer = co_await dialog.next(&QDialog::finished);
//     if (answer == QDialog::Accepted && dialog) use(dialog->selectedFiles());
template <typename T> class KeptAlive {
public:
    explicit KeptAlive(T *object)
        : m_object(object)
    {
        if constexpr (std::is_base_of_v<QWidget, T>)
            object->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    KeptAlive(const KeptAlive &) = delete;
    KeptAlive &operator=(const KeptAlive &) = delete;
    ~KeptAlive()
    {
        if (m_object)
            m_object->deleteLater();
    }

    // Null once the object was destroyed by someone else (its parent went).
    T *get() const { return m_object.data(); }
    T *operator->() const { return m_object.data(); }
    explicit operator bool() const { return !m_object.isNull(); }

    // The next emission of the signal: its arguments (one value, or a tuple of several),
    // or none when the object is destroyed first.
    template <typename Signal> auto next(Signal signal) const
    {
        return detail::SignalAwaiter<T, Signal>(m_object.data(), signal);
    }

private:
    QPointer<T> m_object;
};

} // namespace kav
