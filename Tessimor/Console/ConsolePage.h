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

private:
    ConsoleCoordinator& coordinator_;
};

} // namespace tessimor
