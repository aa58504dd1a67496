// Every wait of the sign-in flow, with requests the test holds and a browser
// the test finishes: a cancel or a newer attempt always wins over late results.
#include "FakeSignInWebView.h"
#include "HeldHttpTransport.h"
#include "Platform/DefaultBrowserSession.h"
#include "RecordingUrlOpener.h"
#include "ScriptedBrowserSession.h"
#include "SignInSupport.h"
#include "VirtualClock.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace tessimor;
using nlohmann::json;
using Outcome = SecureBrowserSession::Outcome;

namespace {

// Builds a response from a JSON body, with status 200 unless given and optional headers.
HttpResponse answer(const json& body, int status = 200, std::vector<HttpHeader> headers = {})
{
    return {status, body.dump(), false, std::move(headers)};
}

HttpResponse startAnswer()
{
    return answer({{"url", startURL.toStdString()}});
}

HttpResponse exchangeAnswer()
{
    // The header name is lower-case, and the sign-in still accepts it, since an exchange answered
    // this way loads the page in the cancel-in-browser test.
    return answer({{"returnPath", "/twin/verovovir"}}, 200, {{"set-cookie", sessionCookieHeader}});
}

// Requests go to a transport the test answers by hand, so each wait can be crossed by a cancel, a
// new attempt or a late answer in a chosen order.
class NativeSignInWaits : public ::testing::Test {
protected:
    void SetUp() override { signIn.setWebView(&web); }

    std::string stateOf(size_t request) const
    {
        return json::parse(transport.requests().at(request).body).at("state").get<std::string>();
    }

    // An attempt whose browser shows the start page.
    std::string inBrowser()
    {
        // The queued reply answers the start as soon as it is sent, so the browser already runs
        // when connect returns.
        transport.reply(startAnswer());
        signIn.connect({"signin", false, false});
        EXPECT_TRUE(browser.running());
        return stateOf(transport.requests().size() - 1);
    }

    HeldHttpTransport transport;
    ScriptedBrowserSession browser;
    FakeSignInWebView web;
    NativeSignIn signIn{transport, browser};
};

} // namespace

TEST_F(NativeSignInWaits, OneAttemptAtATime)
{
    signIn.connect({"signin", false, false});
    // The second connect, with another mode, is ignored while the first still waits on its start:
    // one request, and the opening sentence stays.
    signIn.connect({"workspace", false, false});

    EXPECT_EQ(transport.requests().size(), 1u);
    EXPECT_EQ(signIn.status(), NativeSignIn::openingSentence);
    EXPECT_TRUE(signIn.authenticating());
    transport.cancelAllHeld();
}

TEST_F(NativeSignInWaits, NeedsAWebViewInAWindow)
{
    // A web view outside a window and no web view at all both end the connect at once with the
    // no-window sentence, before any request.
    web.inWindow = false;
    signIn.connect({"signin", false, false});
    EXPECT_EQ(signIn.status(), NativeSignIn::noWindowSentence);
    EXPECT_FALSE(signIn.authenticating());

    signIn.setWebView(nullptr);
    signIn.connect({"signin", false, false});
    EXPECT_EQ(signIn.status(), NativeSignIn::noWindowSentence);
    EXPECT_TRUE(transport.requests().empty());
}

TEST_F(NativeSignInWaits, ACancelDuringTheStartRequestWinsWhateverTheRequestDoesLater)
{
    // Each late result, a success, a service error or a network failure, arrives after the cancel
    // and must leave the cancelled sentence; the fixture is reused, so each connect after a cancel
    // starts a new attempt.
    for (const HeldHttpTransport::Reply& late :
        {HeldHttpTransport::Reply(startAnswer()), HeldHttpTransport::Reply(answer({{"error", "no"}}, 500)),
            HeldHttpTransport::Reply(HttpTransportError(HttpTransportError::network, "gone"))}) {
        signIn.connect({"signin", false, false});
        ASSERT_EQ(transport.heldCount(), 1u);

        signIn.cancel();
        EXPECT_TRUE(transport.heldStopRequested());
        transport.answerHeld(late);

        EXPECT_EQ(signIn.status(), NativeSignIn::cancelledSentence);
        EXPECT_FALSE(signIn.authenticating());
        EXPECT_TRUE(browser.started.isEmpty());
    }
}

