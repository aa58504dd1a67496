#include "ConsolePage.h"

#include "ConsoleCoordinator.h"
#include "ConsoleWebView.h"

#include <QWebEngineNewWindowRequest>

namespace tessimor {

ConsolePage::ConsolePage(QWebEngineProfile* profile, ConsoleCoordinator& coordinator, QObject* parent)
    : QWebEnginePage(profile, parent)
    , coordinator_(coordinator)
{
    // Left unanswered (no openIn), the request makes no new web view.
    QObject::connect(this, &QWebEnginePage::newWindowRequested, this,
        [this](QWebEngineNewWindowRequest& request) { coordinator_.newWindowRequested(request.requestedUrl()); });
}

// The engine reports a script's navigation (`location.href = ...`, a scripted
// click) as a link click too; only one that follows the user's own click or
// key press counts as link activation.
bool ConsolePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    const auto* view = qobject_cast<ConsoleWebView*>(QWebEngineView::forPage(this));
    const bool activated = type == NavigationTypeLinkClicked && view && view->isUserActivated();
    return coordinator_.navigationRequested(
        url, activated ? ConsoleNavigationType::linkActivated : ConsoleNavigationType::other, isMainFrame);
}

} // namespace tessimor
