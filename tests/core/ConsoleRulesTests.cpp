/*
 * Checks the decisions ConsoleRules makes for the embedded console: what to do with a frame's
 * navigation, with a request for a new window, and with a script message. Each test is a table of
 * inputs with the outcome expected, run by one loop. Outcomes are compared as text through show,
 * so a failure prints the action, the sign-in mode and the flags by name. ConsoleLinkActivations
 * is tested differently, as one sequence of record and take calls whose order matters.
 */
#include "ConsoleRules.h"
#include "Url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessimor;

namespace {

// The service's own origin; the cases append paths to it to make addresses inside the service.
const std::string service = "https://app.tessimor.ai";
// Exactly 32 characters, all letters, '-' or '_'; the pairing cases remove one character or add
// one to show the length must match exactly.
const std::string code32 = "abcdefghijklmnopqrstuvwxyzABCD-_"; // 32 characters
// Scheme, host, port, main frame and request path of a message from the service's verovovir page;
// port 0 stands for no explicit port, and pairing is accepted only from this origin.
const ConsoleMessageOrigin verovovirPage{"https", "app.tessimor.ai", 0, true, "/twin/verovovir"};

ConsoleNavigation allow()
{
    return {ConsoleNavigation::allow, std::nullopt};
}
// Expected outcome: stop the navigation.
ConsoleNavigation cancel()
{
    return {ConsoleNavigation::cancel, std::nullopt};
}
// Expected outcome: open the address in the browser rather than in the view.
ConsoleNavigation browser()
{
    return {ConsoleNavigation::openInBrowser, std::nullopt};
}
// Expected outcome for a sign-in page: start the native sign-in in this mode, with inbox and
// requestEmail set as the provider's scope asks; both flags default to false.
ConsoleNavigation signIn(std::string mode, bool inbox = false, bool requestEmail = false)
{
    return {ConsoleNavigation::startSignIn, ConsoleSignIn{std::move(mode), inbox, requestEmail}};
}

// Turns an outcome into text so EXPECT_EQ can name the differing action or flag. names is indexed
// by the action's enumerator value, so its order follows allow, cancel, openInBrowser,
// startSignIn; signIn("x", false, true) shows as "startSignIn x requestEmail".
std::string show(const ConsoleNavigation& navigation)
{
    const char* names[] = {"allow", "cancel", "openInBrowser", "startSignIn"};
    std::string text = names[navigation.action];
    if (navigation.signIn)
        text += " " + navigation.signIn->mode + (navigation.signIn->inbox ? " inbox" : "")
            + (navigation.signIn->requestEmail ? " requestEmail" : "");
    return text;
}

// Builds a provider authorization address whose redirect_uri is the service origin plus
// callbackPath, percent-encoded, followed by the scope; the cases show that the mode follows the
// callback path.
std::string googleSignIn(const std::string& callbackPath, const std::string& scope)
{
    return "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri="
        + percentEncodedQueryValue(service + callbackPath) + "&scope=" + percentEncodedQueryValue(scope);
}

// Like googleSignIn, but the redirect_uri is always the service's twitter callback, so only the
// scope varies, and the scope decides requestEmail.
std::string xSignIn(const std::string& scope)
{
    return "https://x.com/i/oauth2/authorize?redirect_uri="
        + percentEncodedQueryValue(service + "/api/auth/callback/twitter")
        + "&scope=" + percentEncodedQueryValue(scope);
}

} // namespace

