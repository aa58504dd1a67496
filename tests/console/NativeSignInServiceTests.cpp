// The sign-in flow against the fake cloud service over TLS, through the real
// libcurl transport.
#include "FakeCloudService.h"
#include "FakeSignInWebView.h"
#include "NativeAuth.h"
#include "ScriptedBrowserSession.h"
#include "SignInSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace tessimor;
using nlohmann::json;

namespace {

const std::string startPath(FakeCloudService::signInStartPath);
const std::string exchangePath(FakeCloudService::signInExchangePath);

// Members are built in declaration order: the service before the libcurl transport that takes its
// routing, and the transport and browser before the sign-in that holds both.
class NativeSignInWithService : public ::testing::Test {
protected:
    // Without a web view a connect ends at once with the no-window sentence, so every test sets it
    // first.
    void SetUp() override { signIn.setWebView(&web); }

    // Runs an attempt until the browser shows the start page; answers the
    // state the service received.
    std::string startInBrowser(const std::string& mode = "signin")
    {
        signIn.connect({mode, false, false});
        // The wait also ends when the start is refused, so a failing case returns here instead of
        // running on to the deadline.
        waitUntil([&] { return browser.running() || !signIn.authenticating(); });
        const auto requests = service.requests();
        // The last request is this attempt's start, since any earlier exchange was sent before
        // this connect; with no request at all the state is empty.
        return requests.empty() ? std::string() : json::parse(requests.back().body).at("state").get<std::string>();
    }

    void finishAttempt()
    {
        waitUntil([&] { return !signIn.authenticating(); });
    }

    FakeCloudService service;
    CurlHttpTransport transport{service.routing()};
    ScriptedBrowserSession browser;
    FakeSignInWebView web;
    NativeSignIn signIn{transport, browser};
};

// The value is the name plus -value, so the expected Cookie header can be read off the names.
QNetworkCookie cookie(const char* name, const char* domain, const char* path, bool secure)
{
    QNetworkCookie made(name, QByteArray(name) + "-value");
    made.setDomain(QString::fromLatin1(domain));
    made.setPath(QString::fromLatin1(path));
    made.setSecure(secure);
    return made;
}

} // namespace

