/*
 * Turns the console web view's navigations, new-window requests and script messages into
 * decisions, from URL texts and plain values alone. `navigation` and `newWindow` first look for a
 * native sign-in URL, then parse the URL and choose between allowing it, opening it in the browser
 * and cancelling it. `scriptMessage` checks the posting frame's origin, reads the body as a flat
 * map of texts and hands over a pairing code or a draft body. `ConsoleLinkActivations` keeps a
 * short queue of recent link activations, each one used up by a single matching `take`.
 */
#include "ConsoleRules.h"

#include "MacBridgeRules.h"
#include "NativeAuthRules.h"
#include "UnicodeText.h"
#include "Url.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace tessimor {
namespace {

// The value of the first "scope" query item, or empty when the text does not parse, has no query
// or no scope item, or the item has no value.
std::string firstScope(std::string_view text)
{
    const auto url = Url::parse(text);
    if (!url || !url->query)
        return {};
    for (const auto& item : urlQueryItems(*url->query))
        if (item.name == "scope")
            return item.value.value_or("");
    return {};
}

bool hasSpaceSeparatedPiece(std::string_view text, std::string_view piece)
{
    size_t start = 0;
    // Using `<=` lets the last piece be compared too, even an empty one after a trailing space:
    // for "a users.email", the piece "a" ends at 1, then 2 to 13 matches.
    while (start <= text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (text.substr(start, end - start) == piece)
            return true;
        start = end + 1;
    }
    return false;
}

bool isPaymentPage(const Url& url)
{
    // Only https to one of the listed hosts, compared exactly as the parsed host holds it.
    return url.scheme == "https" && url.host
        && std::find(ConsoleRules::paymentHosts.begin(), ConsoleRules::paymentHosts.end(), *url.host)
        != ConsoleRules::paymentHosts.end();
}

// ASCII letters only; every other byte, UTF-8 included, passes unchanged.
std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// Mail applications take header fields from a mail link's query, and some of
// them take a file to attach ("attach", "attachment", ...). Only the fields
// that address a message and fill in its text pass, whatever their case or
// percent-encoding. A ";" separates fields here too, so that a reader that
// splits there finds no field this check did not see; and a fragment, which
// no mail link has, could carry fields to a careless reader, so it refuses
// the link as well.
bool isPlainMailLink(const Url& url)
{
    if (url.fragment)
        return false;
    auto query = url.query.value_or("");
    // "subject=a;attach=x" thus becomes two items, and "attach" refuses the link.
    std::replace(query.begin(), query.end(), ';', '&');
    for (const auto& item : urlQueryItems(query)) {
        const auto& fields = ConsoleRules::mailLinkFields;
        // An empty piece, as between "&&", names nothing and is passed over; "=x", an empty name
        // with a value, refuses the link.
        const bool emptyPiece = item.name.empty() && !item.value;
        if (!emptyPiece && std::find(fields.begin(), fields.end(), lowercase(item.name)) == fields.end())
            return false;
    }
    return true;
}

bool opensInBrowser(const Url& url)
{
    // http and every other scheme never open in the browser.
    return url.scheme == "https" || (url.scheme == "mailto" && isPlainMailLink(url));
}

// Reads a body that is a flat JSON object of texts and nothing else; the
// first value of any other type, and any nesting, ends the parse at once.
class TextMapReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::map<std::string, std::string> entries;

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }

    // Only the first object opens; a second start, which is a nested object, fails the parse.
    bool start_object(std::size_t) override { return !opened_ && (opened_ = true); }
    bool end_object() override { return true; }
    bool key(string_t& name) override
    {
        // Held until the value that follows it arrives in `string`.
        key_ = std::move(name);
        return true;
    }
    bool string(string_t& value) override
    {
        // A text at the top level is refused.
        if (!opened_)
            return false;
        // For a key given twice, the later value wins.
        entries.insert_or_assign(std::move(key_), std::move(value));
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool opened_ = false;
    std::string key_;
};

std::optional<std::map<std::string, std::string>> textMap(std::string_view json)
{
    TextMapReader reader;
    // Strict: anything after the object fails the parse as well.
    if (!nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true))
        return std::nullopt;
    return std::move(reader.entries);
}

} // namespace

bool ConsoleRules::isDraftBody(std::string_view body)
{
    // The limit counts user-perceived characters, so a valid body may hold more than 4000 bytes.
    return !body.empty() && UnicodeText::isValidUtf8(body) && !UnicodeText::containsNul(body)
        && UnicodeText::characterCount(body) <= draftBodyLimit;
}

