// The console in the real web engine against the fake cloud service over TLS
// under the service's real host name. Only the test maps the host names to
// the local server and accepts its certificate.
#include "Console/ConsoleSandbox.h"
#include "Console/ConsoleWebView.h"
#include "Console/TwinConsole.h"
#include "FakeCloudService.h"
#include "RecordingUrlOpener.h"
#include "ScriptedBrowserSession.h"
#include "SignInSupport.h"
#include "TestFolder.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <memory>

using namespace tessimor;

namespace {

FakeCloudService* service = nullptr;
const QString pairingCode = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCD-_");

// Posts from the main frame once both frames have had their say, so that
// anything a frame posted would have arrived before.
const std::string verovovirPage = R"page(<!doctype html><html><body>
<script>
var framesLoaded = 0;
function post(body) { window.webkit.messageHandlers.tessimor.postMessage(body); }
function frameLoaded() {
  if (++framesLoaded < 2) return;
  post({action: 'pair_mac', code: ')page"
    + pairingCode.toStdString() + R"page('});
  post({action: 'draft', body: 'main marker=' + window.tessimorMacBridge
      + ' frame marker=' + document.getElementById('same').contentWindow.tessimorMacBridge
      + ' ua=' + navigator.userAgent});
}
</script>
<a id="out" href="https://example.com/outside">out</a>
<a id="scripted" href="https://example.com/scripted">scripted</a>
<a id="signin" href="/signin">sign in</a>
<iframe id="same" src="/twin/frame" onload="frameLoaded()"></iframe>
<iframe id="cross" src="https://tessimor.ai/twin/frame" onload="frameLoaded()"></iframe>
</body></html>)page";

// Every way a frame might try to reach the native side.
const std::string framePage = R"page(<!doctype html><html><body><script>
function attempt(how) { try { how(); } catch (error) {} }
var body = function (text) { return {action: 'draft', body: text + ' from ' + location.host}; };
attempt(function () { parent.webkit.messageHandlers.tessimor.postMessage(body('parent handler')); });
attempt(function () { window.webkit.messageHandlers.tessimor.postMessage(body('own handler')); });
attempt(function () { parent.postMessage(body('parent postMessage'), '*'); });
attempt(function () { window.postMessage(body('own postMessage'), '*'); });
attempt(function () {
  parent.dispatchEvent(new MessageEvent('message', {data: body('synthetic event'), source: parent}));
});
attempt(function () { parent.webkit.messageHandlers.tessimor.postMessage(
  new parent.Object({action: 'draft', body: 'parent object from ' + location.host})); });
</script></body></html>)page";

std::string postingPage(const std::string& script)
{
    return "<!doctype html><html><body><script>" + script + "</script></body></html>";
}

class ConsoleInWebEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        service->answer("/twin/verovovir", FakeCloudAnswer::html(verovovirPage));
        service->answer("/twin/frame", FakeCloudAnswer::html(framePage));
    }

    void TearDown() override { console.reset(); }

    void openConsole()
    {
        console = std::make_unique<TwinConsole>([this](const QString& body) { drafts.append(body); },
            [this](const QString& code) { pairings.append(code); },
            ConsoleServices{transport, browser, opener, QString::fromStdString(storage.path().string())});
        console->resize(900, 640);
        console->show();
        auto* page = console->coordinator().webView()->page();
        QObject::connect(page, &QWebEnginePage::certificateError, page, [](const QWebEngineCertificateError& error) {
            const auto host = error.url().host();
            if (host == QStringLiteral("app.tessimor.ai") || host == QStringLiteral("tessimor.ai")) {
                auto accepted = error;
                accepted.acceptCertificate();
            }
        });
    }

    QUrl shownURL() const { return console->coordinator().webView()->url(); }

    void run(const QString& script) { console->coordinator().webView()->page()->runJavaScript(script); }

    TestFolder storage;
    CurlHttpTransport transport{service->routing()};
    ScriptedBrowserSession browser;
    RecordingUrlOpener opener;
    QStringList drafts;
    QStringList pairings;
    std::unique_ptr<TwinConsole> console;
};

} // namespace

