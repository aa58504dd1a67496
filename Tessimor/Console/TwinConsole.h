#pragma once

#include <QWidget>

#include "ConsoleCoordinator.h"

class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tessimor {

class ConsoleStatusLabel;

// The console tab: a slim header bar with the sign-in status and buttons
// above the console's web view, which is made when the console is first shown.
class TwinConsole : public QWidget {
    Q_OBJECT

public:
    static inline const QString restingStatus = QStringLiteral("Your twin. Your call.");

    TwinConsole(ConsoleCoordinator::DraftHandOver draft, ConsoleCoordinator::PairingHandOver macPair,
        ConsoleServices services, QWidget* parent = nullptr);
    ~TwinConsole() override;

    ConsoleCoordinator& coordinator() { return coordinator_; }

    QString workspacePath() const { return workspacePath_; }
    // Steers the console to a console path; the same path again loads nothing.
    void setWorkspacePath(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSignInState();

    ConsoleCoordinator coordinator_;
    QString workspacePath_ = QString::fromLatin1(
        ConsoleCoordinator::firstPath.data(), static_cast<qsizetype>(ConsoleCoordinator::firstPath.size()));
    QVBoxLayout* layout_;
    QProgressBar* progress_;
    ConsoleStatusLabel* status_;
    QPushButton* signInButton_;
    QPushButton* openBrowserButton_;
    QToolButton* reloadButton_;
    QPushButton* cancelButton_;
    QWidget* webView_ = nullptr;
};

} // namespace tessimor