TEST_F(NativeSignInWithService, SignsInThroughTheBrowserAndLoadsTheReturnPageWithTheNewCookie)
{
    // Only a, b and c should go with the start: each is secure with path / on the service host,
    // with a leading dot, none or a trailing dot; other-host names another host, plain is not
    // secure and deep has a narrower path.
    web.cookies = {cookie("a", ".app.tessimor.ai", "/", true), cookie("other-host", "tessimor.ai", "/", true),
        cookie("b", "app.tessimor.ai", "/", true), cookie("plain", "app.tessimor.ai", "/", false),
        cookie("deep", "app.tessimor.ai", "/twin", true), cookie("c", "app.tessimor.ai.", "/", true)};
    // The extra member shows that the start answer may carry members the sign-in does not read.
    service.answer(startPath, FakeCloudAnswer::json({{"url", startURL.toStdString()}, {"ignored", 1}}));
    service.answer(exchangePath,
        FakeCloudAnswer::json({{"returnPath", "/twin/verovovir?welcome=1"}})
            .withHeader("Set-Cookie", "theme=dark; Path=/")
            .withHeader("Set-Cookie", sessionCookieHeader));

    const auto state = startInBrowser("gmail");

    EXPECT_EQ(signIn.status(), NativeSignIn::inBrowserSentence);
    EXPECT_TRUE(signIn.authenticating());
    EXPECT_EQ(browser.started, QStringList{startURL});
    EXPECT_EQ(browser.scheme, QStringLiteral("tessimor"));
    const auto start = service.requests().at(0);
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.path, "/api/native/auth/start");
    EXPECT_EQ(start.header("Origin"), "https://app.tessimor.ai");
    EXPECT_EQ(start.header("Content-Type"), "application/json");
    EXPECT_EQ(start.header("User-Agent"), "TessimorNative/2");
    EXPECT_EQ(start.header("Cookie"), "a=a-value; b=b-value; c=c-value");
    const auto body = json::parse(start.body);
    // Six members: state, challenge, mode, inbox, requestEmail and returnPath; the return path is
    // the sign-in's own, as connect passes none.
    EXPECT_EQ(body.size(), 6u);
    // The state must be one that fromValues accepts beside a 43-character verifier, the same
    // length as the challenge.
    EXPECT_NO_THROW(NativeAuthProof::fromValues(std::string(43, 'v'), body.at("state").get<std::string>()));
    EXPECT_EQ(body.at("challenge").get<std::string>().size(), 43u);
    EXPECT_EQ(body.at("mode"), "gmail");
    EXPECT_EQ(body.at("inbox"), false);
    EXPECT_EQ(body.at("requestEmail"), false);
    EXPECT_EQ(body.at("returnPath"), "/twin/verovovir");

    // A callback with the code and this start's exact state, which leads on to the exchange.
    browser.finish({callbackFor(state), SecureBrowserSession::Outcome::none});
    finishAttempt();

    const auto exchange = service.requests().at(1);
    EXPECT_EQ(exchange.path, "/api/native/auth/exchange");
    EXPECT_EQ(exchange.header("User-Agent"), "TessimorNative/2");
    EXPECT_EQ(exchange.header("Cookie"), std::nullopt);
    const auto exchanged = json::parse(exchange.body);
    EXPECT_EQ(exchanged.size(), 3u);
    EXPECT_EQ(exchanged.at("code"), codeToken);
    EXPECT_EQ(exchanged.at("state"), state);
    // The verifier is the one whose challenge went out with the start.
    EXPECT_EQ(NativeAuthProof::fromValues(exchanged.at("verifier").get<std::string>(), state).challenge(),
        body.at("challenge").get<std::string>());

    // Six cookies from before plus one: the theme cookie of the answer is not written, and the one
    // added is the session cookie, with the service host as its domain and HttpOnly and Secure
    // kept.
    ASSERT_EQ(web.cookies.size(), 7);
    const auto& session = web.cookies.back();
    EXPECT_EQ(session.name(), "__Secure-tessimor.session_token");
    EXPECT_EQ(session.value(), "s3ss10n");
    EXPECT_EQ(session.domain(), QStringLiteral("app.tessimor.ai"));
    EXPECT_TRUE(session.isHttpOnly());
    EXPECT_TRUE(session.isSecure());
    ASSERT_EQ(web.loaded.size(), 1u);
    EXPECT_EQ(web.loaded[0], QUrl(QStringLiteral("https://app.tessimor.ai/twin/verovovir?welcome=1")));
    EXPECT_EQ(signIn.status(), QString());
    EXPECT_FALSE(signIn.authenticating());
}