TEST_F(ConsoleInWebEngine, TheMainFrameHandsOverAndNoFrameCan)
{
    openConsole();
    waitUntil([&] { return drafts.size() >= 1 && pairings.size() >= 1; });

    ASSERT_EQ(pairings, QStringList{pairingCode});
    ASSERT_EQ(drafts.size(), 1) << drafts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(drafts[0].startsWith(QStringLiteral("main marker=true frame marker=undefined ua=")))
        << drafts[0].toStdString();
    EXPECT_TRUE(drafts[0].endsWith(QStringLiteral(" TessimorNative/2"))) << drafts[0].toStdString();
    bool pageRequested = false;
    for (const auto& request : service->requests())
        if (request.path == "/twin/verovovir") {
            pageRequested = true;
            EXPECT_TRUE(request.header("User-Agent").value_or("").ends_with(" TessimorNative/2"));
        }
    EXPECT_TRUE(pageRequested);
}

QStringList loggedMessages;

TEST_F(ConsoleInWebEngine, APagesConsoleMessagesStayInThePage)
{
    service->answer("/twin",
        FakeCloudAnswer::html(postingPage("console.error('page marker error'); console.warn('page marker warning');"
                                          "console.log('page marker log');"
                                          "webkit.messageHandlers.tessimor.postMessage({action: 'draft', body: "
                                          "'logged'});")));
    loggedMessages.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { loggedMessages.append(text); });
    openConsole();
    console->setWorkspacePath(QStringLiteral("/twin"));
    waitUntil([&] { return drafts.contains(QStringLiteral("logged")); });
    // A round trip through the page after its messages.
    bool answered = false;
    console->coordinator().webView()->page()->runJavaScript(
        QStringLiteral("1"), [&](const QVariant&) { answered = true; });
    waitUntil([&] { return answered; });
    qInstallMessageHandler(previous);

    for (const auto& message : loggedMessages)
        EXPECT_FALSE(message.contains(QStringLiteral("page marker"))) << message.toStdString();
}

TEST_F(ConsoleInWebEngine, OnlyTheTwoConsolePagesMayPostAndOnlyVerovovirMayPair)
{
    service->answer("/twin/other",
        FakeCloudAnswer::html(postingPage("webkit.messageHandlers.tessimor.postMessage({action: 'draft', body: "
                                          "'from /twin/other'});")));
    service->answer("/twin",
        FakeCloudAnswer::html(postingPage("var h = webkit.messageHandlers.tessimor;"
                                          "h.postMessage({action: 'pair_mac', code: '"
            + pairingCode.toStdString()
            + "'});"
              "h.postMessage({action: 'draft', body: 'from /twin'});")));
    openConsole();
    waitUntil([&] { return drafts.size() == 1; });

    console->setWorkspacePath(QStringLiteral("/twin/other"));
    waitUntil([&] { return shownURL().path() == QStringLiteral("/twin/other"); });
    console->setWorkspacePath(QStringLiteral("/twin"));
    waitUntil([&] { return drafts.size() == 2; });

    EXPECT_EQ(drafts[1], QStringLiteral("from /twin"));
    EXPECT_EQ(pairings.size(), 1); // the first page's only
    EXPECT_EQ(service->requestCount("/twin/other"), 1u);
}

