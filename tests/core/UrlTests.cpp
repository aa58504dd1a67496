/*
 * Checks Url::parse, Url::resolving, urlQueryItems and percentEncodedQueryValue against tables of
 * inputs and expected results. Parsing must keep each component exactly as written, with no case
 * folding, no dot-segment removal and no percent decoding. It must also tell an absent component
 * (nullopt) from a present but empty one. The last test ties encoding and splitting together: a
 * value that is encoded and placed in a query comes back unchanged from urlQueryItems.
 */
#include "Url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

using Text = std::optional<std::string>;

// The std::optional fields tell a missing component from an empty one, while scheme and path are
// plain strings that are compared as empty when absent.
struct Components {
    std::string scheme;
    Text host;
    Text port;
    Text user;
    Text password;
    std::string path;
    Text query;
    Text fragment;
};

void expectComponents(const std::string& text, const Components& expected)
{
    SCOPED_TRACE(text);
    const auto url = Url::parse(text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text, text);
    EXPECT_EQ(url->scheme, expected.scheme);
    EXPECT_EQ(url->host, expected.host);
    EXPECT_EQ(url->port, expected.port);
    EXPECT_EQ(url->user, expected.user);
    EXPECT_EQ(url->hasUserInformation(), expected.user.has_value());
    EXPECT_EQ(url->password, expected.password);
    EXPECT_EQ(url->path, expected.path);
    EXPECT_EQ(url->query, expected.query);
    EXPECT_EQ(url->fragment, expected.fragment);
}

const Text none = std::nullopt;

} // namespace

TEST(UrlParse, KeepsEveryComponentAsWritten)
{
    struct Case {
        std::string text;
        Components expected;
    };
    // Nothing is normalised: "/a/./b/../c%2F%2e//d/" keeps its dot segments, escapes and double
    // slash. An IPv6 literal loses its brackets in host, "mailto:" gives a path with no host, and
    // "//evil.com/twin" is a scheme-relative reference whose host is still parsed.
    const std::vector<Case> cases{
        {"https://app.tessimor.ai", {"https", "app.tessimor.ai", none, none, none, "", none, none}},
        {"https://app.tessimor.ai/", {"https", "app.tessimor.ai", none, none, none, "/", none, none}},
        {"https://App.Tessimor.AI/Twin/Verovovir",
            {"https", "App.Tessimor.AI", none, none, none, "/Twin/Verovovir", none, none}},
        {"https://app.tessimor.ai/a/./b/../c%2F%2e//d/",
            {"https", "app.tessimor.ai", none, none, none, "/a/./b/../c%2F%2e//d/", none, none}},
        {"https://app.tessimor.ai//twin", {"https", "app.tessimor.ai", none, none, none, "//twin", none, none}},
        {"https://u:p@h.example:8443/x?q=1&r#frag", {"https", "h.example", "8443", "u", "p", "/x", "q=1&r", "frag"}},
        {"https://[::1]:443/", {"https", "::1", "443", none, none, "/", none, none}},
        {"tessimor://auth?code=a&state=b", {"tessimor", "auth", none, none, none, "", "code=a&state=b", none}},
        {"mailto:someone@example.com", {"mailto", none, none, none, none, "someone@example.com", none, none}},
        {"tessimor:/auth", {"tessimor", none, none, none, none, "/auth", none, none}},
        {"/twin/verovovir?x=1#y", {"", none, none, none, none, "/twin/verovovir", "x=1", "y"}},
        {"twin", {"", none, none, none, none, "twin", none, none}},
        {"//evil.com/twin", {"", "evil.com", none, none, none, "/twin", none, none}},
    };
    for (const auto& c : cases)
        expectComponents(c.text, c.expected);
}

