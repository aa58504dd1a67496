// The whole chain of the sign-in's browser hand-off with real parts: xdg-open
// opens the start page in a test browser registered in a throwaway XDG data
// home; the browser follows the service's redirect and hands the tessimor:
// URL to xdg-open, which starts a second process of the application through
// its .desktop file; that process hands the URL over the instance channel.
#include "FakeCloudService.h"
#include "FakeSignInWebView.h"
#include "Platform/Clock.h"
#include "Platform/DefaultBrowserSession.h"
#include "Platform/InstanceChannel.h"
#include "Platform/UrlOpener.h"
#include "SignInSupport.h"
#include "TestFolder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

using namespace tessimor;

namespace {

// The service's side of the browser flow: the start names the flow, and the
// flow's page sends the browser on to the callback with the attempt's state.
class ServiceFlow {
public:
    std::optional<FakeCloudAnswer> answer(const FakeCloudRequest& request)
    {
        const std::scoped_lock lock(mutex_);
        if (request.path == FakeCloudService::signInStartPath) {
            state_ = nlohmann::json::parse(request.body).at("state").get<std::string>();
            return FakeCloudAnswer::json({{"url", startURL.toStdString()}});
        }
        if (request.path == "/native/start")
            return FakeCloudAnswer::text("", 302).withHeader("Location", callbackFor(state_).toStdString());
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::string state_;
};

std::string readAll(const std::filesystem::path& file)
{
    return readBytes(file);
}

void setEnvironment(const char* name, const std::filesystem::path& value)
{
    qputenv(name, QByteArray::fromStdString(value.string()));
}

void run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

} // namespace

TEST(BrowserHandOff, TheCallbackComesBackThroughXdgOpenAndASecondStartOfTheApplication)
{
    FakeCloudService service;
    ServiceFlow flow;
    service.respondWith([&](const FakeCloudRequest& request) { return flow.answer(request); });
    service.answer(std::string(FakeCloudService::signInExchangePath),
        FakeCloudAnswer::json({{"returnPath", "/twin/verovovir"}}).withHeader("Set-Cookie", sessionCookieHeader));

    TestFolder home;
    const auto data = home.path() / "data";
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(home.path() / "config");
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setEnvironment("HOME", home.path());
    setEnvironment("XDG_DATA_HOME", data);
    setEnvironment("XDG_CONFIG_HOME", home.path() / "config");
    setEnvironment("XDG_RUNTIME_DIR", runtime);
    qunsetenv("BROWSER");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qputenv("TESSIMOR_TEST_PORT", QByteArray::number(service.port()));
    setEnvironment("TESSIMOR_TEST_CA", service.certificates().caFile);

    // The application's own .desktop file, starting this build's second start.
    auto desktop = readAll(TESSIMOR_DESKTOP_FILE);
    desktop = std::regex_replace(desktop, std::regex("Exec=tessimor "), "Exec=" TESSIMOR_SECOND_START " ");
    std::ofstream(data / "applications" / "ai.tessimor.Tessimor.desktop") << desktop;
    // A browser that follows the service's redirect, as written, without
    // showing anything.
    const auto browserScript = home.writeRunner("test-browser",
        "location=$(curl --silent --show-error --cacert \"$TESSIMOR_TEST_CA\""
        " --connect-to \"app.tessimor.ai:443:127.0.0.1:$TESSIMOR_TEST_PORT\""
        " --output /dev/null --dump-header - \"$1\" | sed -n 's/^[Ll]ocation: //p' | tr -d '\\r')\n"
        "exec xdg-open \"$location\"\n");
    std::ofstream(data / "applications" / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browserScript.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    run(QStringLiteral("xdg-mime"),
        {QStringLiteral("default"), QStringLiteral("ai.tessimor.Tessimor.desktop"),
            QStringLiteral("x-scheme-handler/tessimor")});
    run(QStringLiteral("xdg-mime"),
        {QStringLiteral("default"), QStringLiteral("test-browser.desktop"), QStringLiteral("x-scheme-handler/https")});

    InstanceChannel channel{InstanceChannel::socketPathIn(runtime)};
    ASSERT_TRUE(channel.listen());
    XdgUrlOpener opener;
    SystemClock clock;
    DefaultBrowserSession browser{opener, clock};
    QObject::connect(&channel, &InstanceChannel::urlReceived, &browser, &DefaultBrowserSession::callbackReceived);
    CurlHttpTransport transport{service.routing()};
    FakeSignInWebView web;
    NativeSignIn signIn{transport, browser};
    signIn.setWebView(&web);

    signIn.connect({"signin", false, false});
    waitUntil([&] { return !signIn.authenticating(); });

    EXPECT_EQ(signIn.status(), QString());
    EXPECT_EQ(service.requestCount("/native/start"), 1u);
    EXPECT_EQ(service.requestCount(std::string(FakeCloudService::signInExchangePath)), 1u);
    ASSERT_EQ(web.loaded.size(), 1u);
    EXPECT_EQ(web.loaded[0], QUrl(QStringLiteral("https://app.tessimor.ai/twin/verovovir")));
    ASSERT_EQ(web.cookies.size(), 1);
    EXPECT_EQ(web.cookies[0].value(), "s3ss10n");
}