TEST_F(ConsoleInWebEngine, OnlyTheUsersClickSendsALinkToTheBrowserAndTheSignInPageStartsTheNativeSignIn)
{
    service->answer(
        std::string(FakeCloudService::signInStartPath), FakeCloudAnswer::json({{"error", "Not now."}}, 503));
    openConsole();
    waitUntil([&] { return drafts.size() == 1; });
    const auto shown = shownURL();

    // Scripts navigate out, even through the link itself: nothing opens.
    run(QStringLiteral("location.href = 'https://example.com/redirected';"));
    run(QStringLiteral("document.getElementById('scripted').click();"));
    // The user clicks the link.
    QPoint link;
    console->coordinator().webView()->page()->runJavaScript(
        QStringLiteral("var r = document.getElementById('out').getBoundingClientRect();"
                       "[r.left + r.width / 2, r.top + r.height / 2]"),
        [&](const QVariant& centre) {
            const auto xy = centre.toList();
            link = QPoint(xy.value(0).toInt(), xy.value(1).toInt());
        });
    waitUntil([&] { return !link.isNull(); });
    auto* input = console->coordinator().webView()->focusProxy();
    QTest::mouseClick(input, Qt::LeftButton, {}, link);
    waitUntil([&] { return !opener.opened.isEmpty(); });
    EXPECT_EQ(opener.opened, QStringList{QStringLiteral("https://example.com/outside")});
    EXPECT_EQ(shownURL(), shown);

    run(QStringLiteral("document.getElementById('signin').click();"));
    waitUntil([&] { return console->coordinator().signIn().status() == QStringLiteral("Not now."); });
    EXPECT_EQ(service->requestCount("/signin"), 0u);
    EXPECT_EQ(service->requestCount(std::string(FakeCloudService::signInStartPath)), 1u);
    EXPECT_EQ(shownURL(), shown);
    EXPECT_EQ(opener.opened.size(), 1);
}

// The cookie an earlier run left in the profile goes out with the start
// request, and the session cookie of the exchange is in the engine's store
// when the return page loads.
TEST_F(ConsoleInWebEngine, SignInCarriesCookiesOfAnEarlierRunAndLoadsTheReturnPageWithTheSessionCookie)
{
    service->answerOnce("/twin/verovovir",
        FakeCloudAnswer::html(verovovirPage)
            .withHeader("Set-Cookie", "__Secure-earlier=1; Path=/; Secure; Max-Age=3600"));
    QProcess earlierRun;
    earlierRun.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    earlierRun.start(QStringLiteral(TESSIMOR_CONSOLE_HOST),
        {QString::fromStdString(storage.path().string()), QStringLiteral("__Secure-earlier")});
    ASSERT_TRUE(earlierRun.waitForFinished(60000));
    ASSERT_EQ(earlierRun.exitCode(), 0);

    openConsole();
    waitUntil([&] { return drafts.size() == 1; });
    service->answer(
        std::string(FakeCloudService::signInStartPath), FakeCloudAnswer::json({{"url", startURL.toStdString()}}));
    service->answer(std::string(FakeCloudService::signInExchangePath),
        FakeCloudAnswer::json({{"returnPath", "/twin/verovovir?signed=in"}})
            .withHeader("Set-Cookie", sessionCookieHeader));
    console->findChild<QPushButton*>(QStringLiteral("signInButton"))->click();
    waitUntil([&] { return browser.running(); });

    const auto start = service->requests().back();
    EXPECT_EQ(start.header("Cookie"), "__Secure-earlier=1");
    const auto state = nlohmann::json::parse(start.body).at("state").get<std::string>();
    console->grab().save(QString::fromStdString((storage.path() / "console-in-browser.png").string()));
    browser.finish({callbackFor(state), SecureBrowserSession::Outcome::none});
    waitUntil([&] { return drafts.size() == 2; });

    const auto pages = service->requests();
    const auto returned = std::find_if(pages.rbegin(), pages.rend(),
        [](const FakeCloudRequest& request) { return request.path == "/twin/verovovir"; });
    ASSERT_NE(returned, pages.rend());
    const auto cookies = returned->header("Cookie").value_or("");
    EXPECT_NE(cookies.find("__Secure-tessimor.session_token=s3ss10n"), std::string::npos) << cookies;
    EXPECT_EQ(shownURL(), QUrl(QStringLiteral("https://app.tessimor.ai/twin/verovovir?signed=in")));
    EXPECT_EQ(console->coordinator().signIn().status(), QString());
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Offscreen unless told otherwise (under Xvfb, say); and as the
    // application does, without the engine's sandbox only as root.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    applyWebEngineSandboxPolicy(geteuid(), std::cerr);
    FakeCloudService fake;
    service = &fake;
    const auto port = QByteArray::number(fake.port());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
        "--host-resolver-rules=\"MAP app.tessimor.ai 127.0.0.1:" + port + ", MAP tessimor.ai 127.0.0.1:" + port
            + ", MAP example.com ~NOTFOUND\"");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