// Each start answer below ends the attempt before the browser opens, one attempt per case.
TEST_F(NativeSignInWithService, AnswersOfTheStartThatEndTheAttempt)
{
    struct Case {
        FakeCloudAnswer answer;
        QString sentence; // empty: any non-empty sentence of the parser
    };
    // The service's error sentence is shown as given, and an error without one gets the generic
    // sentence; an answer padded past 16000 bytes, a non-object, a non-string or missing url, or a
    // url on another path, another host or with a flow token one character too long all read as
    // expired; a page that is not JSON gets whatever sentence the parser gives.
    const Case cases[] = {
        {FakeCloudAnswer::json({{"error", "Your account is locked."}}, 401), QStringLiteral("Your account is locked.")},
        {FakeCloudAnswer::json({{"message", "x"}}, 500), QStringLiteral("Could not connect. Try again from the app.")},
        {FakeCloudAnswer::text("{\"url\":\"" + startURL.toStdString() + "\"," + std::string(16000, ' ') + "}"),
            expiredSentence},
        {FakeCloudAnswer::json(json::array({startURL.toStdString()})), expiredSentence},
        {FakeCloudAnswer::json({{"url", 42}}), expiredSentence},
        {FakeCloudAnswer::json(json::object()), expiredSentence},
        {FakeCloudAnswer::json({{"url", "https://app.tessimor.ai/native/begin?flow=" + flowToken}}), expiredSentence},
        {FakeCloudAnswer::json({{"url", "https://tessimor.ai/native/start?flow=" + flowToken}}), expiredSentence},
        {FakeCloudAnswer::json({{"url", "https://app.tessimor.ai/native/start?flow=" + flowToken + "x"}}),
            expiredSentence},
        {FakeCloudAnswer::text("<html>maintenance</html>"), QString()},
    };
    for (const auto& c : cases) {
        // answerOnce serves this answer to the next start only; the same sign-in takes every case,
        // so a failed attempt must leave it ready for another connect.
        service.answerOnce(startPath, c.answer);
        signIn.connect({"signin", false, false});
        finishAttempt();
        if (c.sentence.isEmpty())
            EXPECT_FALSE(signIn.status().isEmpty());
        else
            EXPECT_EQ(signIn.status(), c.sentence) << c.answer.body.substr(0, 60);
    }
    EXPECT_TRUE(browser.started.isEmpty());
    EXPECT_EQ(service.requestCount(exchangePath), 0u);
}

TEST_F(NativeSignInWithService, ANetworkFailureShowsTheTransportsOwnDescription)
{
    // A resolve entry sends the service host to port 1 on the loopback address, with the fake's
    // certificate authority, where the test expects the connection to fail.
    CurlHttpTransport unreachable{{service.certificates().caFile, {"app.tessimor.ai:443:127.0.0.1:1"}}};
    NativeSignIn offline{unreachable, browser};
    offline.setWebView(&web);

    offline.connect({"signin", false, false});
    waitUntil([&] { return !offline.authenticating(); });

    EXPECT_FALSE(offline.status().isEmpty());
    // The transport's own description replaces the opening sentence that connect set.
    EXPECT_NE(offline.status(), NativeSignIn::openingSentence);
    EXPECT_TRUE(browser.started.isEmpty());
}

TEST_F(NativeSignInWithService, ABrowserThatCannotOpenEndsTheAttempt)
{
    service.answer(startPath, FakeCloudAnswer::json({{"url", startURL.toStdString()}}));
    browser.startSucceeds = false;
    signIn.connect({"signin", false, false});
    finishAttempt();
    EXPECT_EQ(signIn.status(), NativeSignIn::browserNotOpenedSentence);
}