TEST(UrlParse, TellsPresentButEmptyComponentsFromAbsentOnes)
{
    struct Case {
        std::string text;
        Components expected;
    };
    const std::vector<Case> cases{
        {"https://h.example/x?", {"https", "h.example", none, none, none, "/x", "", none}},
        {"https://h.example/x#", {"https", "h.example", none, none, none, "/x", none, ""}},
        {"https://h.example?#", {"https", "h.example", none, none, none, "", "", ""}},
        {"https://h.example:/x", {"https", "h.example", "", none, none, "/x", none, none}},
        {"https://h.example:443/x", {"https", "h.example", "443", none, none, "/x", none, none}},
        {"https://@h.example/x", {"https", "h.example", none, "", none, "/x", none, none}},
        {"https://:@h.example/x", {"https", "h.example", none, "", "", "/x", none, none}},
        {"https://u:@h.example/x", {"https", "h.example", none, "u", "", "/x", none, none}},
        {"https://u@h.example/x", {"https", "h.example", none, "u", none, "/x", none, none}},
        {"file:///x", {"file", "", none, none, none, "/x", none, none}},
    };
    for (const auto& c : cases)
        expectComponents(c.text, c.expected);
}

TEST(UrlParse, RefusesTextThatIsNoUrl)
{
    // Each text breaks one rule: a space, an incomplete or non-hex escape, a non-numeric port, a
    // backslash, a newline, raw non-ASCII bytes, an embedded NUL (the length 20 keeps it inside
    // the string), a scheme starting with a digit, or an unclosed bracket.
    const std::vector<std::string> texts{"https://h.example/a b", "https://h.example/%", "https://h.example/%zz",
        "https://h.example:port/", "https://h.example/\\x", "https://h.example/x\ny", "https://h.example/\xc3\xa9",
        std::string("https://h.example/\0x", 20), "1https://x", "https://[::1/"};
    for (const auto& text : texts)
        EXPECT_EQ(Url::parse(text), std::nullopt) << text;
}

TEST(UrlResolving, ResolvesReferencesAgainstABase)
{
    struct Case {
        std::string reference;
        std::string expected;
    };
    const auto base = Url::parse("https://app.tessimor.ai");
    ASSERT_TRUE(base);
    // Dot segments are removed only during resolution and never climb above the root, as
    // "/../../twin" shows; the escaped "%2e%2e" stays as written. "?x=1" keeps the base's empty
    // path, and a reference with its own scheme or authority replaces the base's.
    const std::vector<Case> cases{
        {"/twin/verovovir?x=1#y", "https://app.tessimor.ai/twin/verovovir?x=1#y"},
        {"/twin?#", "https://app.tessimor.ai/twin?#"},
        {"/twin/../admin", "https://app.tessimor.ai/admin"},
        {"/a/./b/../../c", "https://app.tessimor.ai/c"},
        {"/../../twin", "https://app.tessimor.ai/twin"},
        {"twin", "https://app.tessimor.ai/twin"},
        {"?x=1", "https://app.tessimor.ai?x=1"},
        {"//evil.com/twin", "https://evil.com/twin"},
        {"http://other.example/x", "http://other.example/x"},
        {"/twin/%2e%2e/admin", "https://app.tessimor.ai/twin/%2e%2e/admin"},
    };
    for (const auto& c : cases) {
        const auto resolved = base->resolving(c.reference);
        ASSERT_TRUE(resolved) << c.reference;
        EXPECT_EQ(resolved->text, c.expected) << c.reference;
    }

    const auto twin = base->resolving("/twin/../admin?q#f");
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->host, "app.tessimor.ai");
    EXPECT_EQ(twin->path, "/admin");
    EXPECT_EQ(twin->query, "q");
    EXPECT_EQ(twin->fragment, "f");

    // A relative path replaces the last segment of the base path: with base path
    // "/twin/verovovir", "settings" gives "/twin/settings".
    const auto deeper = Url::parse("https://app.tessimor.ai/twin/verovovir");
    ASSERT_TRUE(deeper);
    EXPECT_EQ(deeper->resolving("settings")->text, "https://app.tessimor.ai/twin/settings");
}