TEST_F(NativeSignInWaits, HowTheBrowserEnds)
{
    struct Case {
        Outcome outcome;
        QString sentence;
    };
    // A user cancel and a failure map to their own sentences; a failure that also carries a
    // callback URL is still a failure, and an ending with neither a URL nor a failure is the
    // no-callback case.
    const Case cases[] = {
        {{std::nullopt, Outcome::cancelledByUser}, NativeSignIn::browserCancelledSentence},
        {{std::nullopt, Outcome::failed}, NativeSignIn::browserFailedSentence},
        {{QStringLiteral("tessimor://auth"), Outcome::failed}, NativeSignIn::browserFailedSentence},
        {{std::nullopt, Outcome::none}, NativeSignIn::noCallbackSentence},
    };
    for (const auto& c : cases) {
        inBrowser();
        browser.finish(c.outcome);
        EXPECT_EQ(signIn.status(), c.sentence);
        EXPECT_FALSE(signIn.authenticating());
    }
    // Four attempts, each only a start request: no browser ending sent an exchange.
    EXPECT_EQ(transport.requests().size(), 4u); // starts only
}

// In the default browser, which never says that its tab was closed, an
// attempt that hears nothing ends by itself and offers the buttons again.
TEST(NativeSignInInTheDefaultBrowser, AnAttemptThatHearsNothingEndsAfterTheWaitLimit)
{
    HeldHttpTransport transport;
    RecordingUrlOpener opener;
    VirtualClock clock;
    DefaultBrowserSession browser{opener, clock};
    FakeSignInWebView web;
    NativeSignIn signIn{transport, browser};
    signIn.setWebView(&web);
    transport.reply(startAnswer());
    signIn.connect({"signin", false, false});
    ASSERT_EQ(signIn.status(), NativeSignIn::inBrowserSentence);

    // One second short of the wait limit the attempt still runs; the clock is virtual, so no real
    // time passes.
    clock.advance(DefaultBrowserSession::waitLimit - std::chrono::seconds(1));
    EXPECT_TRUE(signIn.authenticating());
    clock.advance(std::chrono::seconds(1));
    // Reaching the limit ends the attempt with the browser-failed sentence.
    EXPECT_EQ(signIn.status(), NativeSignIn::browserFailedSentence);
    EXPECT_FALSE(signIn.authenticating());

    // Where no application takes the URL, the attempt says so at once.
    opener.succeeds = false;
    transport.reply(startAnswer());
    signIn.connect({"signin", false, false});
    EXPECT_EQ(signIn.status(), NativeSignIn::browserNotOpenedSentence);
    EXPECT_FALSE(signIn.authenticating());
    EXPECT_EQ(opener.opened.size(), 2);

    // A browser already signed in answers before the opener says it took the
    // URL: the exchange goes on, and the status does not go back to the browser.
    opener.succeeds = true;
    opener.holding = true;
    transport.reply(startAnswer());
    signIn.connect({"signin", false, false});
    const auto state = json::parse(transport.requests().back().body).at("state").get<std::string>();
    browser.callbackReceived(callbackFor(state));
    EXPECT_EQ(transport.requests().size(), 4u) << "the exchange was sent";
    opener.answer(true);
    // The late word from the opener does not move the status back to the in-browser sentence; the
    // held exchange keeps it at the opening sentence.
    EXPECT_EQ(signIn.status(), NativeSignIn::openingSentence);
    EXPECT_TRUE(signIn.authenticating());
    transport.cancelAllHeld();
}

