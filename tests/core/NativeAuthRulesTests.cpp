#include "NativeAuthRules.h"
#include "Url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tessimor;

namespace {

const std::string service = "https://app.tessimor.ai";
const std::string flow = "Fq3-xZ9_aB4cD5eF6gH7iJ8kL9mN0oP1qR2sT3uV4wX"; // 43 characters

std::string show(const std::optional<std::string>& value)
{
    return value ? "\"" + *value + "\"" : "none";
}

// A provider URL whose only redirect_uri is the service origin followed by the callback path.
std::string providerURL(const std::string& prefix, const std::string& callbackPath)
{
    return prefix + "?client_id=1&redirect_uri=" + percentEncodedQueryValue(service + callbackPath)
        + "&response_type=code&scope=openid";
}

} // namespace

TEST(NativeAuthRulesServiceBaseURL, IsTheServiceOriginWithoutPortOrPath)
{
    const auto& base = NativeAuthRules::serviceBaseURL();
    EXPECT_EQ(base.text, service);
    EXPECT_EQ(base.scheme, "https");
    EXPECT_EQ(base.host, "app.tessimor.ai");
    EXPECT_FALSE(base.port);
    EXPECT_FALSE(base.hasUserInformation());
    EXPECT_EQ(base.path, "");
    EXPECT_FALSE(base.query);
    EXPECT_FALSE(base.fragment);
    EXPECT_TRUE(NativeAuthRules::isServiceURL(base));
    EXPECT_EQ(&NativeAuthRules::serviceBaseURL(), &base);
}