TEST_F(NativeSignInWithService, ExchangeAnswersThatWriteNoCookieAndLoadNothing)
{
    service.answer(startPath, FakeCloudAnswer::json({{"url", startURL.toStdString()}}));
    const auto withCookies = [](json body, std::vector<std::string> cookies) {
        auto answer = FakeCloudAnswer::json(std::move(body));
        for (auto& value : cookies)
            answer.withHeader("Set-Cookie", std::move(value));
        return answer;
    };
    const json twin = {{"returnPath", "/twin"}};
    struct Case {
        FakeCloudAnswer answer;
        QString sentence;
    };
    // Expired in every case but the last: the session cookie twice, without HttpOnly, with a
    // Domain attribute in either form, with a path other than /, under an unprefixed name, or
    // missing; a return path outside the accepted pages, starting with two slashes, not a string
    // or missing. An error status shows the service's sentence even though it also sets the
    // cookie.
    const Case cases[] = {
        {withCookies(twin, {sessionCookieHeader, sessionCookieHeader}), expiredSentence},
        {withCookies(twin, {"__Secure-tessimor.session_token=s; Path=/; Secure"}), expiredSentence},
        {withCookies(twin, {"__Secure-tessimor.session_token=s; Path=/; Secure; HttpOnly; Domain=.app.tessimor.ai"}),
            expiredSentence},
        {withCookies(twin, {"__Secure-tessimor.session_token=s; Path=/; Secure; HttpOnly; Domain=app.tessimor.ai"}),
            expiredSentence},
        {withCookies(twin, {"__Secure-tessimor.session_token=s; Path=/twin; Secure; HttpOnly"}), expiredSentence},
        {withCookies(twin, {"session_token=s; Path=/; Secure; HttpOnly"}), expiredSentence},
        {withCookies(twin, {}), expiredSentence},
        {withCookies({{"returnPath", "/settings"}}, {sessionCookieHeader}), expiredSentence},
        {withCookies({{"returnPath", "//evil.example/twin"}}, {sessionCookieHeader}), expiredSentence},
        {withCookies({{"returnPath", 7}}, {sessionCookieHeader}), expiredSentence},
        {withCookies(json::object(), {sessionCookieHeader}), expiredSentence},
        {FakeCloudAnswer::json({{"error", "That code was used."}}, 400).withHeader("Set-Cookie", sessionCookieHeader),
            QStringLiteral("That code was used.")},
    };
    for (const auto& c : cases) {
        service.answerOnce(exchangePath, c.answer);
        const auto state = startInBrowser();
        browser.finish({callbackFor(state), SecureBrowserSession::Outcome::none});
        finishAttempt();
        EXPECT_EQ(signIn.status(), c.sentence) << c.answer.body;
    }
    // The web view began empty here, so no case wrote a cookie or loaded a page.
    EXPECT_TRUE(web.cookies.isEmpty());
    EXPECT_TRUE(web.loaded.empty());
}

// A return path under /checkout is accepted like one under /twin, and its fragment is kept.
TEST_F(NativeSignInWithService, AReturnPathUnderCheckoutLoadsThatPageWithTheCookieInPlace)
{
    service.answer(startPath, FakeCloudAnswer::json({{"url", startURL.toStdString()}}));
    service.answer(exchangePath,
        FakeCloudAnswer::json({{"returnPath", "/checkout/plans#annual"}})
            .withHeader("Set-Cookie", sessionCookieHeader));

    browser.finish({callbackFor(startInBrowser()), SecureBrowserSession::Outcome::none});
    finishAttempt();

    ASSERT_EQ(web.cookies.size(), 1);
    ASSERT_EQ(web.loaded.size(), 1u);
    EXPECT_EQ(web.loaded[0], QUrl(QStringLiteral("https://app.tessimor.ai/checkout/plans#annual")));
}

TEST_F(NativeSignInWithService, ACallbackThatDoesNotMatchTheAttemptSendsNoExchange)
{
    service.answer(startPath, FakeCloudAnswer::json({{"url", startURL.toStdString()}}));
    // Each callback differs from the right one in one part: the first state character swapped
    // between A and B, the code short its first character, an extra query parameter, a fragment,
    // or another path without a state.
    const std::function<QString(std::string)> callbacks[] = {
        [](std::string state) {
            state[0] = state[0] == 'A' ? 'B' : 'A';
            return callbackFor(state);
        },
        [](const std::string& state) { return callbackFor(state, codeToken.substr(1)); },
        [](const std::string& state) { return callbackFor(state) + QStringLiteral("&extra=1"); },
        [](const std::string& state) { return callbackFor(state) + QStringLiteral("#fragment"); },
        [](const std::string&) { return QStringLiteral("tessimor://other?code=x"); },
    };
    for (const auto& callback : callbacks) {
        const auto url = callback(startInBrowser());
        browser.finish({url, SecureBrowserSession::Outcome::none});
        finishAttempt();
        EXPECT_EQ(signIn.status(), expiredSentence) << url.toStdString();
    }
    EXPECT_EQ(service.requestCount(exchangePath), 0u);
}