// Each case gives the address, whether the frame is the main one, the navigation type, the page
// shown now, and the outcome expected.
TEST(ConsoleRulesNavigation, DecidesFromFrameTypeAndShownPage)
{
    using Type = ConsoleNavigationType;
    const auto link = Type::linkActivated;
    const auto other = Type::other;
    const std::string twin = service + "/twin/verovovir";
    const std::string outside = "https://example.com/page";
    struct Case {
        std::string url;
        bool mainFrame;
        Type type;
        std::string shown;
        ConsoleNavigation expected;
    };
    // As the table reads: an empty address is cancelled in any frame, and a subframe may load
    // anything. The service's https origin stays on port 443, goes to the browser on 8443, and is
    // cancelled over http. Outside https and mailto addresses go to the browser only after a
    // click. Payment hosts go there without a click only while a service page is shown, and a
    // capitalised host is not recognised as a payment host.
    const std::vector<Case> cases{
        {"", true, link, twin, cancel()},
        {"", false, link, twin, cancel()},
        // subframes: anything goes, the sign-in page and outside pages included
        {outside, false, other, twin, allow()},
        {"http://example.com/", false, other, twin, allow()},
        {service + "/signin", false, link, twin, allow()},
        {"https://checkout.stripe.com/pay", false, other, twin, allow()},
        // the service stays, however it is reached
        {service + "/twin/other", true, link, twin, allow()},
        {service + "/twin/other", true, other, outside, allow()},
        {service + ":443/developers", true, other, twin, allow()},
        {service + ":8443/twin", true, link, twin, browser()},
        {"http://app.tessimor.ai/twin", true, link, twin, cancel()},
        // the service's sign-in page starts the native sign-in instead
        {service + "/signin", true, link, twin, signIn("signin")},
        {service + "/signin?next=/twin", true, other, twin, signIn("signin")},
        // outside pages open in the browser only when the user clicked
        {outside, true, link, twin, browser()},
        {outside, true, other, twin, cancel()},
        {"mailto:someone@example.com", true, link, twin, browser()},
        {"mailto:someone@example.com", true, other, twin, cancel()},
        {"http://example.com/", true, link, twin, cancel()},
        {"ftp://example.com/", true, link, twin, cancel()},
        {"javascript:alert(1)", true, link, twin, cancel()},
        // payment pages open from a service page even without a click
        {"https://checkout.stripe.com/c/pay", true, other, twin, browser()},
        {"https://billing.stripe.com/p/session", true, other, twin, browser()},
        {"https://connect.stripe.com/setup", true, other, twin, browser()},
        {"https://checkout.stripe.com/c/pay", true, other, outside, cancel()},
        {"https://checkout.stripe.com/c/pay", true, other, "", cancel()},
        {"https://checkout.stripe.com/c/pay", true, link, outside, browser()},
        {"http://checkout.stripe.com/c/pay", true, other, twin, cancel()},
        {"https://stripe.com/pricing", true, other, twin, cancel()},
        {"https://Checkout.stripe.com/c/pay", true, other, twin, cancel()},
        {"not a url", true, link, twin, cancel()},
    };
    // The table has no case names, so the streamed context describes the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ(show(ConsoleRules::navigation(c.url, c.mainFrame, c.type, c.shown)), show(c.expected))
            << c.url << (c.mainFrame ? " main frame" : " subframe") << (c.type == link ? " link" : " other")
            << " shown " << c.shown;
}