TEST_F(NativeSignInWaits, ACancelInTheBrowserEndsTheSessionAndItsLateCallbackChangesNothing)
{
    const auto state = inBrowser();
    // Takes the session's completion handler out so the test can call it after the attempt has
    // been replaced.
    auto lateCompletion = browser.takeCompletion();

    signIn.cancel();
    EXPECT_EQ(browser.cancelCount, 1);
    EXPECT_EQ(signIn.status(), NativeSignIn::cancelledSentence);

    // A new attempt starts at once; the old one's callback does not touch it.
    const auto newState = inBrowser();
    // Both a matching callback and a failure from the old session are ignored, since they belong
    // to the cancelled attempt.
    lateCompletion(Outcome{callbackFor(state), Outcome::none});
    lateCompletion(Outcome{std::nullopt, Outcome::failed});

    EXPECT_EQ(signIn.status(), NativeSignIn::inBrowserSentence);
    EXPECT_TRUE(signIn.authenticating());
    EXPECT_EQ(transport.requests().size(), 2u);

    transport.reply(exchangeAnswer());
    browser.finish({callbackFor(newState), Outcome::none});
    EXPECT_EQ(signIn.status(), QString());
    EXPECT_EQ(web.loaded.size(), 1u);
}

TEST_F(NativeSignInWaits, ACancelDuringTheExchangeDropsItsAnswer)
{
    const auto state = inBrowser();
    browser.finish({callbackFor(state), Outcome::none});
    ASSERT_EQ(transport.heldCount(), 1u);

    // The exchange is held, so the cancel lands between sending it and its answer.
    signIn.cancel();
    EXPECT_EQ(browser.cancelCount, 0); // the browser had already finished
    transport.answerHeld(exchangeAnswer());

    EXPECT_TRUE(web.cookies.isEmpty());
    EXPECT_TRUE(web.loaded.empty());
    EXPECT_EQ(signIn.status(), NativeSignIn::cancelledSentence);
}

TEST_F(NativeSignInWaits, ACancelWhileTheCookieIsWrittenKeepsTheCookieButLoadsNothing)
{
    // Cookie writes wait until released, so the cancel falls between the exchange answer and the
    // page load, while the status still shows the browser sentence.
    web.holdCookieWrites = true;
    const auto state = inBrowser();
    transport.reply(exchangeAnswer());
    browser.finish({callbackFor(state), Outcome::none});
    ASSERT_EQ(signIn.status(), NativeSignIn::inBrowserSentence);

    signIn.cancel();
    web.releaseCookieWrites();
    QCoreApplication::processEvents();

    EXPECT_EQ(web.cookies.size(), 1);
    EXPECT_TRUE(web.loaded.empty());
    EXPECT_EQ(signIn.status(), NativeSignIn::cancelledSentence);
    EXPECT_FALSE(signIn.authenticating());
}

TEST_F(NativeSignInWaits, AWebViewGoneBeforeTheExchangeAnswerEndsTheAttempt)
{
    const auto state = inBrowser();
    browser.finish({callbackFor(state), Outcome::none});
    // The web view is dropped after the exchange was sent but before its answer, which then ends
    // as expired with no cookie written.
    signIn.setWebView(nullptr);
    transport.answerHeld(exchangeAnswer());

    EXPECT_TRUE(web.cookies.isEmpty());
    EXPECT_EQ(signIn.status(), expiredSentence);
}

TEST_F(NativeSignInWaits, RequestsAreBuiltForTheServiceAlone)
{
    // The exchange request's fixed settings: its URL on the service host, a 30-second timeout, a
    // 16000-byte answer limit and three headers in this order.
    const auto request = NativeSignIn::makeRequest(NativeSignIn::exchangePath);
    EXPECT_EQ(request.url, "https://app.tessimor.ai/api/native/auth/exchange");
    EXPECT_EQ(request.timeout, std::chrono::seconds(30));
    EXPECT_EQ(request.maximumAnswerBytes, 16000u);
    EXPECT_EQ(request.headers,
        (std::vector<HttpHeader>{{"Origin", "https://app.tessimor.ai"}, {"Content-Type", "application/json"},
            {"User-Agent", "TessimorNative/2"}}));
}
