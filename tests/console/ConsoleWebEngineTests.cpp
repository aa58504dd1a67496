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
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>

using namespace tessimor;

// Texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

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

// Links the user may follow, beside every way a page might reach the browser
// without the user: windows opened at load, a scripted click on a link with a
// blank target, a data: frame, a mail link that attaches a file, and
// navigations that borrow the user's click on something else.
const std::string linksPage = R"page(<!doctype html><html><head><style>
a, div { display: block; margin: 4px; padding: 6px; }
</style></head><body>
<a id="out" href="https://example.com/outside">outside</a>
<a id="mail" href="mailto:someone@example.com?subject=Hello%20there">mail</a>
<a id="attach" href="mailto:someone@example.com?subject=Hi&amp;attach=/etc/passwd">attach</a>
<a id="blank" target="_blank" href="https://example.com/blank">blank</a>
<a id="keyed" href="https://example.com/keyed">keyed</a>
<div id="plain" onclick="location.href = 'https://example.com/plain'">plain</div>
<div id="later" onclick="setTimeout(function () {
  location.href = 'https://example.com/later'; document.title = 'later'; }, 200)">later</div>
<script>
for (var i = 0; i < 50; ++i) window.open('mailto:a@example.com?attach=/etc/passwd');
window.open('https://example.com/popup');
document.getElementById('blank').click();
</script>
<iframe src="data:text/html,<script>window.open('https://example.com/from-data')</script>"></iframe>
</body></html>)page";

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
            ConsoleServices{
                transport, browser, opener, QString::fromStdString(storage.path().string()), sessionCookies});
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

    // The value of `script` in the page, once the page has answered.
    QVariant evaluate(const QString& script)
    {
        std::optional<QVariant> answer;
        console->coordinator().webView()->page()->runJavaScript(script, [&](const QVariant& value) { answer = value; });
        waitUntil([&] { return answer.has_value(); });
        return answer.value_or(QVariant());
    }

    // Shows a console page and waits until it has loaded.
    void showPage(const QString& path)
    {
        console->setWorkspacePath(path);
        waitUntil([&] {
            return shownURL().path() == path
                && evaluate(QStringLiteral("document.readyState")).toString() == QStringLiteral("complete");
        });
    }

    // The engine's input widget: real input, as the user gives it.
    QWidget* input() const { return console->coordinator().webView()->focusProxy(); }

    // A real click in the middle of the element with `id`.
    void click(const QString& id)
    {
        const auto centre = evaluate(QStringLiteral("var r = document.getElementById('%1').getBoundingClientRect();"
                                                    "[r.left + r.width / 2, r.top + r.height / 2]")
                                         .arg(id))
                                .toList();
        ASSERT_EQ(centre.size(), 2) << id.toStdString();
        QTest::mouseClick(input(), Qt::LeftButton, {}, QPoint(centre[0].toInt(), centre[1].toInt()));
    }

    // A real click on a link that must open, once the browser has it: every
    // navigation the page asked for before has been decided by then.
    void clickAndWaitForTheBrowser(const QString& id)
    {
        const auto before = opener.opened.size();
        click(id);
        waitUntil([&] { return opener.opened.size() > before; });
    }

    TestFolder storage;
    CurlHttpTransport transport{service->routing()};
    ScriptedBrowserSession browser;
    RecordingUrlOpener opener;
    std::vector<ConsoleSessionCookie> sessionCookies;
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
    const std::string serviceSentence = "<img src=x><b>Not</b> now.";
    const auto qtServiceSentence = QString::fromStdString(serviceSentence);
    service->answer(
        std::string(FakeCloudService::signInStartPath), FakeCloudAnswer::json({{"error", serviceSentence}}, 503));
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
    waitUntil([&] { return console->coordinator().signIn().status() == qtServiceSentence; });
    // The service's sentence shows as the text it is.
    auto* status = console->findChild<QLabel*>(QStringLiteral("consoleStatus"));
    EXPECT_EQ(status->text(), qtServiceSentence);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(service->requestCount("/signin"), 0u);
    EXPECT_EQ(service->requestCount(std::string(FakeCloudService::signInStartPath)), 1u);
    EXPECT_EQ(shownURL(), shown);
    EXPECT_EQ(opener.opened.size(), 1);
}

