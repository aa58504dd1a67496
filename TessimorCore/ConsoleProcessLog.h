#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessimor {

// Cuts what the console process and its web engine write to their standard
// output and error into lines fit to show on the application's own: each line
// at most `maximumLineBytes` (the rest of a longer line is left out), with
// control characters and bytes that are not UTF-8 replaced, so that no line
// can steer a terminal or pass for the application's own words.
class ConsoleProcessLogReader {
public:
    static constexpr size_t maximumLineBytes = 500;

    // The lines these bytes end; a line without its end waits for more.
    std::vector<std::string> read(std::string_view bytes);

private:
    std::string pending_;
};

} // namespace tessimor
