/*
 * A ScriptHost double. Each run copies the source, the handler and the arguments into a Call and
 * returns `answer`, which defaults to "submitted". A test can change `answer` between calls.
 */
#pragma once

#include "Platform/ScriptHost.h"

#include <string>
#include <utility>
#include <vector>

namespace tessimor {

// Records every call and answers each one with `answer`.
class RecordingScriptHost : public ScriptHost {
public:
    struct Call {
        std::string source;
        std::string handler;
        std::vector<std::string> arguments;
    };

    explicit RecordingScriptHost(Result prepared = std::string("submitted"))
        : answer(std::move(prepared))
    {
    }

    Result run(std::string_view source, std::string_view handler, const std::vector<std::string>& arguments) override
    {
        // The views are copied, because the caller's strings may not outlive the call.
        calls.push_back({std::string(source), std::string(handler), arguments});
        return answer;
    }

    Result answer;
    std::vector<Call> calls;
};

} // namespace tessimor