// However long the service's sentence, the header keeps its buttons inside the
// window's smallest width, and the whole sentence can still be read.
TEST_F(ConsoleInWebEngine, ALongSentenceInTheHeaderKeepsItsButtonsInTheWindowAndStaysWhole)
{
    QString sentence;
    for (int part = 1; sentence.size() < 400; ++part)
        sentence += QStringLiteral("Part %1 of a long explanation from the service. ").arg(part);
    sentence = sentence.trimmed();
    service->answer(std::string(FakeCloudService::signInStartPath),
        FakeCloudAnswer::json({{"error", sentence.toStdString()}}, 503));
    openConsole();
    waitUntil([&] { return drafts.size() == 1; });
    console->resize(800, 660);
    console->findChild<QPushButton*>(QStringLiteral("signInButton"))->click();
    waitUntil([&] { return console->coordinator().signIn().status() == sentence; });
    QApplication::processEvents();

    EXPECT_LE(console->width(), 800);
    auto* header = console->findChild<QWidget*>(QStringLiteral("consoleHeader"));
    for (const char* name : {"signInButton", "openBrowserButton", "reloadButton"}) {
        auto* button = console->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_TRUE(button->isVisible()) << name;
        EXPECT_LE(button->mapTo(console.get(), QPoint(button->width(), 0)).x(), console->width()) << name;
        EXPECT_LE(button->geometry().right(), header->width()) << name;
    }
    auto* status = console->findChild<QLabel*>(QStringLiteral("consoleStatus"));
    EXPECT_TRUE(status->text().endsWith(QChar(0x2026))) << status->text().toStdString();
    EXPECT_TRUE(sentence.startsWith(status->text().chopped(1)));
    EXPECT_EQ(status->toolTip(), sentence);
    EXPECT_EQ(status->accessibleName(), sentence);
    QDir().mkpath(QStringLiteral(TESSIMOR_SCREENSHOT_DIR));
    EXPECT_TRUE(console->grab().save(QStringLiteral(TESSIMOR_SCREENSHOT_DIR "/console-long-status.png")));

    // Given the room, the whole sentence shows, and the tooltip has nothing to add.
    console->resize(4000, 660);
    QApplication::processEvents();
    EXPECT_EQ(status->text(), sentence);
    EXPECT_EQ(status->toolTip(), QString());
}

TEST_F(ConsoleInWebEngine, NewWindowsOpenOnlyWhenTheUserAsksAndMailLinksAttachNothing)
{
    service->answer("/twin/links", FakeCloudAnswer::html(linksPage));
    openConsole();
    showPage(QStringLiteral("/twin/links"));

    clickAndWaitForTheBrowser(QStringLiteral("blank"));
    click(QStringLiteral("attach"));
    clickAndWaitForTheBrowser(QStringLiteral("mail"));

    EXPECT_EQ(opener.opened,
        (QStringList{QStringLiteral("https://example.com/blank"),
            QStringLiteral("mailto:someone@example.com?subject=Hello%20there")}));
    EXPECT_EQ(shownURL().path(), QStringLiteral("/twin/links"));
}

TEST_F(ConsoleInWebEngine, OnlyTheUsersOwnActivationOfALinkOpensIt)
{
    service->answer("/twin/links", FakeCloudAnswer::html(linksPage));
    openConsole();
    showPage(QStringLiteral("/twin/links"));

    // Clicks on plain elements whose scripts navigate, at once or a moment later.
    click(QStringLiteral("plain"));
    click(QStringLiteral("later"));
    waitUntil([&] { return evaluate(QStringLiteral("document.title")).toString() == QStringLiteral("later"); });
    // The user's click on a link, and Enter on a focused one.
    clickAndWaitForTheBrowser(QStringLiteral("out"));
    run(QStringLiteral("document.getElementById('keyed').focus();"));
    waitUntil(
        [&] { return evaluate(QStringLiteral("document.activeElement.id")).toString() == QStringLiteral("keyed"); });
    QTest::keyClick(input(), Qt::Key_Return);
    waitUntil([&] { return opener.opened.size() == 2; });

    EXPECT_EQ(opener.opened,
        (QStringList{QStringLiteral("https://example.com/outside"), QStringLiteral("https://example.com/keyed")}));
    EXPECT_EQ(shownURL().path(), QStringLiteral("/twin/links"));
}

