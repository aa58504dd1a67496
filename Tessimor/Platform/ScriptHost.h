#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessimor {

// Runs one handler of a script text, called by name with text arguments.
// A call is synchronous and independent of every other call.
class ScriptHost {
public:
    // Why a handler gave no result. Only `cannotStart` guarantees that the
    // handler did not run; after the others it may have done part or all of its work.
    enum class Failure { cannotStart, error, killed, timedOut };

    // The handler's text result when it ran to its end, or why it did not.
    using Result = std::variant<std::string, Failure>;

    virtual ~ScriptHost() = default;

    virtual Result run(std::string_view source, std::string_view handler, const std::vector<std::string>& arguments)
        = 0;
};

} // namespace tessimor
