/*
 * Builds the console tab: a header row of busy bar, status label and buttons above a web view that
 * the coordinator makes on the first show. The buttons call the coordinator's connect, open and
 * cancel. The sign-in object's status and authenticating signals redraw the header through
 * showSignInState, which also runs once at the end of construction. The requested console path is
 * kept in workspacePath_; before the first show it only goes to the coordinator, and showEvent
 * opens it again once the web view exists. ConsoleStatusLabel keeps long sentences from widening
 * the header.
 */
#include "TwinConsole.h"

#include "ConsoleWebView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessimor {

// One line of plain text that never asks for more width than the header can
// give it, so that a long status or error sentence cannot push the buttons out
// of the window: what does not fit ends in an ellipsis, and the whole sentence
// stays the label's accessible name and, while it is cut, its tooltip.
class ConsoleStatusLabel final : public QLabel {
public:
    // The Ignored horizontal policy lets the layout give the label any width, whatever its text.
    // Together with the zero minimum width below, the stretch of 1 in the header decides its size.
    ConsoleStatusLabel() { setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); }

    void setSentence(const QString& sentence)
    {
        sentence_ = sentence;
        setAccessibleName(sentence);
        fit();
    }

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Re-elides on every resize, because the width left for the sentence has changed.
        fit();
    }

private:
    void fit()
    {
        const QString shown = fontMetrics().elidedText(sentence_, Qt::ElideRight, contentsRect().width());
        setText(shown);
        // The tooltip is empty when the whole sentence fits, so only a cut sentence offers the
        // full text on hover.
        setToolTip(shown == sentence_ ? QString() : sentence_);
    }

    QString sentence_;
};

TwinConsole::TwinConsole(ConsoleCoordinator::DraftHandOver draft, ConsoleCoordinator::PairingHandOver macPair,
    ConsoleServices services, QWidget* parent)
    : QWidget(parent)
    , coordinator_(std::move(draft), std::move(macPair), std::move(services))
    , layout_(new QVBoxLayout(this))
    , progress_(new QProgressBar)
    , status_(new ConsoleStatusLabel)
    , signInButton_(new QPushButton(QStringLiteral("Sign in")))
    , openBrowserButton_(new QPushButton(QStringLiteral("Open browser")))
    , reloadButton_(new QToolButton)
    , cancelButton_(new QPushButton(QStringLiteral("Cancel")))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The header and the parentless widgets made in the initializer list become children of this
    // widget once added to its layouts, and are deleted with it.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("consoleHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 10, 10, 10);
    row->setAlignment(Qt::AlignVCenter);

    progress_->setObjectName(QStringLiteral("signInProgress"));
    progress_->setRange(0, 0); // busy
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 8);
    status_->setObjectName(QStringLiteral("consoleStatus"));
    // The status may be the service's own sentence: shown as text, never markup.
    status_->setTextFormat(Qt::PlainText);
    auto caption = status_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    status_->setFont(caption);
    status_->setForegroundRole(QPalette::PlaceholderText);
    signInButton_->setObjectName(QStringLiteral("signInButton"));
    openBrowserButton_->setObjectName(QStringLiteral("openBrowserButton"));
    reloadButton_->setObjectName(QStringLiteral("reloadButton"));
    reloadButton_->setIcon(
        QIcon::fromTheme(QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)));
    reloadButton_->setAccessibleName(QStringLiteral("Reload Verovovir"));
    reloadButton_->setToolTip(QStringLiteral("Reload Verovovir"));
    reloadButton_->setAutoRaise(true);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));

    row->addWidget(progress_);
    row->addWidget(status_, 1);
    row->addWidget(signInButton_);
    row->addWidget(openBrowserButton_);
    row->addWidget(reloadButton_);
    row->addWidget(cancelButton_);
    layout_->addWidget(header);

    QObject::connect(signInButton_, &QPushButton::clicked, this, [this] {
        coordinator_.connect(ConsoleSignIn{QStringLiteral("signin").toStdString(), false, false});
    });
    QObject::connect(openBrowserButton_, &QPushButton::clicked, this, [this] {
        coordinator_.connect(ConsoleSignIn{QStringLiteral("workspace").toStdString(), false, false});
    });
    // Opens firstPath directly and leaves workspacePath_ unchanged, so asking for the previous
    // path again afterwards still loads nothing.
    QObject::connect(reloadButton_, &QToolButton::clicked, this, [this] {
        coordinator_.open(QString::fromLatin1(
            ConsoleCoordinator::firstPath.data(), static_cast<qsizetype>(ConsoleCoordinator::firstPath.size())));
    });
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { coordinator_.cancel(); });
    auto& signIn = coordinator_.signIn();
    QObject::connect(&signIn, &NativeSignIn::statusChanged, this, &TwinConsole::showSignInState);
    QObject::connect(&signIn, &NativeSignIn::authenticatingChanged, this, &TwinConsole::showSignInState);
    // Sets the header's first state before any sign-in signal has arrived.
    showSignInState();
}

TwinConsole::~TwinConsole()
{
    // The web view's page goes before the coordinator's profile.
    delete webView_;
}

void TwinConsole::setWorkspacePath(const QString& path)
{
    // workspacePath_ starts as firstPath, so asking for firstPath before any other path opens
    // nothing.
    if (path == workspacePath_)
        return;
    workspacePath_ = path;
    coordinator_.open(path);
}

void TwinConsole::showEvent(QShowEvent* event)
{
    // Only the first show makes the web view; later shows just pass the event on.
    if (!webView_) {
        webView_ = coordinator_.makeWebView();
        layout_->addWidget(webView_, 1);
        // A path asked for before the console was first shown.
        if (workspacePath_.toStdString() != ConsoleCoordinator::firstPath)
            coordinator_.open(workspacePath_);
    }
    QWidget::showEvent(event);
}

void TwinConsole::showSignInState()
{
    const auto& signIn = coordinator_.signIn();
    const bool authenticating = signIn.authenticating();
    // While authenticating, only the busy bar and Cancel show. Otherwise Sign in, Open browser and
    // Reload show, and an empty status falls back to restingStatus.
    progress_->setVisible(authenticating);
    status_->setSentence(signIn.status().isEmpty() ? restingStatus : signIn.status());
    signInButton_->setVisible(!authenticating);
    openBrowserButton_->setVisible(!authenticating);
    reloadButton_->setVisible(!authenticating);
    cancelButton_->setVisible(authenticating);
}

} // namespace tessimor
