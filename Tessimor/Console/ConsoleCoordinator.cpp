#include "ConsoleCoordinator.h"

#include "ConsoleBridge.h"
#include "ConsoleCookieJar.h"
#include "ConsolePage.h"
#include "ConsoleScripts.h"
#include "ConsoleWebView.h"
#include "NativeAuthRules.h"
#include "Platform/FileSystem.h"
#include "Platform/UrlOpener.h"
#include "ServiceOrigin.h"
#include "SessionCookie.h"

#include <QDir>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <utility>

namespace tessimor {
namespace {

QWebEngineScript documentStartScript(const QString& name, const QString& source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

std::string text(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

QString ConsoleServices::defaultStoragePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Tessimor/WebConsole"));
}

ConsoleCoordinator::ConsoleCoordinator(
    DraftHandOver draft, PairingHandOver macPair, ConsoleServices services, QObject* parent)
    : QObject(parent)
    , draft_(std::move(draft))
    , macPair_(std::move(macPair))
    , services_(std::move(services))
    , signIn_(services_.transport, services_.browser)
{
}

ConsoleCoordinator::~ConsoleCoordinator()
{
    // The engine wants a page gone before its profile.
    delete web_.data();
}

ConsoleWebView* ConsoleCoordinator::makeWebView()
{
    PrivateFolder::create(services_.storagePath.toStdString()); // it holds the session: the user's alone
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("TessimorConsole"));
    profile_->setPersistentStoragePath(services_.storagePath);
    profile_->setCachePath(QDir(services_.storagePath).filePath(QStringLiteral("Cache")));
    profile_->setHttpUserAgent(profile_->httpUserAgent() + QLatin1Char(' ') + userAgentAddition);
    // Read before any page opens the profile's cookie database.
    cookies_ = std::make_unique<ConsoleCookieJar>(*profile_->cookieStore(), services_.storagePath);

    auto* scripts = profile_->scripts();
    scripts->insert(
        documentStartScript(QStringLiteral("tessimor-marker"), ConsoleScripts::marker(), QWebEngineScript::MainWorld));
    scripts->insert(documentStartScript(
        QStringLiteral("tessimor-message-handler"), ConsoleScripts::messageHandler(), QWebEngineScript::MainWorld));
    scripts->insert(documentStartScript(
        QStringLiteral("tessimor-channel"), ConsoleScripts::channelListener(), QWebEngineScript::ApplicationWorld));

    bridge_ = std::make_unique<ConsoleBridge>(
        [this](const QString& documentURL, const QString& body) { scriptMessage(documentURL, body); },
        [this](const QString& url) { linkActivated(url); });
    channel_ = std::make_unique<QWebChannel>();
    channel_->registerObject(QStringLiteral("tessimorBridge"), bridge_.get());

    auto* page = new ConsolePage(profile_.get(), *this);
    page->setWebChannel(channel_.get(), QWebEngineScript::ApplicationWorld);
    auto* view = new ConsoleWebView(page, *cookies_);
    page->setParent(view);
    web_ = view;
    signIn_.setWebView(view);
    QObject::connect(view, &QObject::destroyed, this, [this] { signIn_.setWebView(nullptr); });

    announcedSessionCookies_ = services_.sessionCookies;
    QObject::connect(cookies_.get(), &ConsoleCookieJar::changed, this, &ConsoleCoordinator::cookiesChanged);
    if (!services_.sessionCookies.empty())
        restoreSessionCookies(view); // runs on by itself and frees itself when it ends
    view->load(QUrl(QString::fromStdString(std::string(ServiceOrigin::baseURL) + std::string(firstPath))));
    return view;
}

QCoro::Task<> ConsoleCoordinator::restoreSessionCookies(QPointer<ConsoleWebView> view)
{
    const QPointer<ConsoleCoordinator> self(this);
    view->holdLoads();
    for (const auto& cookie : services_.sessionCookies) {
        const QNetworkCookie restored = SessionCookie::restored(cookie);
        co_await cookies_->set(restored);
        if (!self || !view)
            co_return;
    }
    view->releaseLoads();
}

std::vector<ConsoleSessionCookie> ConsoleCoordinator::sessionCookies() const
{
    return cookies_ ? SessionCookie::toKeep(cookies_->cookies()) : std::vector<ConsoleSessionCookie>{};
}

// A page that sets many cookies at once makes one report.
void ConsoleCoordinator::cookiesChanged()
{
    if (std::exchange(cookiesChangePending_, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            cookiesChangePending_ = false;
            auto current = sessionCookies();
            if (current == announcedSessionCookies_)
                return;
            announcedSessionCookies_ = std::move(current);
            Q_EMIT sessionCookiesChanged();
        },
        Qt::QueuedConnection);
}

void ConsoleCoordinator::open(const QString& path)
{
    const auto url = NativeAuthRules::returnURL(path.toStdString());
    if (!url || !web_)
        return;
    web_->load(QUrl(QString::fromStdString(*url)));
}

// A navigation the engine calls a link click is the user's link activation
// only when it goes to exactly a link the user activated a moment ago, once
// for each activation. A script that navigates on the user's click elsewhere,
// or later, gets nothing from it; one that navigates to the link the user has
// just activated opens no more than the link itself would.
bool ConsoleCoordinator::navigationRequested(const QUrl& url, bool linkClicked, bool isMainFrame)
{
    const auto target = url.isEmpty() ? std::string() : text(url);
    const bool activated = isMainFrame && linkClicked && activations_.take(target, std::chrono::steady_clock::now());
    const auto shown = web_ ? text(web_->url()) : std::string();
    const auto decision = ConsoleRules::navigation(
        target, isMainFrame, activated ? ConsoleNavigationType::linkActivated : ConsoleNavigationType::other, shown);
    if (decision.action == ConsoleNavigation::allow)
        return true;
    act(decision, url);
    return false;
}

// A link with a blank target uses up its activation here.
void ConsoleCoordinator::newWindowRequested(const QUrl& url, bool userInitiated)
{
    const auto target = url.isEmpty() ? std::string() : text(url);
    activations_.take(target, std::chrono::steady_clock::now());
    act(ConsoleRules::newWindow(target, userInitiated), url);
}

void ConsoleCoordinator::linkActivated(const QString& url)
{
    activations_.record(text(QUrl(url)), std::chrono::steady_clock::now());
}

void ConsoleCoordinator::act(const ConsoleNavigation& decision, const QUrl& url)
{
    // Whether the browser took it shows in the browser alone.
    if (decision.action == ConsoleNavigation::openInBrowser)
        services_.opener.open(url.toString(QUrl::FullyEncoded));
    else if (decision.action == ConsoleNavigation::startSignIn)
        signIn_.connect(*decision.signIn);
}

// The message comes from the main frame (see ConsoleBridge); its page is the
// address its document was loaded from, which the page's scripts cannot change.
void ConsoleCoordinator::scriptMessage(const QString& documentURL, const QString& bodyJson)
{
    if (!web_)
        return;
    const QUrl page(documentURL);
    const ConsoleMessageOrigin origin{page.scheme().toStdString(), page.host(QUrl::FullyEncoded).toStdString(),
        std::max(page.port(0), 0), true, page.path(QUrl::FullyEncoded).toStdString()};
    const auto handOver = ConsoleRules::scriptMessage(bodyJson.toStdString(), origin);
    if (!handOver)
        return;
    const auto text = QString::fromStdString(handOver->text);
    if (handOver->kind == ConsoleHandOver::draft)
        draft_(text);
    else if (macPair_)
        macPair_(text);
}

} // namespace tessimor
