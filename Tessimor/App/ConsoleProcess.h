#pragma once

#include "ConsoleHandOverGate.h"
#include "ConsoleProcessLog.h"
#include "ConsoleProcessMessage.h"
#include "RateBound.h"
#include "Screens/ConsolePane.h"

#include <QPointer>

#include <vector>

class QLabel;
class QLocalSocket;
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
//
// The two speak over a socket of their own, the channel, which no other
// process inherits. The console runs web content, so its hand-overs pass
// through a ConsoleHandOverGate; what it and its engine write on their
// standard output and error is only their log, shown on this application's
// standard error line by line under the console's name, in a bounded amount.
class ConsoleProcess final : public ConsolePane {
    Q_OBJECT

public:
    static inline const QString startingText = QStringLiteral("Opening Verovovir…");
    static inline const QString ownWindowText = QStringLiteral("Verovovir is open in a window of its own.");
    static inline const QString closedText = QStringLiteral("Verovovir has closed.");
    static inline const QString stoppedText = QStringLiteral("Verovovir stopped unexpectedly.");
    // How long the console may take to end once told to, before it is killed.
    static constexpr int endingGraceMilliseconds = 10'000;
    // Each line of the console's log is shown after this.
    static constexpr std::string_view logPrefix = "tessimor-console: ";
    // At most this many log lines at once, then one more every interval.
    static constexpr int logBurst = 100;
    static constexpr std::chrono::milliseconds logInterval{100};

    // `program` is the console's executable; it starts on `firstPath`. The
    // console's session cookies are kept in `sessionCookies`, which outlives
    // the pane, in memory alone, and each console started takes them first.
    ConsoleProcess(QString program, QString firstPath, std::vector<ConsoleSessionCookie>& sessionCookies,
        QWidget* parent = nullptr);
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
    void handOver(const ConsoleHandOver& handOver);
    void readLog();
    void embed(uint64_t window);
    void send(const ConsoleProcessMessage& message);
    // The console's process ended, or never started, while the pane lives.
    void ended(const QString& why);

    QString program_;
    QString path_;
    std::vector<ConsoleSessionCookie>& sessionCookies_;
    QProcess* process_ = nullptr;
    QLocalSocket* channel_ = nullptr;
    ConsoleProcessReader reader_;
    ConsoleHandOverGate handOvers_;
    bool refusingHandOvers_ = false;
    ConsoleProcessLogReader logReader_;
    RateBound logBound_{logBurst, logInterval};
    size_t logLinesLeftOut_ = 0;
    QPointer<QWindow> window_;
    QWidget* container_ = nullptr;
    QLabel* status_;
    QPushButton* startButton_;
};

} // namespace tessimor
