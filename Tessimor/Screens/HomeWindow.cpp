#include "Screens/HomeWindow.h"

#include "Bridge/MacBridgeStore.h"
#include "Outbox/OutboxStore.h"
#include "QtText.h"
#include "Screens/ConnectionSettings.h"
#include "Screens/ConsolePane.h"
#include "Screens/FormParts.h"
#include "Screens/MacBridgeView.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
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
    connect(macConnection_, &MacBridgeView::verovovirRequested, this, &HomeWindow::openVerovovir);
    connect(console_, &ConsolePane::draftHandedOver, this, &HomeWindow::draftHandedOver);
    connect(console_, &ConsolePane::pairingHandedOver, this, &HomeWindow::pairingHandedOver);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);

    connect(&outbox_, &OutboxStore::errorChanged, this, &HomeWindow::showOutboxError);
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
    console_->setWorkspacePath(imessageConsolePath);
    setTab(consoleTab);
}

void HomeWindow::draftHandedOver(const QString& body)
{
    outbox_.addDraft(stdText(body));
    setTab(macConnectionTab);
}

// The tab changes first; the pairing's outcome is the bridge's to show.
void HomeWindow::pairingHandedOver(const QString& code)
{
    setTab(macConnectionTab);
    bridge_.pair(stdText(code));
}

void HomeWindow::showOutboxError()
{
    if (alert_) {
        alert_->setText(outbox_.errorText());
        return;
    }
    if (!outbox_.error())
        return;
    alert_ = new QMessageBox(QMessageBox::NoIcon, alertTitle, outbox_.errorText(), QMessageBox::Ok, this);
    alert_->setObjectName(QStringLiteral("outboxAlert"));
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    // "OK", Escape and closing the alert all mean the user has seen it.
    connect(alert_, &QMessageBox::finished, &outbox_, &OutboxStore::clearError);
    alert_->open();
}

} // namespace tessimor