TEST(UrlResolving, GivesNothingForAReferenceThatDoesNotParse)
{
    const auto base = Url::parse("https://app.tessimor.ai");
    ASSERT_TRUE(base);
    // The reference is held to the same rules as Url::parse, so a space or a bad escape gives
    // nullopt instead of a joined URL.
    EXPECT_EQ(base->resolving("/twin/a b"), std::nullopt);
    EXPECT_EQ(base->resolving("/%zz"), std::nullopt);
}

TEST(UrlQueryItems, SplitsAtAmpersandsAndDecodesNamesAndValues)
{
    using Items = std::vector<UrlQueryItem>;
    struct Case {
        std::string query;
        Items expected;
    };
    // Each '&' separates items, so n ampersands give n + 1 items, empty ones included; "&" gives
    // two. Only the first '=' splits a name from its value, and a missing '=' gives a nullopt
    // value. '+' stays literal, and an invalid escape such as "%zz%2" is kept as written instead
    // of failing.
    const std::vector<Case> cases{
        {"", {}},
        {"a=1", {{"a", "1"}}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a", {{"a", std::nullopt}}},
        {"a=", {{"a", ""}}},
        {"=1", {{"", "1"}}},
        {"a=1&&b=2", {{"a", "1"}, {"", std::nullopt}, {"b", "2"}}},
        {"&", {{"", std::nullopt}, {"", std::nullopt}}},
        {"a=1&", {{"a", "1"}, {"", std::nullopt}}},
        {"a==b", {{"a", "=b"}}},
        {"a+b=c+d", {{"a+b", "c+d"}}},
        {"a=%2B%26%3D%23%20", {{"a", "+&=# "}}},
        {"%61%5Fb=%C3%A9", {{"a_b", "\xc3\xa9"}}},
        {"a=%zz%2", {{"a", "%zz%2"}}},
        {"a=b?c/d", {{"a", "b?c/d"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlQueryItems(c.query), c.expected) << c.query;
}

TEST(UrlPercentEncodedQueryValue, KeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(percentEncodedQueryValue(""), "");
    EXPECT_EQ(percentEncodedQueryValue("AZaz09-._~"), "AZaz09-._~");
    // Every byte outside letters, digits and -._~ becomes %XX in upper-case hex, each byte of a
    // multi-byte sequence separately. '%' itself becomes %25.
    EXPECT_EQ(percentEncodedQueryValue("a+b&c=d#e f/\xc3\xbc%"), "a%2Bb%26c%3Dd%23e%20f%2F%C3%BC%25");
}

TEST(UrlPercentEncodedQueryValue, EncodesNulBytesInsteadOfStoppingAtThem)
{
    EXPECT_EQ(percentEncodedQueryValue(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(percentEncodedQueryValue(std::string("\0 \0\0", 4)), "%00%20%00%00");
}

TEST(UrlPercentEncodedQueryValue, SurvivesAsOneQueryValue)
{
    // The values hold characters that would end or split a query value (&, =, #, ?), a literal '%'
    // and "%2B", a newline, non-ASCII bytes and NULs. The appended "&w=1" checks that the encoded
    // value ends where it should: there must be exactly two items and no fragment, and the first
    // must decode back to the original.
    const std::vector<std::string> values{"", "plain", "+", "a&b=c", "#frag?q",
        "https://app.tessimor.ai/api/email/callback", "100% sure", "%2B", "line\nbreak", "\xf0\x9f\x98\x80 \xc3\xa9",
        std::string("nul\0inside\0", 11)};
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        const auto url = Url::parse("https://h.example/x?v=" + percentEncodedQueryValue(value) + "&w=1");
        ASSERT_TRUE(url);
        EXPECT_FALSE(url->fragment);
        ASSERT_TRUE(url->query);
        const auto items = urlQueryItems(*url->query);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0], (UrlQueryItem{"v", value}));
    }
}