// Main frame, type other, and the service's page shown, so only the address decides. A provider
// page starts the sign-in without any click.
TEST(ConsoleRulesNavigation, ProviderPagesStartTheSignInWithTheirScopeFlags)
{
    struct Case {
        std::string url;
        ConsoleNavigation expected;
    };
    // users.email counts only as a whole item separated by spaces: extra spaces are fine, but
    // 'users.emails', a comma or a tab are not. gmail.readonly sets inbox only with the email
    // callback. Without a redirect_uri the address is an ordinary outside page, and a navigation
    // without a click cancels it.
    const std::vector<Case> cases{
        {googleSignIn("/api/email/callback", "openid https://www.googleapis.com/auth/gmail.readonly"),
            signIn("gmail", true)},
        {googleSignIn("/api/email/callback", "openid"), signIn("gmail")},
        {googleSignIn("/api/auth/callback/google", "https://www.googleapis.com/auth/gmail.readonly"), signIn("signin")},
        {googleSignIn("/api/persona/connections/google/callback", "x"), signIn("workspace")},
        {xSignIn("tweet.read users.email"), signIn("x", false, true)},
        {xSignIn("users.email"), signIn("x", false, true)},
        {xSignIn("  users.email  tweet.read"), signIn("x", false, true)},
        {xSignIn("tweet.read users.emails"), signIn("x")},
        {xSignIn("tweet.read,users.email"), signIn("x")},
        {xSignIn("tweet.read\tusers.email"), signIn("x")},
        {xSignIn(""), signIn("x")},
        // only the first "scope" item counts
        {xSignIn("tweet.read") + "&scope=users.email", signIn("x")},
        // not a provider page: an outside page like any other
        {"https://x.com/i/oauth2/authorize?scope=users.email", cancel()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(ConsoleRules::navigation(c.url, true, ConsoleNavigationType::other, service + "/twin")),
            show(c.expected))
            << c.url;
}

// A mail application gets a link only when the link asks it for nothing but
// an addressed message with its text: no file to attach, however the field is
// spelt. The same holds for a clicked link and for a new window.
TEST(ConsoleRulesMailLinks, OpenOnlyWhenTheyAttachNothing)
{
    struct Case {
        std::string url;
        bool opens;
    };
    // Field names are matched whatever their letter case and after percent-decoding. An empty
    // query or a trailing '&' is tolerated, and 'attach' inside an encoded body value is plain
    // text. Fields after ';' or '#' are refused too, as is any unknown field, a name that starts
    // with a space, or an empty name.
    const std::vector<Case> cases{
        {"mailto:someone@example.com", true},
        {"mailto:someone@example.com?subject=Hello%20there&body=Hi", true},
        {"mailto:a@example.com,b@example.com?cc=c@example.com&bcc=d@example.com", true},
        {"mailto:?to=someone@example.com&Subject=Hi&BODY=x", true},
        {"mailto:list@example.org?In-Reply-To=%3C3469A91.D10AF4C@example.com%3E", true},
        {"mailto:someone@example.com?", true},
        {"mailto:someone@example.com?subject=Hi&", true},
        {"mailto:someone@example.com?body=attach%3D%2Fetc%2Fpasswd", true},
        // a file to attach, however it is asked for
        {"mailto:someone@example.com?attach=/etc/passwd", false},
        {"mailto:someone@example.com?subject=Hi&attach=/etc/passwd", false},
        {"mailto:someone@example.com?attachment=%2Fetc%2Fpasswd", false},
        {"mailto:someone@example.com?Attach=/etc/passwd", false},
        {"mailto:someone@example.com?ATTACHMENT=/etc/passwd", false},
        {"mailto:someone@example.com?att%61ch=/etc/passwd", false},
        {"mailto:someone@example.com?%41TTACH=/etc/passwd", false},
        {"mailto:someone@example.com?attach", false},
        {"mailto:someone@example.com?subject=Hi;attach=/etc/passwd", false},
        {"mailto:someone@example.com?subject=Hi#&attach=/etc/passwd", false},
        // any other field, for no mail application's extension is known to be harmless
        {"mailto:someone@example.com?insert=/etc/passwd", false},
        {"mailto:someone@example.com?x-attach=/etc/passwd", false},
        {"mailto:someone@example.com?%20to=a@example.com", false},
        {"mailto:someone@example.com?=x", false},
    };
    // A clicked link in the main frame of a service page, and a new window the user asked for:
    // either way only the address decides, so an accepted link goes to the browser and a refused
    // one is cancelled.
    for (const auto& c : cases) {
        const auto expected = show(c.opens ? browser() : cancel());
        EXPECT_EQ(show(ConsoleRules::navigation(c.url, true, ConsoleNavigationType::linkActivated, service + "/twin")),
            expected)
            << c.url;
        EXPECT_EQ(show(ConsoleRules::newWindow(c.url, true)), expected) << c.url;
    }
}

// newWindow never answers allow. When the user asks, service pages and outside https and mailto
// addresses go to the browser, sign-in pages start the sign-in, and everything else is cancelled.
TEST(ConsoleRulesNewWindow, NeverOpensAWebViewAndSendsHttpsAndMailOutsideWhenTheUserAsks)
{
    struct Case {
        std::string url;
        ConsoleNavigation expected;
    };
    const std::vector<Case> cases{
        {"", cancel()},
        {service + "/twin/verovovir", browser()},
        {"https://example.com/", browser()},
        {"mailto:a@example.com", browser()},
        {"http://example.com/", cancel()},
        {"javascript:void(0)", cancel()},
        {"about:blank", cancel()},
        {"garbage with spaces", cancel()},
        {service + "/signin", signIn("signin")},
        {xSignIn("users.email"), signIn("x", false, true)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(ConsoleRules::newWindow(c.url, true)), show(c.expected)) << c.url;
        // A page's own request, without the user, opens nothing and starts nothing.
        EXPECT_EQ(show(ConsoleRules::newWindow(c.url, false)), show(cancel())) << c.url;
    }
}

TEST(ConsoleRulesScriptMessage, HandsOverOnlyWellFormedMessagesOfTheRightPage)
{
    // The longest draft accepted, 4000 one-byte characters; the case after it adds one more and is
    // refused.
    const std::string draft4000(4000, 'x');
    // 4000 user-perceived characters of two code points each
    std::string accented4000;
    // Each repetition takes three bytes, so the text is 12000 bytes. It is still accepted and one
    // more 'e' is refused, so the limit counts user-perceived characters, not bytes or code
    // points.
    for (int i = 0; i < 4000; ++i)
        accented4000 += "e\xCC\x81";
    // The main frame of /twin: drafts are accepted from it, pairing is not.
    const ConsoleMessageOrigin twinPage{"https", "app.tessimor.ai", 0, true, "/twin"};
    struct Case {
        std::string body;
        ConsoleMessageOrigin origin;
        std::optional<ConsoleHandOver> expected;
    };
    // The only hand-over a valid pair_mac message gives: pairing with the 32-character code.
    const auto pairing = ConsoleHandOver{ConsoleHandOver::pairing, code32};
    // Pairing needs the verovovir page and a string code of exactly 32 characters; extra members
    // are ignored. A draft needs a non-empty string body of at most 4000 characters and no other
    // member, not even a null one. Trailing text, bytes that are not UTF-8 and an escaped NUL are
    // refused. The origin must be https, the main frame, the service host, port 0 or 443, and the
    // exact path.
    const std::vector<Case> cases{
        {R"({"action":"pair_mac","code":")" + code32 + R"("})", verovovirPage, pairing},
        {R"({"code":")" + code32 + R"(","action":"pair_mac","other":"ignored"})", verovovirPage, pairing},
        {R"({"action":"pair_mac","code":")" + code32 + R"("})", twinPage, std::nullopt},
        {R"({"action":"pair_mac","code":")" + code32.substr(1) + R"("})", verovovirPage, std::nullopt},
        {R"({"action":"pair_mac","code":")" + code32 + R"(x"})", verovovirPage, std::nullopt},
        {R"({"action":"pair_mac","code":12345678901234567890123456789012})", verovovirPage, std::nullopt},
        {R"({"action":"pair_mac"})", verovovirPage, std::nullopt},
        {R"({"action":"draft","body":"Hello"})", verovovirPage, ConsoleHandOver{ConsoleHandOver::draft, "Hello"}},
        {R"({"action":"draft","body":"Hello"})", twinPage, ConsoleHandOver{ConsoleHandOver::draft, "Hello"}},
        {R"({"action":"draft","body":"  "})", twinPage, ConsoleHandOver{ConsoleHandOver::draft, "  "}},
        {R"({"action":"draft","body":")" + draft4000 + R"("})", twinPage,
            ConsoleHandOver{ConsoleHandOver::draft, draft4000}},
        {R"({"action":"draft","body":")" + draft4000 + R"(x"})", twinPage, std::nullopt},
        {R"({"action":"draft","body":")" + accented4000 + R"("})", twinPage,
            ConsoleHandOver{ConsoleHandOver::draft, accented4000}},
        {R"({"action":"draft","body":")" + accented4000 + R"(e"})", twinPage, std::nullopt},
        {R"({"action":"draft","body":""})", twinPage, std::nullopt},
        {R"({"action":"draft"})", twinPage, std::nullopt},
        {R"({"action":"draft","body":"Hi","extra":1})", twinPage, std::nullopt},
        {R"({"action":"draft","body":"Hi","extra":null})", twinPage, std::nullopt},
        {R"({"action":"draft","body":"Hi","extra":{"a":"b"}})", twinPage, std::nullopt},
        {R"({"action":"draft","body":["Hi"]})", twinPage, std::nullopt},
        {R"({"action":"send","body":"Hi"})", twinPage, std::nullopt},
        {R"({"body":"Hi"})", twinPage, std::nullopt},
        {R"("draft")", twinPage, std::nullopt},
        {R"(["draft","Hi"])", twinPage, std::nullopt},
        {"null", twinPage, std::nullopt},
        {"", twinPage, std::nullopt},
        {R"({"action":"draft","body":"Hi"} trailing)", twinPage, std::nullopt},
        {"{\"action\":\"draft\",\"body\":\"\xff\"}", twinPage, std::nullopt},
        {R"({"action":"draft","body":"a\u0000b"})", twinPage, std::nullopt},
        // origin facts: the same good message from the wrong place
        {R"({"action":"draft","body":"Hi"})", {"https", "app.tessimor.ai", 0, false, "/twin"}, std::nullopt},
        {R"({"action":"draft","body":"Hi"})", {"https", "app.tessimor.ai", 443, true, "/twin"},
            ConsoleHandOver{ConsoleHandOver::draft, "Hi"}},
        {R"({"action":"draft","body":"Hi"})", {"https", "app.tessimor.ai", 8443, true, "/twin"}, std::nullopt},
        {R"({"action":"draft","body":"Hi"})", {"https", "app.tessimor.ai", 0, true, "/twin/other"}, std::nullopt},
        {R"({"action":"draft","body":"Hi"})", {"https", "example.com", 0, true, "/twin"}, std::nullopt},
        {R"({"action":"draft","body":"Hi"})", {"http", "app.tessimor.ai", 0, true, "/twin"}, std::nullopt},
    };
    // Comparing the optionals checks both whether a hand-over came and what it holds; only the
    // first 80 bytes of a long body are printed.
    for (const auto& c : cases)
        EXPECT_EQ(ConsoleRules::scriptMessage(c.body, c.origin), c.expected)
            << c.body.substr(0, 80) << " at " << c.origin.requestPath << " port " << c.origin.port
            << (c.origin.isMainFrame ? "" : " subframe");
}

// Each activation counts once, for its own address, for a moment; several may
// wait at once, and their navigations may come in any order.
TEST(ConsoleLinkActivations, EachCountsOnceForItsOwnAddressForAMoment)
{
    using namespace std::chrono_literals;
    // All times below are offsets from this time point.
    const ConsoleLinkActivations::Time start{};
    const std::string outside = "https://example.com/outside";
    const std::string mail = "mailto:someone@example.com";

    // One object carries through every step, so each step relies on the earlier ones having used
    // up their entries.
    ConsoleLinkActivations activations;
    activations.record(outside, start);
    // Matching is by the exact text, so a different path or an added trailing slash finds nothing.
    EXPECT_FALSE(activations.take("https://example.com/other", start + 10ms));
    EXPECT_FALSE(activations.take("https://example.com/outside/", start + 10ms));
    // 4999 ms still counts while 5 s below does not, so an activation lasts under five seconds.
    EXPECT_TRUE(activations.take(outside, start + 4999ms));
    EXPECT_FALSE(activations.take(outside, start + 4999ms)) << "used up";

    // Entries for different addresses wait side by side and can be taken in the reverse order of
    // recording.
    activations.record(outside, start);
    activations.record(mail, start + 1ms);
    EXPECT_TRUE(activations.take(mail, start + 2ms));
    EXPECT_TRUE(activations.take(outside, start + 3ms));

    // The lapsed entry is gone after this take; had it stayed, the third take at start below would
    // have found it.
    activations.record(outside, start);
    EXPECT_FALSE(activations.take(outside, start + 5s)) << "lapsed";

    activations.record(outside, start);
    activations.record(outside, start);
    EXPECT_TRUE(activations.take(outside, start));
    EXPECT_TRUE(activations.take(outside, start)) << "two activations, two navigations";
    EXPECT_FALSE(activations.take(outside, start));

    // capacity + 1 records: the first is pushed out and the second is kept, so recording past
    // capacity drops the oldest entry.
    for (int i = 0; i <= static_cast<int>(ConsoleLinkActivations::capacity); ++i)
        activations.record(outside + std::to_string(i), start);
    EXPECT_FALSE(activations.take(outside + "0", start)) << "the oldest went first";
    EXPECT_TRUE(activations.take(outside + "1", start));

    // Recording an empty address leaves nothing to take.
    activations.record("", start);
    EXPECT_FALSE(activations.take("", start));
}
