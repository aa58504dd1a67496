#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// A native sign-in that the console is to start: the mode and its two scope flags.
struct ConsoleSignIn {
    std::string mode;
    bool inbox = false;
    bool requestEmail = false;

    bool operator==(const ConsoleSignIn&) const = default;
};

// What the console does with a navigation or a new-window request. Every
// action but `allow` cancels the navigation in the web view.
struct ConsoleNavigation {
    enum Action { allow, cancel, openInBrowser, startSignIn };

    Action action = cancel;
    std::optional<ConsoleSignIn> signIn; // set exactly for `startSignIn`

    bool operator==(const ConsoleNavigation&) const = default;
};

enum class ConsoleNavigationType { linkActivated, other };

// What the web engine reports about the frame that posted a script message.
struct ConsoleMessageOrigin {
    std::string protocol;
    std::string host;
    int port = 0; // 0: the scheme's default port
    bool isMainFrame = false;
    std::string requestPath;
};

// A script message that passed every rule: the text to hand over.
struct ConsoleHandOver {
    enum Kind { pairing, draft };

    Kind kind;
    std::string text; // the pairing code or the draft body

    bool operator==(const ConsoleHandOver&) const = default;
};

// The web console's decisions, from plain values so that each rule holds
// without a web engine. URLs are texts as the engine reports them; an empty
// text means the request has no URL.
struct ConsoleRules {
    static constexpr std::array<std::string_view, 3> paymentHosts{
        "checkout.stripe.com", "billing.stripe.com", "connect.stripe.com"};
    static constexpr size_t draftBodyLimit = 4000; // user-perceived characters
    // The header fields a mail link may fill in, compared without regard to
    // case: an address, the subject and the text. A link that names any other
    // field (a file to attach above all) opens nothing.
    static constexpr std::array<std::string_view, 6> mailLinkFields{
        "to", "cc", "bcc", "subject", "body", "in-reply-to"};

    // A draft body that may be handed over: not empty, valid UTF-8 without
    // NUL, and at most `draftBodyLimit` user-perceived characters.
    static bool isDraftBody(std::string_view body);

    // The scope flags of a sign-in that `url` starts with `mode`.
    static ConsoleSignIn signIn(std::string mode, std::string_view url);

    // A navigation of the console's web view; `shownURL` is the page it shows.
    static ConsoleNavigation navigation(
        std::string_view url, bool isMainFrame, ConsoleNavigationType type, std::string_view shownURL);

    // A page's request for a new window: never `allow`, since the console
    // never opens a second web view, and nothing but `cancel` unless the user
    // asked for the window (a link with a blank target, say).
    static ConsoleNavigation newWindow(std::string_view url, bool userInitiated);

    // A script message whose body is given as JSON text: the hand-over it
    // asks for, or nothing when any rule refuses it.
    static std::optional<ConsoleHandOver> scriptMessage(std::string_view bodyJson, const ConsoleMessageOrigin& origin);
};

// The links the user activated a moment ago, as the page's own listener
// reports them, each good for one navigation (or one new window) to exactly
// its address. The engine asks about a link's navigation a little after the
// report, and the user may activate several links before it does; an
// activation whose navigation never comes (the page cancelled it) lapses
// after the lifespan, as the engine's own user gesture does.
class ConsoleLinkActivations {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds lifespan{5};
    static constexpr size_t capacity = 8; // the oldest goes first

    void record(std::string url, Time now);
    // Whether the user activated a link to `url` within the lifespan; that
    // activation is then used up.
    bool take(std::string_view url, Time now);

private:
    struct Activation {
        std::string url;
        Time at;
    };
    std::deque<Activation> recent_;
};

} // namespace tessimor
