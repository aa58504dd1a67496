#pragma once

#include <QWidget>

#include <QString>

namespace tessimor {

// The home window's Verovovir tab: the web console, wherever it runs. The
// application's pane runs it in a process of its own (ConsoleProcess); tests
// put a double in its place.
class ConsolePane : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // The console path last asked for; the console starts on "/twin/verovovir".
    virtual QString workspacePath() const = 0;
    // Steers the console to a console path.
    virtual void setWorkspacePath(const QString& path) = 0;
    // A `tessimor:` URL that reached this application, for the console's sign-in.
    virtual void deliverCallback(const QString& url) = 0;

Q_SIGNALS:
    // The page's two hand-overs.
    void draftHandedOver(const QString& body);
    void pairingHandedOver(const QString& code);
};

} // namespace tessimor
