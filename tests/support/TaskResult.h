#pragma once

#include "Coroutines.h"

#include <QCoroTask>

#include <exception>
#include <utility>

namespace tessimor {

// Runs the event loop until `task` finishes, then answers its value or
// rethrows its exception. (QCoro::waitFor alone never returns from a task
// that throws.)
template <typename T>
T waitForResult(QCoro::Task<T> task)
{
    auto outcome = QCoro::waitFor(outcomeOf(std::move(task)));
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    return std::move(*outcome.value);
}

} // namespace tessimor
