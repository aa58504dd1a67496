#pragma once

#include "ConsoleProcessMessage.h"
#include "Screens/ConsolePane.h"

#include <QPointer>

class QLabel;
class QProcess;
class QPushButton;
class QWindow;

namespace tessimor {

// The Verovovir tab of the application: the web console in a process of its
// own, `tessimor-console`, whose window this pane embeds. That process starts
// with the pane and is told to end with it, so no web engine process outlives
// the home window and the application itself never loads the engine. Where
// the desktop cannot embed another program's window (anything but X11), the
// console shows a window of its own.
class ConsoleProcess final : public ConsolePane {
    Q_OBJECT

public:
    static inline const QString startingText = QStringLiteral("Opening Verovovir…");
    static inline const QString ownWindowText = QStringLiteral("Verovovir is open in a window of its own.");
    static inline const QString closedText = QStringLiteral("Verovovir has closed.");
    static inline const QString stoppedText = QStringLiteral("Verovovir stopped unexpectedly.");
    // How long the console may take to end once told to, before it is killed.
    static constexpr int endingGraceMilliseconds = 10'000;

    // `program` is the console's executable; it starts on `firstPath`.
    ConsoleProcess(QString program, QString firstPath, QWidget* parent = nullptr);
    ~ConsoleProcess() override;

    QString workspacePath() const override { return path_; }
    void setWorkspacePath(const QString& path) override;
    void deliverCallback(const QString& url) override;

    // Whether this desktop can hold the console's window inside this one.
    static bool canEmbed();
    // Waits for the consoles of closed panes to end, each for at most the
    // grace time, so that each writes what it keeps before the application
    // ends; the application calls it as it quits.
    static void waitForEndingConsoles();

private:
    void start();
    void readReports();
    void embed(uint64_t window);
    void send(const ConsoleProcessMessage& message);
    // The console's process ended, or never started, while the pane lives.
    void ended(const QString& why);

    QString program_;
    QString path_;
    QProcess* process_ = nullptr;
    ConsoleProcessReader reader_;
    QPointer<QWindow> window_;
    QWidget* container_ = nullptr;
    QLabel* status_;
    QPushButton* startButton_;
};

} // namespace tessimor
