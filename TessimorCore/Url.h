#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessimor {

// The components of a URL exactly as written (RFC 3986, through uriparser):
// nothing is normalised, the host keeps its case, and "present but empty" is
// kept apart from "absent" for the port, user information, query and fragment.
struct Url {
    std::string text;
    std::string scheme;
    std::optional<std::string> host; // without the brackets of an IP literal
    std::optional<std::string> port; // present whenever a ":" follows the host
    std::optional<std::string> user; // present whenever there is an "@"
    std::optional<std::string> password; // present whenever the user information has a ":"
    std::string path; // percent-encoded, as written
    std::optional<std::string> query; // present whenever there is a "?"
    std::optional<std::string> fragment; // present whenever there is a "#"

    // Any text that is a valid URI or relative reference; nothing otherwise.
    static std::optional<Url> parse(std::string_view text);

    // `reference` resolved against this URL (RFC 3986 section 5), or nothing
    // when the reference does not parse.
    std::optional<Url> resolving(std::string_view reference) const;

    bool hasHost(std::string_view expected) const { return host && *host == expected; }
    bool hasUserInformation() const { return user.has_value(); }
};

struct UrlQueryItem {
    std::string name;
    std::optional<std::string> value; // absent when the item has no "="

    bool operator==(const UrlQueryItem&) const = default;
};

// The items of a query: split at "&" (an empty piece is an item of its own),
// names and values percent-decoded, "+" left as it is. An empty query has no
// items.
std::vector<UrlQueryItem> urlQueryItems(std::string_view query);

// Percent-encodes everything but the RFC 3986 unreserved characters, so any
// text survives as one query value ("+", "&", "=" and "#" included).
std::string percentEncodedQueryValue(std::string_view value);

} // namespace tessimor
