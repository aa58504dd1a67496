#include "ConsolePage.h"

#include "ConsoleCoordinator.h"

#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

namespace tessimor {

ConsolePage::ConsolePage(QWebEngineProfile* profile, ConsoleCoordinator& coordinator, QObject* parent)
    : QWebEnginePage(profile, parent)
    , coordinator_(coordinator)
{
    // A script opens a window only while the user's gesture lasts, as in a
    // browser that blocks pop-ups; the coordinator checks each request again.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Left unanswered (no openIn), the request makes no new web view.
    QObject::connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        coordinator_.newWindowRequested(request.requestedUrl(), request.isUserInitiated());
    });
}

// The engine reports a script's navigation (`location.href = ...`, a scripted
// click) as a link click too; the coordinator tells the user's own from it.
bool ConsolePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    return coordinator_.navigationRequested(url, type == NavigationTypeLinkClicked, isMainFrame);
}

} // namespace tessimor