// The page a message comes from is the one its document was loaded from;
// history.pushState changes the address shown, not that.
TEST_F(ConsoleInWebEngine, AMessageCountsForThePageItsDocumentWasLoadedFrom)
{
    const auto pairAndDraft = [](const std::string& pushedPath, const std::string& draft) {
        return postingPage("history.pushState({}, '', '" + pushedPath
            + "'); var h = webkit.messageHandlers.tessimor;"
              "h.postMessage({action: 'pair_mac', code: '"
            + pairingCode.toStdString() + "'}); h.postMessage({action: 'draft', body: '" + draft + "'});");
    };
    service->answer("/twin/verovovir", FakeCloudAnswer::html(pairAndDraft("/developers/moved", "from verovovir")));
    service->answer("/developers/pushed", FakeCloudAnswer::html(pairAndDraft("/twin/verovovir", "from developers")));
    service->answer("/twin",
        FakeCloudAnswer::html(postingPage("webkit.messageHandlers.tessimor.postMessage({action: 'draft', "
                                          "body: 'from /twin'});")));
    openConsole();
    waitUntil([&] { return drafts.size() == 1; });
    EXPECT_EQ(shownURL().path(), QStringLiteral("/developers/moved"));

    const auto developersLoads = service->requestCount("/developers/pushed");
    console->setWorkspacePath(QStringLiteral("/developers/pushed"));
    waitUntil([&] {
        return service->requestCount("/developers/pushed") > developersLoads
            && shownURL().path() == QStringLiteral("/twin/verovovir");
    });
    console->setWorkspacePath(QStringLiteral("/twin"));
    waitUntil([&] { return drafts.size() == 2; });

    EXPECT_EQ(drafts, (QStringList{QStringLiteral("from verovovir"), QStringLiteral("from /twin")}));
    EXPECT_EQ(pairings, QStringList{pairingCode});
}

