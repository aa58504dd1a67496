#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessimor {

// A session cookie (one without an expiry) of the console, for the service
// host alone, which the application keeps in memory while it runs and hands
// to the next console process: the console's own process ends with the
// window, and a session cookie lives as long as the application.
struct ConsoleSessionCookie {
    // At most this many in one message, and this many bytes of name and
    // value, and of path, in each: a browser keeps no larger cookie.
    static constexpr size_t maximumCount = 50;
    static constexpr size_t maximumBytes = 4096;

    std::string name;
    std::string value;
    std::string path = "/";
    bool httpOnly = false;

    bool operator==(const ConsoleSessionCookie&) const = default;

    // Whether a store takes it back as it is, for https, and no header it goes
    // into can be made to say more: a name of visible characters without "=",
    // a value and a path of visible characters, none with ";" or ",", the path
    // from "/", within the bounds. Each is Secure, as every cookie of the service.
    bool isValid() const;
};

// What the application and its console process say to each other: one JSON
// object per line, both ways over one socket of their own (the channel), which
// the console process keeps from every process it starts, so no web engine
// process can speak on it. The console runs in a process of its own so that
// the web engine, and all it keeps, ends when the window closes.
struct ConsoleProcessMessage {
    // A line longer than this is dropped whole; the largest thing a line
    // carries is a draft body, far smaller.
    static constexpr size_t maximumLineBytes = 1 << 20;

    enum Kind {
        // From the console: its native window is ready to be embedded (`window`).
        windowReady,
        // From the console: the page handed over a draft body, or a pairing code.
        draft,
        pairing,
        // To the console: show this console path; take this `tessimor:` callback URL.
        open,
        callback,
        // Both ways: every session cookie of the console, whenever they change;
        // and to the console, first of all, those of the console before it
        // (`cookies`). An empty list says there are none.
        sessionCookies,
    };

    Kind kind = windowReady;
    std::string text; // all but windowReady
    uint64_t window = 0; // windowReady
    std::vector<ConsoleSessionCookie> cookies{}; // sessionCookies

    bool operator==(const ConsoleProcessMessage&) const = default;

    // One line, line feed included.
    std::string encoded() const;

    // The message of one line (without its line feed), or nothing for
    // anything but an object with exactly one known member of the right type.
    static std::optional<ConsoleProcessMessage> decode(std::string_view line);
};

// The console process's command line, which is all it takes from it: the
// number of its end of the channel, the console path to show first, and
// whether to wait to be embedded in the application's window. No other
// argument is accepted, so none can reach the web engine.
//     tessimor-console --channel FD [--path CONSOLE-PATH] [--embedded]
struct ConsoleProcessArguments {
    int channel = -1; // a descriptor above standard error
    std::optional<std::string> path;
    bool embedded = false;

    bool operator==(const ConsoleProcessArguments&) const = default;

    std::vector<std::string> encoded() const;
    // The arguments after the program's name, or nothing for anything else.
    static std::optional<ConsoleProcessArguments> parse(const std::vector<std::string_view>& arguments);
};

// Cuts the bytes of the channel into lines and decodes them. A line that cannot be
// decoded, or that grows past the limit, is dropped; the lines after it still count.
class ConsoleProcessReader {
public:
    std::vector<ConsoleProcessMessage> read(std::string_view bytes);

private:
    std::string pending_;
    bool droppingLine_ = false;
};

} // namespace tessimor
