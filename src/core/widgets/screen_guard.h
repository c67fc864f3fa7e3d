#pragma once

#include "core/widgets/navigator.h"

#include <QPointer>
#include <QWidget>

namespace kav {

// Taken by a coroutine before it waits: after the wait, `alive()` tells whether its
// widget still exists and is not in a closed route, so work that ends after the screen
// was closed changes nothing on screen.
//     ScreenGuard guard(this);
//     auto result = co_await work();
//     if (!guard) co_return;
class ScreenGuard {
public:
    explicit ScreenGuard(QWidget *widget)
        : m_widget(widget)
    {}

    bool alive() const { return m_widget && !Navigator::isInClosedRoute(m_widget); }
    explicit operator bool() const { return alive(); }
    // The widget while alive, else null.
    QWidget *get() const { return alive() ? m_widget.data() : nullptr; }

private:
    QPointer<QWidget> m_widget;
};

} // namespace kav
