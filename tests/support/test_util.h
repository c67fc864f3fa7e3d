#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kav::test {

// Runs the event loop until the task completes and returns its result, or
// rethrows its exception. Ends the test process when it has not completed in time:
// the task cannot be stopped, and left suspended it would resume later into the
// freed locals of this call and of the test.
template <typename T> T await(QCoro::Task<T> task, int timeoutMs = 20000)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto t = runner();
    QDeadlineTimer deadline(timeoutMs);
    while (!done) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "FATAL: an awaited task did not complete within %d ms; ending the test process\n",
                         timeoutMs);
            std::fflush(stderr);
            std::abort();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Processes events until the predicate holds; false when the time ran out.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 20000);

// Processes pending events for a short while (lets queued deliveries arrive).
void drainEvents(int rounds = 5);

// Message of the exception the task throws, or an empty text when it succeeds.
template <typename T> QString errorOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QString fixturePath(const QString &relative);
// A path under the build's bin folder: relative starts with "/".
QString binPath(const QString &relative);
QByteArray readFixture(const QString &relative);

} // namespace kav::test