// The cookie an earlier run left in the profile goes out with the start
// request, but not its session cookie, which ended with that run; and the
// session cookie of the exchange is in the engine's store when the return
// page loads.
TEST_F(ConsoleInWebEngine, SignInCarriesCookiesOfAnEarlierRunAndLoadsTheReturnPageWithTheSessionCookie)
{
    service->answerOnce("/twin/verovovir",
        FakeCloudAnswer::html(verovovirPage)
            .withHeader("Set-Cookie", "__Secure-earlierSession=1; Path=/; Secure")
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

// The header over the real console: its resting sentence, the progress and
// "Cancel" in place of the buttons while a sign-in runs, Reload, and the
// console paths it is steered to.
TEST_F(ConsoleInWebEngine, TheHeaderFollowsTheSignInAndSteersTheConsole)
{
    service->answer("/twin/other", FakeCloudAnswer::html(postingPage("")));
    service->answer("/twin/last", FakeCloudAnswer::html(postingPage("")));
    service->answer(
        std::string(FakeCloudService::signInStartPath), FakeCloudAnswer::json({{"url", startURL.toStdString()}}));
    openConsole();
    waitUntil([&] { return drafts.size() == 1; });
    auto* status = console->findChild<QLabel*>(QStringLiteral("consoleStatus"));
    const auto shown = [&](const char* name) { return console->findChild<QWidget*>(QLatin1String(name))->isVisible(); };
    const auto atRest = [&] {
        EXPECT_FALSE(shown("signInProgress"));
        EXPECT_FALSE(shown("cancelButton"));
        for (const char* button : {"signInButton", "openBrowserButton", "reloadButton"})
            EXPECT_TRUE(shown(button)) << button;
    };
    EXPECT_EQ(status->text(), TwinConsole::restingStatus);
    atRest();

    console->findChild<QPushButton*>(QStringLiteral("signInButton"))->click();
    waitUntil([&] { return browser.running(); });
    EXPECT_EQ(status->text(), NativeSignIn::inBrowserSentence);
    EXPECT_TRUE(shown("signInProgress"));
    EXPECT_TRUE(shown("cancelButton"));
    for (const char* button : {"signInButton", "openBrowserButton", "reloadButton"})
        EXPECT_FALSE(shown(button)) << button;
    console->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    EXPECT_EQ(status->text(), NativeSignIn::cancelledSentence);
    atRest();
    // No application took the browser's URL: said so, and the buttons are back.
    browser.startSucceeds = false;
    console->findChild<QPushButton*>(QStringLiteral("signInButton"))->click();
    waitUntil([&] { return status->text() == NativeSignIn::browserNotOpenedSentence; });
    atRest();

    // Reload shows the first page again, from the service.
    showPage(QStringLiteral("/twin/other"));
    const auto firstPageLoads = service->requestCount("/twin/verovovir");
    console->findChild<QToolButton*>(QStringLiteral("reloadButton"))->click();
    waitUntil([&] { return shownURL().path() == QStringLiteral("/twin/verovovir"); });
    EXPECT_EQ(service->requestCount("/twin/verovovir"), firstPageLoads + 1);

    // The same path again, and a path outside the console, load nothing; the
    // next path does, after them.
    showPage(QStringLiteral("/twin/last"));
    console->setWorkspacePath(QStringLiteral("/twin/last"));
    console->setWorkspacePath(QStringLiteral("/admin"));
    console->setWorkspacePath(QStringLiteral("//example.com/twin"));
    showPage(QStringLiteral("/twin/other"));
    EXPECT_EQ(service->requestCount("/twin/last"), 1u);
    EXPECT_EQ(service->requestCount("/admin"), 0u);
    EXPECT_EQ(service->requestCount("/twin/other"), 2u);
}

// A console runs in a process that ends with the window, and its engine keeps
// no session cookie past its end. The console reports its session cookies as
// they change, and a console given them has them in its store before its
// first page loads.
TEST_F(ConsoleInWebEngine, SessionCookiesAreReportedAsTheyChangeAndRestoredBeforeTheFirstPage)
{
    service->answer("/twin/set",
        FakeCloudAnswer::html(postingPage(""))
            .withHeader("Set-Cookie", "__Secure-kept=1; Path=/; Secure; HttpOnly")
            .withHeader("Set-Cookie", "__Secure-persistent=1; Path=/; Secure; Max-Age=3600"));
    service->answer("/twin/clear",
        FakeCloudAnswer::html(postingPage(""))
            .withHeader("Set-Cookie", "__Secure-kept=; Path=/; Secure; HttpOnly; Max-Age=0"));
    const std::vector<ConsoleSessionCookie> kept{{"__Secure-kept", "1", "/", true}};
    // The Cookie header of the first console page each run requests from `from` on.
    const auto firstPageCookies = [&](size_t from) {
        const auto requests = service->requests();
        for (size_t index = from; index < requests.size(); ++index)
            if (requests[index].path == "/twin/verovovir")
                return requests[index].header("Cookie").value_or("");
        return std::string("(no page)");
    };

    openConsole();
    QSignalSpy reports(&console->coordinator(), &ConsoleCoordinator::sessionCookiesChanged);
    showPage(QStringLiteral("/twin/set"));
    waitUntil([&] { return console->coordinator().sessionCookies() == kept && !reports.isEmpty(); });
    console.reset();

    // A console without them starts signed out: the engine kept nothing.
    size_t from = service->requests().size();
    openConsole();
    waitUntil([&] { return firstPageCookies(from) != "(no page)"; });
    EXPECT_EQ(firstPageCookies(from), "__Secure-persistent=1");
    console.reset();

    sessionCookies = kept;
    from = service->requests().size();
    openConsole();
    waitUntil([&] { return firstPageCookies(from) != "(no page)"; });
    const auto cookies = firstPageCookies(from);
    EXPECT_NE(cookies.find("__Secure-kept=1"), std::string::npos) << cookies;
    QSignalSpy cleared(&console->coordinator(), &ConsoleCoordinator::sessionCookiesChanged);
    showPage(QStringLiteral("/twin/clear"));
    waitUntil([&] { return !cleared.isEmpty(); });
    EXPECT_TRUE(console->coordinator().sessionCookies().empty());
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
