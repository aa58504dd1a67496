#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>

namespace tessimor {

// What an awaited task ended with: its value, or the exception it threw.
// Awaiting through `outcomeOf` keeps a failure from escaping into a task that
// nobody awaits, where it would be lost without a trace.
template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

// The value of a task without one.
struct Done { };

template <typename T>
QCoro::Task<TaskOutcome<T>> outcomeOf(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<TaskOutcome<Done>> outcomeOf(QCoro::Task<> task)
{
    TaskOutcome<Done> outcome;
    try {
        co_await task;
        outcome.value = Done{};
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace tessimor
