#include "Screens/HomeWindow.h"

#include "Bridge/MacBridgeStore.h"
#include "Outbox/OutboxStore.h"
#include "QtText.h"
#include "Screens/ConnectionSettings.h"
#include "Screens/ConsolePane.h"
#include "Screens/FormParts.h"
#include "Screens/MacBridgeView.h"
#include "Screens/TrayMenu.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tessimor {

HomeWindow::HomeWindow(OutboxStore& outbox, MacBridgeStore& bridge, MessagesRouteStore& route, LoginItems& loginItems,
    UrlOpener& opener, Clock& clock, ConsolePane* console, QWidget* parent)
    : QWidget(parent)
    , outbox_(outbox)
    , bridge_(bridge)
    , tabs_(new QTabWidget)
    , console_(console)
    , macConnection_(new MacBridgeView(bridge, outbox, route, loginItems, opener, clock))
{
    setObjectName(QStringLiteral("homeWindow"));
    // Closing deletes the window, and closeEvent emits closedByUser just before that.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(minimumWidth, minimumHeight);

    tabs_->setObjectName(QStringLiteral("homeTabs"));
    tabs_->setDocumentMode(true);
    tabs_->setStyleSheet(QStringLiteral("QTabBar::tab:selected { color: %1; }").arg(FormParts::tintColor.name()));
    // Icons from the desktop's theme, with the style's own where it has none.
    tabs_->addTab(console_, QIcon::fromTheme(QStringLiteral("starred"), QGuiApplication::windowIcon()),
        QStringLiteral("Verovovir"));
    tabs_->addTab(macConnection_,
        QIcon::fromTheme(QStringLiteral("computer"), style()->standardIcon(QStyle::SP_ComputerIcon)),
        QStringLiteral("Mac connection"));
    tabs_->addTab(new ConnectionSettings(outbox, route, opener),
        QIcon::fromTheme(
            QStringLiteral("preferences-system"), style()->standardIcon(QStyle::SP_FileDialogDetailedView)),
        QStringLiteral("Controls"));
    trayStandIn_ = makeTrayStandIn();
    tabs_->setCornerWidget(trayStandIn_, Qt::TopRightCorner);
    // The Mac view's request for Verovovir steers the console to imessageConsolePath and then
    // shows its tab.
    connect(macConnection_, &MacBridgeView::verovovirRequested, this, &HomeWindow::openVerovovir);
    connect(console_, &ConsolePane::draftHandedOver, this, &HomeWindow::draftHandedOver);
    connect(console_, &ConsolePane::pairingHandedOver, this, &HomeWindow::pairingHandedOver);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);

    connect(&outbox_, &OutboxStore::errorChanged, this, &HomeWindow::showOutboxError);
    // This covers an error that already exists before any errorChanged signal arrives.
    showOutboxError();
}

HomeWindow::~HomeWindow() = default;

int HomeWindow::tab() const
{
    return tabs_->currentIndex();
}

void HomeWindow::setTab(int tab)
{
    tabs_->setCurrentIndex(tab);
}

void HomeWindow::openVerovovir()
{
    // The path is set before the tab changes, so the console is already steered by the time it
    // shows.
    console_->setWorkspacePath(imessageConsolePath);
    setTab(consoleTab);
}

void HomeWindow::draftHandedOver(const QString& body)
{
    // The draft is stored before the tab changes to where it can be seen.
    outbox_.addDraft(stdText(body));
    setTab(macConnectionTab);
}

// The tab changes first; the pairing's outcome is the bridge's to show.
void HomeWindow::pairingHandedOver(const QString& code)
{
    setTab(macConnectionTab);
    bridge_.pair(stdText(code));
}

QWidget* HomeWindow::makeTrayStandIn()
{
    auto* standIn = new QWidget;
    standIn->setObjectName(QStringLiteral("trayStandIn"));
    trayStatus_ = FormParts::caption({}, FormParts::secondaryColor);
    trayStatus_->setObjectName(QStringLiteral("trayStatus"));
    auto* quit = FormParts::button(TrayMenu::quitTessimor, QStringLiteral("quitButton"));
    // Ctrl+Q on every desktop, whatever key scheme the platform theme reports.
    const QKeySequence quitKeys(Qt::CTRL | Qt::Key_Q);
    quit->setToolTip(TrayMenu::quitTessimor + QStringLiteral(" (") + quitKeys.toString(QKeySequence::NativeText)
        + QStringLiteral(")"));
    connect(quit, &QPushButton::clicked, this, &HomeWindow::quitRequested);
    quitShortcut_ = new QShortcut(quitKeys, this);
    connect(quitShortcut_, &QShortcut::activated, this, &HomeWindow::quitRequested);
    auto* row = new QHBoxLayout(standIn);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(12);
    row->addWidget(trayStatus_);
    row->addWidget(quit);

    connect(&bridge_, &MacBridgeStore::onlineChanged, this, &HomeWindow::showConnectionState);
    connect(&bridge_, &MacBridgeStore::pairedChanged, this, &HomeWindow::showConnectionState);
    // The status line gets its text at once, not on the bridge's first change.
    showConnectionState();
    standIn->hide();
    quitShortcut_->setEnabled(false);
    return standIn;
}

void HomeWindow::showConnectionState()
{
    trayStatus_->setText(TrayMenu::statusLine(bridge_));
}

void HomeWindow::setTrayAvailable(bool available)
{
    trayStandIn_->setVisible(!available);
    quitShortcut_->setEnabled(!available);
}

bool HomeWindow::showsTrayStandIn() const
{
    return !trayStandIn_->isHidden();
}

void HomeWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // closedByUser is emitted only when the close event stayed accepted.
    if (event->isAccepted())
        Q_EMIT closedByUser();
}

void HomeWindow::showOutboxError()
{
    // An alert that is already open gets the new text instead of a second alert stacking on top.
    if (alert_) {
        alert_->setText(outbox_.errorText());
        return;
    }
    if (!outbox_.error())
        return;
    // open() shows the alert window-modally without blocking, and the finished signal does the
    // clean-up.
    alert_ = new QMessageBox(QMessageBox::NoIcon, alertTitle, outbox_.errorText(), QMessageBox::Ok, this);
    alert_->setObjectName(QStringLiteral("outboxAlert"));
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    // "OK", Escape and closing the alert all mean the user has seen it.
    connect(alert_, &QMessageBox::finished, &outbox_, &OutboxStore::clearError);
    alert_->open();
}

} // namespace tessimor
