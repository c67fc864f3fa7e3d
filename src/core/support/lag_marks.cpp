/*
 * Keeps one process-wide callback in a function-local static and passes each mark to it; an empty
 * callback drops marks.
 */
#include "core/support/lag_marks.h"

namespace kav {

namespace {

std::function<void(const char *)> &listener()
{
    static std::function<void(const char *)> current;
    return current;
}

} // namespace

void noteLagMark(const char *what)
{
    if (listener())
        listener()(what);
}

void setLagMarkListener(std::function<void(const char *)> next)
{
    listener() = std::move(next);
}

} // namespace kav
