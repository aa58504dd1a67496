#pragma once

#include <QWebEnginePage>

namespace tessimor {

class ConsoleCoordinator;

// Hands the engine's navigation questions and new-window requests to the
// coordinator as plain values.
class ConsolePage : public QWebEnginePage {
    Q_OBJECT

public:
    ConsolePage(QWebEngineProfile* profile, ConsoleCoordinator& coordinator, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // What a page writes to its console never reaches this process's
    // standard error, where it would pass for the application's own words.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override { }

private:
    ConsoleCoordinator& coordinator_;
};

} // namespace tessimor