ConsoleSignIn ConsoleRules::signIn(std::string mode, std::string_view url)
{
    const auto scope = firstScope(url);
    // The readonly scope may stand anywhere in the scope text, but the users.email scope must be a
    // whole space-separated piece.
    const bool inbox = mode == "gmail" && scope.find("/auth/gmail.readonly") != std::string::npos;
    const bool requestEmail = mode == "x" && hasSpaceSeparatedPiece(scope, "users.email");
    return {std::move(mode), inbox, requestEmail};
}

ConsoleNavigation ConsoleRules::navigation(
    std::string_view text, bool isMainFrame, ConsoleNavigationType type, std::string_view shownURL)
{
    if (text.empty())
        return {ConsoleNavigation::cancel, std::nullopt};
    // A sub-frame is allowed whatever its URL, before any sign-in or browser rule applies.
    if (!isMainFrame)
        return {ConsoleNavigation::allow, std::nullopt};
    // Sign-in URLs are recognized from the text itself, before it is parsed.
    if (auto mode = NativeAuthRules::signInMode(text))
        return {ConsoleNavigation::startSignIn, signIn(std::move(*mode), text)};
    const auto url = Url::parse(text);
    if (!url)
        return {ConsoleNavigation::cancel, std::nullopt};
    if (NativeAuthRules::isServiceURL(*url))
        return {ConsoleNavigation::allow, std::nullopt};
    // A payment page opens in the browser whatever started it, as long as the shown page is a
    // service page; any other page's link opens there only when the user clicked it.
    const bool paymentFromService = NativeAuthRules::isServiceURL(shownURL) && isPaymentPage(*url);
    const bool clickedOut = opensInBrowser(*url) && type == ConsoleNavigationType::linkActivated;
    if (paymentFromService || clickedOut)
        return {ConsoleNavigation::openInBrowser, std::nullopt};
    return {ConsoleNavigation::cancel, std::nullopt};
}

ConsoleNavigation ConsoleRules::newWindow(std::string_view text, bool userInitiated)
{
    // Without a user gesture, even a sign-in URL is cancelled.
    if (text.empty() || !userInitiated)
        return {ConsoleNavigation::cancel, std::nullopt};
    if (auto mode = NativeAuthRules::signInMode(text))
        return {ConsoleNavigation::startSignIn, signIn(std::move(*mode), text)};
    const auto url = Url::parse(text);
    if (url && opensInBrowser(*url))
        return {ConsoleNavigation::openInBrowser, std::nullopt};
    return {ConsoleNavigation::cancel, std::nullopt};
}

std::optional<ConsoleHandOver> ConsoleRules::scriptMessage(
    std::string_view bodyJson, const ConsoleMessageOrigin& origin)
{
    // The origin is checked first, so the body of a message from any other frame is never parsed.
    if (!NativeAuthRules::acceptsBridgeMessage(
            origin.protocol, origin.host, origin.port, origin.isMainFrame, origin.requestPath))
        return std::nullopt;
    const auto body = textMap(bodyJson);
    if (!body)
        return std::nullopt;
    const auto action = body->find("action");
    if (action == body->end())
        return std::nullopt;
    if (action->second == "pair_mac") {
        const auto code = body->find("code");
        // The pairing code is taken only from this one service page, beyond what the bridge rule
        // already requires.
        if (code == body->end() || !MacBridgeRules::isPairingCode(code->second)
            || origin.requestPath != "/twin/verovovir")
            return std::nullopt;
        return ConsoleHandOver{ConsoleHandOver::pairing, code->second};
    }
    if (action->second == "draft") {
        const auto draft = body->find("body");
        if (draft == body->end() || !isDraftBody(draft->second))
            return std::nullopt;
        return ConsoleHandOver{ConsoleHandOver::draft, draft->second};
    }
    // Unknown actions, and bodies whose "action" is missing, hand nothing over.
    return std::nullopt;
}

void ConsoleLinkActivations::record(std::string url, Time now)
{
    if (url.empty())
        return;
    // At capacity the oldest entry goes first, so a ninth record drops the first one.
    if (recent_.size() == capacity)
        recent_.pop_front();
    recent_.push_back({std::move(url), now});
}

bool ConsoleLinkActivations::take(std::string_view url, Time now)
{
    // Expired entries go first; one exactly `lifespan` old (5 s) is already gone.
    std::erase_if(recent_, [&](const Activation& activation) { return now - activation.at >= lifespan; });
    const auto found = std::find_if(
        recent_.begin(), recent_.end(), [&](const Activation& activation) { return activation.url == url; });
    if (found == recent_.end())
        return false;
    // Only the first match is used up, so two activations of one URL serve two navigations.
    recent_.erase(found);
    return true;
}

} // namespace tessimor