TEST(NativeAuthRulesIsServiceURL, AcceptsOnlyTheServiceHttpsOriginOnTheDefaultPort)
{
    struct Case {
        std::string url;
        bool expected;
    };
    const std::vector<Case> cases{
        {"https://app.tessimor.ai", true},
        {"https://app.tessimor.ai/", true},
        {"https://app.tessimor.ai:443/twin", true},
        {"https://app.tessimor.ai/any/path?with=query#and-fragment", true},
        {"https://app.tessimor.ai?#", true},
        {"https://app.tessimor.ai:8443/twin", false},
        {"https://app.tessimor.ai:80/twin", false},
        {"https://app.tessimor.ai:/twin", false},
        {"https://user@app.tessimor.ai/twin", false},
        {"https://user:secret@app.tessimor.ai/twin", false},
        {"https://@app.tessimor.ai/twin", false},
        {"http://app.tessimor.ai/twin", false},
        {"wss://app.tessimor.ai/twin", false},
        {"HTTPS://app.tessimor.ai/twin", false},
        {"https://APP.tessimor.ai/twin", false},
        {"https://tessimor.ai/twin", false},
        {"https://app.tessimor.ai.evil.com/twin", false},
        {"https://evil.com/app.tessimor.ai", false},
        {"https://app.tessimor.ai./twin", false},
        {"//app.tessimor.ai/twin", false},
        {"/twin", false},
        {"https://app.tessimor.ai/a b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeAuthRules::isServiceURL(c.url), c.expected) << c.url;
        if (const auto parsed = Url::parse(c.url)) {
            EXPECT_EQ(NativeAuthRules::isServiceURL(*parsed), c.expected) << c.url;
        }
    }
}

TEST(NativeAuthRulesBrowserStartURL, AcceptsOnlyTheServiceStartPageWithOneFlowToken)
{
    const auto start = service + "/native/start?flow=" + flow;
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases{
        {start, true},
        {service + ":443/native/start?flow=" + flow, true},
        {start + "#", false},
        {start + "#step", false},
        {service + "/native/start/?flow=" + flow, false},
        {service + "/native/start", false},
        {service + "/native/start?", false},
        {service + "/native/Start?flow=" + flow, false},
        {service + "/native/start/extra?flow=" + flow, false},
        {service + "//native/start?flow=" + flow, false},
        {start + "&flow=" + flow, false},
        {start + "&next=/twin", false},
        {start + "&", false},
        {service + "/native/start?&flow=" + flow, false},
        {service + "/native/start?Flow=" + flow, false},
        {service + "/native/start?flow", false},
        {service + "/native/start?flow=", false},
        {start + "A", false},
        {service + "/native/start?flow=" + flow.substr(1), false},
        {service + "/native/start?flow=" + flow.substr(1) + "%2B", false},
        {service + "/native/start?flow=" + flow.substr(1) + "=", false},
        {"https://evil.com/native/start?flow=" + flow, false},
        {"https://tessimor.ai/native/start?flow=" + flow, false},
        {"http://app.tessimor.ai/native/start?flow=" + flow, false},
        {"https://app.tessimor.ai:8443/native/start?flow=" + flow, false},
        {"https://user@app.tessimor.ai/native/start?flow=" + flow, false},
        {"/native/start?flow=" + flow, false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto result = NativeAuthRules::browserStartURL(c.text);
        if (c.accepted)
            EXPECT_EQ(result, c.text);
        else
            EXPECT_EQ(result, std::nullopt) << c.text << " gave " << show(result);
    }
}

TEST(NativeAuthRulesBrowserStartURL, DecodesTheFlowValue)
{
    // "%41" is "A": after decoding the value is a 43-character token.
    const auto text = service + "/native/start?flow=%41" + flow.substr(1);
    EXPECT_EQ(NativeAuthRules::browserStartURL(text), text);
}

TEST(NativeAuthRulesReturnURL, GivesTheAbsoluteUrlOfPathsUnderTheConsoleRoots)
{
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"/twin", service + "/twin"},
        {"/twin/", service + "/twin/"},
        {"/twin/verovovir", service + "/twin/verovovir"},
        {"/twin/verovovir?x=1#y", service + "/twin/verovovir?x=1#y"},
        {"/twin/verovovir?channel=imessage#imessage-autopilot",
            service + "/twin/verovovir?channel=imessage#imessage-autopilot"},
        {"/twin?next=//evil.com", service + "/twin?next=//evil.com"},
        {"/twin#", service + "/twin#"},
        {"/checkout", service + "/checkout"},
        {"/checkout/session/42", service + "/checkout/session/42"},
        {"/developers/keys", service + "/developers/keys"},
        {"/twin/./verovovir", service + "/twin/verovovir"},
        {"/twin/a/../verovovir", service + "/twin/verovovir"},
        {"/twin/a%2eb/%2e%2ex", service + "/twin/a%2eb/%2e%2ex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeAuthRules::returnURL(c.path), c.expected) << c.path;
}

TEST(NativeAuthRulesReturnURL, RefusesEveryOtherPath)
{
    const std::vector<std::string> paths{
        "",
        "twin",
        "twin/verovovir",
        "?x=/twin",
        "#/twin",
        "//evil.com/twin",
        "//app.tessimor.ai/twin",
        "/\\evil.com/twin",
        "/twin\\..\\admin",
        "/twin/verovovir\\",
        "/",
        "/twinx",
        "/twin-admin",
        "/twin.html",
        "/checkouts",
        "/developersx/keys",
        "/Twin",
        "/other",
        "/admin/twin",
        "/twin/../admin",
        "/twin/..",
        "/twin/verovovir/../../admin",
        "/twin/%2e%2e/admin",
        "/twin/%2E%2E/admin",
        "/twin/.%2e/admin",
        "/twin/%2e./admin",
        "/twin/%2e%2e",
        "/twin/verovovir/%2e%2e/%2e%2e/admin?x#y",
        "/twin/a b",
        "https://evil.com/twin",
        "https://app.tessimor.ai/twin",
    };
    for (const auto& path : paths) {
        const auto result = NativeAuthRules::returnURL(path);
        EXPECT_EQ(result, std::nullopt) << path << " gave " << show(result);
    }
}

TEST(NativeAuthRulesSignInMode, RecognisesTheServiceSignInPageWhateverItsQuery)
{
    const std::vector<std::string> signInPages{service + "/signin", service + "/signin?",
        service + "/signin?callbackUrl=%2Ftwin", service + ":443/signin#top",
        service + "/signin?redirect_uri=a&redirect_uri=b"};
    for (const auto& url : signInPages)
        EXPECT_EQ(NativeAuthRules::signInMode(url), "signin") << url;
    const std::vector<std::string> otherPages{service + "/signin/", service + "/SignIn", service + "/twin/signin",
        "http://app.tessimor.ai/signin", "https://app.tessimor.ai:8443/signin", "https://user@app.tessimor.ai/signin",
        "https://tessimor.ai/signin"};
    for (const auto& url : otherPages)
        EXPECT_EQ(NativeAuthRules::signInMode(url), std::nullopt) << url;
}

TEST(NativeAuthRulesSignInMode, MapsEveryProviderPageByItsRedirect)
{
    struct Case {
        std::string prefix;
        std::string callbackPath;
        std::string mode;
    };
    const std::vector<Case> cases{
        {"https://accounts.google.com/o/oauth2/v2/auth", "/api/auth/callback/google", "signin"},
        {"https://accounts.google.com/o/oauth2/v2/auth", "/api/email/callback", "gmail"},
        {"https://accounts.google.com/o/oauth2/v2/auth", "/api/persona/connections/google/callback", "workspace"},
        {"https://accounts.google.com", "/api/email/callback", "gmail"},
        {"https://accounts.google.com/signin/oauth/consent", "/api/email/callback", "gmail"},
        {"https://accounts.google.com:443/o/oauth2/auth", "/api/email/callback", "gmail"},
        {"https://x.com/i/oauth2/authorize", "/api/auth/callback/twitter", "x"},
        {"https://www.linkedin.com/oauth/v2/authorization", "/api/verovovir/channels/linkedin/callback", "linkedin"},
        {"https://www.linkedin.com/oauth/v2/authorization", "/api/persona/connections/linkedin/callback", "workspace"},
        {"https://www.instagram.com/oauth/authorize", "/api/verovovir/channels/instagram/callback", "instagram"},
        {"https://www.instagram.com/oauth/authorize", "/api/persona/connections/instagram/callback", "workspace"},
    };
    for (const auto& c : cases) {
        const auto url = providerURL(c.prefix, c.callbackPath);
        EXPECT_EQ(NativeAuthRules::signInMode(url), c.mode) << url;
    }
}

TEST(NativeAuthRulesSignInMode, ReadsTheRedirectAsADecodedQueryValue)
{
    const auto unencoded
        = "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri=" + service + "/api/email/callback";
    EXPECT_EQ(NativeAuthRules::signInMode(unencoded), "gmail");
    const auto encodedName = "https://accounts.google.com/o/oauth2/v2/auth?redirect%5Furi="
        + percentEncodedQueryValue(service + "/api/email/callback");
    EXPECT_EQ(NativeAuthRules::signInMode(encodedName), "gmail");
}

TEST(NativeAuthRulesSignInMode, AnswersNoneForAnythingElse)
{
    const auto gmail = providerURL("https://accounts.google.com/o/oauth2/v2/auth", "/api/email/callback");
    const auto redirect = percentEncodedQueryValue(service + "/api/email/callback");
    const std::vector<std::string> urls{
        // the redirect_uri item: exactly one, with exactly the service callback as its value
        gmail + "&redirect_uri=" + redirect,
        gmail + "&redirect%5Furi=" + redirect,
        "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri=" + redirect + "&redirect_uri=",
        "https://accounts.google.com/o/oauth2/v2/auth?scope=openid",
        "https://accounts.google.com/o/oauth2/v2/auth",
        "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri",
        "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri=",
        "https://accounts.google.com/o/oauth2/v2/auth?Redirect_Uri=" + redirect,
        providerURL("https://accounts.google.com/o/oauth2/v2/auth", "/api/email/callback/"),
        providerURL("https://accounts.google.com/o/oauth2/v2/auth", "/api/email/callback?next=/twin"),
        providerURL("https://accounts.google.com/o/oauth2/v2/auth", "/api/email/callback#x"),
        providerURL("https://accounts.google.com/o/oauth2/v2/auth", "/api/email"),
        providerURL("https://accounts.google.com/o/oauth2/v2/auth", "/api/auth/callback/twitter"),
        providerURL("https://accounts.google.com/o/oauth2/v2/auth", ""),
        providerURL("https://accounts.google.com/o/oauth2/v2/auth", "/"),
        "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri="
            + percentEncodedQueryValue("https://app.tessimor.ai:443/api/email/callback"),
        "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri="
            + percentEncodedQueryValue("http://app.tessimor.ai/api/email/callback"),
        "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri="
            + percentEncodedQueryValue("https://evil.com/api/email/callback"),
        // the provider page itself
        providerURL("https://accounts.google.com:8443/o/oauth2/v2/auth", "/api/email/callback"),
        providerURL("https://accounts.google.com:/o/oauth2/v2/auth", "/api/email/callback"),
        providerURL("http://accounts.google.com/o/oauth2/v2/auth", "/api/email/callback"),
        providerURL("https://user@accounts.google.com/o/oauth2/v2/auth", "/api/email/callback"),
        providerURL("https://Accounts.Google.com/o/oauth2/v2/auth", "/api/email/callback"),
        providerURL("https://accounts.google.com.evil.com/o/oauth2/v2/auth", "/api/email/callback"),
        providerURL("https://google.com/o/oauth2/v2/auth", "/api/email/callback"),
        providerURL("https://evil.com/o/oauth2/v2/auth", "/api/email/callback"),
        providerURL("https://app.tessimor.ai/o/oauth2/v2/auth", "/api/email/callback"),
        // each provider only on its own path and with its own callbacks
        providerURL("https://x.com/oauth2/authorize", "/api/auth/callback/twitter"),
        providerURL("https://x.com/i/oauth2/authorize/", "/api/auth/callback/twitter"),
        providerURL("https://x.com/", "/api/auth/callback/twitter"),
        providerURL("https://twitter.com/i/oauth2/authorize", "/api/auth/callback/twitter"),
        providerURL("https://www.x.com/i/oauth2/authorize", "/api/auth/callback/twitter"),
        providerURL("https://x.com/i/oauth2/authorize", "/api/auth/callback/google"),
        providerURL("https://www.linkedin.com/oauth/v2/authorization/", "/api/verovovir/channels/linkedin/callback"),
        providerURL("https://linkedin.com/oauth/v2/authorization", "/api/verovovir/channels/linkedin/callback"),
        providerURL("https://www.linkedin.com/oauth/v2/authorization", "/api/verovovir/channels/instagram/callback"),
        providerURL("https://www.linkedin.com/oauth/v2/authorization", "/api/persona/connections/google/callback"),
        providerURL("https://www.instagram.com/oauth/authorize/", "/api/verovovir/channels/instagram/callback"),
        providerURL("https://instagram.com/oauth/authorize", "/api/verovovir/channels/instagram/callback"),
        providerURL("https://www.instagram.com/oauth/authorize", "/api/verovovir/channels/linkedin/callback"),
        // not URLs
        "accounts.google.com/o/oauth2/v2/auth?redirect_uri=" + redirect,
        "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri=" + service + "/api/email/callback extra",
        "",
    };
    for (const auto& url : urls) {
        const auto result = NativeAuthRules::signInMode(url);
        EXPECT_EQ(result, std::nullopt) << url << " gave " << show(result);
    }
}

TEST(NativeAuthRulesAcceptsBridgeMessage, OnlyFromTheMainFrameOfTheTwinPagesOnTheServiceOrigin)
{
    struct Case {
        std::string protocol;
        std::string host;
        int port;
        bool isMainFrame;
        std::string path;
        bool expected;
    };
    const std::vector<Case> cases{
        {"https", "app.tessimor.ai", 443, true, "/twin", true},
        {"https", "app.tessimor.ai", 443, true, "/twin/verovovir", true},
        {"https", "app.tessimor.ai", 0, true, "/twin", true},
        {"https", "app.tessimor.ai", 0, true, "/twin/verovovir", true},
        {"https", "app.tessimor.ai", 8443, true, "/twin/verovovir", false},
        {"https", "app.tessimor.ai", 80, true, "/twin/verovovir", false},
        {"https", "app.tessimor.ai", 443, false, "/twin/verovovir", false},
        {"https", "app.tessimor.ai", 0, false, "/twin", false},
        {"http", "app.tessimor.ai", 443, true, "/twin/verovovir", false},
        {"http", "app.tessimor.ai", 0, true, "/twin", false},
        {"HTTPS", "app.tessimor.ai", 443, true, "/twin", false},
        {"", "app.tessimor.ai", 443, true, "/twin", false},
        {"https", "tessimor.ai", 443, true, "/twin", false},
        {"https", "APP.tessimor.ai", 443, true, "/twin", false},
        {"https", "app.tessimor.ai.evil.com", 443, true, "/twin", false},
        {"https", "", 443, true, "/twin", false},
        {"https", "app.tessimor.ai", 443, true, "/twin/", false},
        {"https", "app.tessimor.ai", 443, true, "/twin/verovovir/", false},
        {"https", "app.tessimor.ai", 443, true, "/twin/other", false},
        {"https", "app.tessimor.ai", 443, true, "/twin/verovovir/settings", false},
        {"https", "app.tessimor.ai", 443, true, "/Twin", false},
        {"https", "app.tessimor.ai", 443, true, "/checkout", false},
        {"https", "app.tessimor.ai", 443, true, "/", false},
        {"https", "app.tessimor.ai", 443, true, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeAuthRules::acceptsBridgeMessage(c.protocol, c.host, c.port, c.isMainFrame, c.path), c.expected)
            << c.protocol << "://" << c.host << ":" << c.port << c.path
            << (c.isMainFrame ? " main frame" : " subframe");
}
