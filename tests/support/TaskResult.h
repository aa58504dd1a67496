#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace tessimor {

// The value of a finished task, or the exception it ended with.
template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<TaskOutcome<T>> capturedOutcome(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs the event loop until `task` finishes, then answers its value or
// rethrows its exception. (QCoro::waitFor alone never returns from a task
// that throws.)
template <typename T>
T waitForResult(QCoro::Task<T> task)
{
    auto outcome = QCoro::waitFor(capturedOutcome(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

} // namespace tessimor
