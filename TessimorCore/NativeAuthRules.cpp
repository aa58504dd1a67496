/*
 * Decides which URLs the native sign-in and the web console may open, return to, or accept
 * messages from. Each rule parses the text with Url, then compares scheme, host, port, path and
 * query items against the service origin or a fixed table. `returnURL` resolves a relative path
 * against the cached base URL and then re-checks the result. `signInMode` maps a provider
 * authorization page to a mode through its single `redirect_uri` and the `providerPages` table.
 */
#include "NativeAuthRules.h"

#include "ServiceOrigin.h"
#include "TokenText.h"
#include "UnicodeText.h"

#include <algorithm>
#include <array>

namespace tessimor {
namespace {

constexpr size_t flowTokenLength = 43;

// One provider authorization page. The page matches when its host and path fit and its
// redirect_uri equals the service base URL followed by `callbackPath`.
struct ProviderPage {
    std::string_view host;
    std::optional<std::string_view> path; // any path when absent
    std::string_view callbackPath; // after the service base URL
    std::string_view mode;
};

// First match wins.
constexpr std::array<ProviderPage, 8> providerPages{{
    {"accounts.google.com", std::nullopt, "/api/auth/callback/google", "signin"},
    {"accounts.google.com", std::nullopt, "/api/email/callback", "gmail"},
    {"accounts.google.com", std::nullopt, "/api/persona/connections/google/callback", "workspace"},
    {"x.com", "/i/oauth2/authorize", "/api/auth/callback/twitter", "x"},
    {"www.linkedin.com", "/oauth/v2/authorization", "/api/verovovir/channels/linkedin/callback", "linkedin"},
    {"www.linkedin.com", "/oauth/v2/authorization", "/api/persona/connections/linkedin/callback", "workspace"},
    {"www.instagram.com", "/oauth/authorize", "/api/verovovir/channels/instagram/callback", "instagram"},
    {"www.instagram.com", "/oauth/authorize", "/api/persona/connections/instagram/callback", "workspace"},
}};

constexpr std::array<std::string_view, 3> consoleRoots{"/twin", "/checkout", "/developers"};

bool hasDefaultHttpsPort(const Url& url)
{
    return !url.port || *url.port == "443";
}

bool isUnderConsoleRoot(std::string_view path)
{
    return std::any_of(consoleRoots.begin(), consoleRoots.end(), [&](std::string_view root) {
        // Matches the root itself or anything below it after a slash. For example, "/twin/a" is
        // accepted but "/twinx" is not.
        return path == root || (path.starts_with(root) && path.substr(root.size()).starts_with('/'));
    });
}

// Web engines treat "%2e" like "." in a path (so "/twin/%2e%2e/admin" loads "/admin"),
// while reference resolution leaves it alone; a path holding such a segment is refused.
bool hasEncodedDotSegment(std::string_view path)
{
    size_t start = 0;
    // Using `<=` also checks the empty segment after a trailing slash. For "/twin/%2E%2e" the last
    // segment lowercases to "%2e%2e", so the path is refused.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = UnicodeText::asciiLowercased(path.substr(start, end - start));
        if (segment == "%2e" || segment == ".%2e" || segment == "%2e." || segment == "%2e%2e")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

const Url& NativeAuthRules::serviceBaseURL()
{
    // The function-local static is parsed on the first call only; the language makes this
    // initialization happen once even with concurrent callers.
    static const Url baseURL = *Url::parse(ServiceOrigin::baseURL);
    return baseURL;
}

bool NativeAuthRules::isServiceURL(const Url& url)
{
    return url.scheme == "https" && url.hasHost(ServiceOrigin::host) && hasDefaultHttpsPort(url)
        && !url.hasUserInformation();
}

bool NativeAuthRules::isServiceURL(std::string_view url)
{
    const auto parsed = Url::parse(url);
    return parsed && isServiceURL(*parsed);
}

std::optional<std::string> NativeAuthRules::browserStartURL(std::string_view text)
{
    const auto url = Url::parse(text);
    if (!url || !isServiceURL(*url) || url->path != "/native/start" || url->fragment || !url->query)
        return std::nullopt;
    const auto items = urlQueryItems(*url->query);
    // There must be exactly one query item, named "flow", whose value is a 43-character token; any
    // extra parameter refuses the URL.
    if (items.size() != 1 || items[0].name != "flow" || !items[0].value
        || !TokenText::isToken(*items[0].value, flowTokenLength, flowTokenLength))
        return std::nullopt;
    return url->text;
}

std::optional<std::string> NativeAuthRules::returnURL(std::string_view path)
{
    // A leading "//" would be resolved as a new host and a backslash may be read as a slash, so
    // both are refused before resolving. The result is then checked again, because resolution can
    // still normalise the path.
    if (!path.starts_with('/') || path.starts_with("//") || path.find('\\') != std::string_view::npos)
        return std::nullopt;
    const auto absolute = serviceBaseURL().resolving(path);
    if (!absolute || !isServiceURL(*absolute) || !isUnderConsoleRoot(absolute->path)
        || hasEncodedDotSegment(absolute->path))
        return std::nullopt;
    return absolute->text;
}

std::optional<std::string> NativeAuthRules::signInMode(std::string_view text)
{
    const auto url = Url::parse(text);
    if (!url || url->scheme != "https" || !hasDefaultHttpsPort(*url) || url->hasUserInformation())
        return std::nullopt;
    if (isServiceURL(*url) && url->path == "/signin")
        return "signin";

    const auto items = url->query ? urlQueryItems(*url->query) : std::vector<UrlQueryItem>{};
    std::optional<std::string> redirect;
    for (const auto& item : items) {
        if (item.name != "redirect_uri")
            continue;
        // A second redirect_uri makes the URL ambiguous and refuses it. An item with no value
        // counts as an empty redirect.
        if (redirect)
            return std::nullopt;
        redirect = item.value.value_or("");
    }
    if (!redirect)
        return std::nullopt;

    // Several Google entries share a host and accept any path, so only the redirect decides the
    // mode. For example, a redirect to the base URL plus "/api/email/callback" gives "gmail".
    for (const auto& page : providerPages) {
        if (!url->hasHost(page.host) || (page.path && url->path != *page.path))
            continue;
        if (*redirect == std::string(ServiceOrigin::baseURL) + std::string(page.callbackPath))
            return std::string(page.mode);
    }
    return std::nullopt;
}

bool NativeAuthRules::acceptsBridgeMessage(
    std::string_view protocol, std::string_view host, int port, bool isMainFrame, std::string_view requestPath)
{
    // Both the port and the path must match exactly; "/twin/other" is not accepted.
    return protocol == "https" && host == ServiceOrigin::host && (port == 443 || port == 0) && isMainFrame
        && (requestPath == "/twin" || requestPath == "/twin/verovovir");
}

} // namespace tessimor
