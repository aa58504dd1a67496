#include "ConsolePage.h"

#include "ConsoleCoordinator.h"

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

bool ConsolePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    return coordinator_.navigationRequested(url,
        type == NavigationTypeLinkClicked ? ConsoleNavigationType::linkActivated : ConsoleNavigationType::other,
        isMainFrame);
}

} // namespace tessimor
