#pragma once

#include "Platform/ScriptHost.h"

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace tessimor {

// Runs every call in a new runner process. The runner reads one JSON object,
// {"source": text, "handler": name, "arguments": [texts]}, from its standard
// input and writes the handler's result to its standard output, exiting 0
// only when the handler ran to its end. Nothing goes on the command line,
// which other users can read. A runner still running at the time limit is
// killed together with everything it started. No child is left behind.
class ProcessScriptHost : public ScriptHost {
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit{120'000};
    static constexpr size_t resultLimit = 64 * 1024; // bytes; a longer result is an error

    // `tessimor-messages` in the folder of this process's executable.
    static std::filesystem::path defaultRunner();

    explicit ProcessScriptHost(
        std::filesystem::path runner = defaultRunner(), std::chrono::milliseconds timeLimit = defaultTimeLimit);

    Result run(std::string_view source, std::string_view handler, const std::vector<std::string>& arguments) override;

private:
    std::filesystem::path runner_;
    std::chrono::milliseconds timeLimit_;
};

} // namespace tessimor
