/*
 * Builds the Mac connection form as a column of sections, makes it the root page of a navigation
 * stack, and keeps every label, button and visibility in step with the bridge and route stores.
 * The constructor connects the stores' change signals to showState, showContacts and
 * showDeliveryNote, then calls each once so the form opens on the stores' current state. User
 * actions go only to store operations (pair, allow, remove, forget, check, pause) or to the
 * login-item object, and the form redraws from the signals that follow. The outbox list, and a
 * message editor above it, are pushed onto the same stack over the form.
 */
#include "Screens/MacBridgeView.h"

#include "Bridge/MacBridgeStore.h"
#include "MacBridgeRules.h"
#include "Messages/MessagesRouteStore.h"
#include "Platform/LoginItems.h"
#include "QtText.h"
#include "Screens/DisplayTime.h"
#include "Screens/FormParts.h"
#include "Screens/MessageEditor.h"
#include "Screens/NavigationStack.h"
#include "Screens/OutboxView.h"
#include "Screens/TrayMenu.h"
#include "ServiceOrigin.h"
#include "UnicodeText.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tessimor {

using FormParts::ButtonRole;
using FormParts::FormSection;

namespace {

// Strips leading and trailing white space and newlines by converting to the standard string form
// for UnicodeText and back. For example, "  +4412 \n" becomes "+4412", and a field holding only
// spaces gives an empty string.
QString trimmedText(const QLineEdit* field)
{
    return qtText(UnicodeText::trimmingWhiteSpaceAndNewlines(stdText(field->text())));
}

// The placeholder also serves as the accessible name, so screen readers announce the same prompt
// that sighted users see in the empty field.
QLineEdit* textField(const QString& placeholder, const QString& objectName)
{
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    return field;
}

} // namespace

// The section builders must run before the show calls at the end, because those calls read the
// widget members that the builders set.
MacBridgeView::MacBridgeView(MacBridgeStore& bridge, OutboxStore& outbox, MessagesRouteStore& route,
    LoginItems& loginItems, UrlOpener& urlOpener, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , bridge_(bridge)
    , outbox_(outbox)
    , route_(route)
    , loginItems_(loginItems)
    , urlOpener_(urlOpener)
    , clock_(clock)
{
    auto* page = new QWidget;
    page->setWindowTitle(QStringLiteral("Messages on your Mac"));
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(24, 16, 24, 24);
    form->setSpacing(22);
    form->addWidget(FormParts::largeTitle(page->windowTitle()));
    form->addWidget(statusSection());
    form->addWidget(pairingSection());
    form->addWidget(contactsSection());
    form->addWidget(controlSection());
    form->addWidget(advancedSection());
    form->addWidget(errorSection());
    form->addStretch();

    // The root page carries the title as well, and the event filter on it lets eventFilter reread
    // the login-item state each time the form is shown.
    root_ = FormParts::scrollingPage(page);
    root_->setWindowTitle(page->windowTitle());
    root_->installEventFilter(this);
    stack_ = new NavigationStack(root_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    // All ten bridge-state signals go to the one handler, so each part of the form is redrawn from
    // the same reading of the store, whichever value changed.
    for (const auto changed : {&MacBridgeStore::pairedChanged, &MacBridgeStore::onlineChanged,
             &MacBridgeStore::cloudVerovovirChanged, &MacBridgeStore::pausedChanged, &MacBridgeStore::busyChanged,
             &MacBridgeStore::accountNameChanged, &MacBridgeStore::expiresAtChanged, &MacBridgeStore::lastCheckChanged,
             &MacBridgeStore::recentResultChanged, &MacBridgeStore::errorChanged})
        connect(&bridge_, changed, this, &MacBridgeView::showState);
    connect(&bridge_, &MacBridgeStore::allowedRecipientsChanged, this, &MacBridgeView::showContacts);
    // A route change can alter which contacts are reachable and what the delivery note says, so it
    // redraws both.
    connect(&route_, &MessagesRouteStore::routeChanged, this, &MacBridgeView::showContacts);
    connect(&route_, &MessagesRouteStore::routeChanged, this, &MacBridgeView::showDeliveryNote);
    showContacts();
    showDeliveryNote();
    showState();
}

// The icon and the title start empty; showState fills them. The button only emits
// verovovirRequested, and what it opens is up to whoever listens.
QWidget* MacBridgeView::statusSection()
{
    auto* section = new FormSection;
    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    statusIcon_ = new QLabel;
    statusIcon_->setObjectName(QStringLiteral("statusIcon"));
    statusTitle_ = FormParts::title2({}, false);
    statusTitle_->setObjectName(QStringLiteral("statusTitle"));
    title->addWidget(statusIcon_);
    title->addWidget(statusTitle_, 1);
    section->addRow(title);
    section->addRow(FormParts::secondaryText(
        QStringLiteral("Approve messages in Verovovir. This computer delivers them where you choose in Controls, at "
                       "your chosen pace.")));
    openVerovovir_ = FormParts::button(
        QStringLiteral("Open iMessage in Verovovir"), QStringLiteral("openVerovovirButton"), ButtonRole::prominent);
    connect(openVerovovir_, &QPushButton::clicked, this, &MacBridgeView::verovovirRequested);
    // Added with left alignment so that the button keeps its own width rather than stretching
    // across the row.
    section->rows()->addWidget(openVerovovir_, 0, Qt::AlignLeft);
    return section;
}

QWidget* MacBridgeView::pairingSection()
{
    auto* section = new FormSection(QStringLiteral("Pair your account"));
    // Kept so that showState can hide the whole section once the Mac is paired.
    pairing_ = section;
    section->addRow(FormParts::secondaryText(QStringLiteral(
        "Sign in on the Verovovir tab, choose iMessage, then Connect this Mac. Pairing does not enable sending.")));

    auto* disclosure
        = new FormParts::Disclosure(QStringLiteral("Use a pairing code instead"), QStringLiteral("pairingCodeGroup"));
    codeField_ = textField(QStringLiteral("Ten-minute pairing code"), QStringLiteral("pairingCodeField"));
    // Password echo mode masks the pairing code on screen.
    codeField_->setEchoMode(QLineEdit::Password);
    pairButton_ = FormParts::button(QStringLiteral("Pair this Mac"), QStringLiteral("pairButton"));
    auto* row = new QHBoxLayout;
    row->addWidget(codeField_, 1);
    row->addWidget(pairButton_);
    disclosure->content()->addLayout(row);
    disclosure->content()->addWidget(
        FormParts::footnote(QStringLiteral("Copy the code from ") + qtText(ServiceOrigin::marketingHost)
            + QStringLiteral(" \u2192 Verovovir \u2192 iMessage. It expires in ten minutes.")));
    section->addRow(disclosure);

    connect(codeField_, &QLineEdit::textChanged, this, &MacBridgeView::showPairButton);
    // Enter goes through click(), which does nothing while the button is disabled, so Enter cannot
    // submit a code that the button would refuse.
    connect(codeField_, &QLineEdit::returnPressed, pairButton_, &QPushButton::click);
    connect(pairButton_, &QPushButton::clicked, this, &MacBridgeView::pairThisMac);
    return section;
}

QWidget* MacBridgeView::contactsSection()
{
    auto* section = new FormSection(QStringLiteral("Choose who you can message"));
    // Kept so that showState can show this section only while the Mac is paired.
    contacts_ = section;
    noContacts_ = FormParts::secondaryText(
        QStringLiteral("No contacts allowed yet. Your Mac can stay connected without sending or accessing Messages."));
    noContacts_->setObjectName(QStringLiteral("noContactsText"));
    section->addRow(noContacts_);
    // showContacts empties and refills this layout with one row per allowed address.
    contactRows_ = new QVBoxLayout;
    contactRows_->setSpacing(4);
    section->addRow(contactRows_);

    contactField_
        = textField(QStringLiteral("International phone number or iMessage email"), QStringLiteral("contactField"));
    allowButton_ = FormParts::button(QStringLiteral("Allow this contact"), QStringLiteral("allowContactButton"));
    auto* row = new QHBoxLayout;
    row->addWidget(contactField_, 1);
    row->addWidget(allowButton_);
    section->addRow(row);
    section->addRow(FormParts::footnote(QStringLiteral(
        "Only existing contacts you add here can receive your approved drafts. Your contact list stays on this Mac.")));

    // The button is enabled only while the trimmed field is non-empty. Calling this once at the
    // end disables it for the initially empty field, and Enter, routed through click(), obeys the
    // same rule.
    const auto enableAllow = [this] { allowButton_->setEnabled(!trimmedText(contactField_).isEmpty()); };
    connect(contactField_, &QLineEdit::textChanged, this, enableAllow);
    connect(contactField_, &QLineEdit::returnPressed, allowButton_, &QPushButton::click);
    connect(allowButton_, &QPushButton::clicked, this, &MacBridgeView::allowContact);
    enableAllow();
    return section;
}

QWidget* MacBridgeView::controlSection()
{
    auto* section = new FormSection(QStringLiteral("You're in control"));
    // These labels start empty; showState fills them from the store, along with the pause button's
    // text.
    accountName_ = new QLabel;
    accountName_->setObjectName(QStringLiteral("accountName"));
    section->addRow(FormParts::labelledValue(QStringLiteral("Mac"), accountName_));
    autopilot_ = new QLabel;
    autopilot_->setObjectName(QStringLiteral("autopilotState"));
    section->addRow(FormParts::labelledValue(QStringLiteral("iMessage autopilot"), autopilot_));
    controlNote_ = FormParts::footnote();
    controlNote_->setObjectName(QStringLiteral("controlNote"));
    section->addRow(controlNote_);

    pauseButton_ = FormParts::button({}, QStringLiteral("pauseToggleButton"));
    auto* check = FormParts::button(QStringLiteral("Check connection"), QStringLiteral("checkConnectionButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pauseButton_);
    buttons->addWidget(check);
    buttons->addStretch();
    section->addRow(buttons);
    // Uses the same togglePause call as the tray menu, so both places pause and resume the bridge
    // in the same way.
    connect(pauseButton_, &QPushButton::clicked, this, [this] { TrayMenu::togglePause(bridge_); });
    connect(check, &QPushButton::clicked, this, [this] {
        // The store shows the outcome in its published state; nothing here waits for it.
        QCoro::connect(bridge_.checkConnection(), this, [] {});
    });

    // Hidden until the store has a valid last-check time.
    lastChecked_ = FormParts::caption({}, FormParts::secondaryColor);
    lastChecked_->setObjectName(QStringLiteral("lastChecked"));
    section->addRow(lastChecked_);
    recentResult_ = FormParts::footnote();
    recentResult_->setObjectName(QStringLiteral("recentResult"));
    section->addRow(recentResult_);
    return section;
}

QWidget* MacBridgeView::advancedSection()
{
    auto* section = new FormSection;
    deliveryNote_ = FormParts::footnote();
    deliveryNote_->setObjectName(QStringLiteral("deliveryNote"));
    // Plain text, because the note can include a phone's device name, and any markup characters in
    // that name must appear literally.
    deliveryNote_->setTextFormat(Qt::PlainText);
    section->addRow(deliveryNote_);

    auto* disclosure = new FormParts::Disclosure(QStringLiteral("Advanced controls"), QStringLiteral("advancedGroup"));
    auto* content = disclosure->content();
    openAtLogin_ = new QCheckBox(QStringLiteral("Open Tessimor when I log in"));
    openAtLogin_->setObjectName(QStringLiteral("openAtLoginSwitch"));
    openAtLogin_->setAccessibleName(openAtLogin_->text());
    // toggled also fires when code calls setChecked, so readOpenAtLogin blocks signals before it
    // sets the box.
    connect(openAtLogin_, &QCheckBox::toggled, this, &MacBridgeView::toggleOpenAtLogin);
    content->addWidget(openAtLogin_);
    content->addWidget(FormParts::footnote(QStringLiteral("Opening at login reconnects your saved Mac. It does not "
                                                          "enable a new autopilot or ask for access to your "
                                                          "contacts, message history, or files.")));

    expiresAt_ = new QLabel;
    expiresAt_->setObjectName(QStringLiteral("expiresAt"));
    // The label and its value share one widget, so showState hides both together when no expiry
    // time is known.
    expires_ = FormParts::labelledValue(QStringLiteral("Mac access expires"), expiresAt_);
    content->addWidget(expires_);

    // Forgetting takes two steps. "Remove" swaps in the confirm and keep buttons, and either of
    // those swaps back. confirmForget_ records the step, and showForgetButtons applies it.
    forget_ = new QWidget;
    auto* forget = new QVBoxLayout(forget_);
    forget->setContentsMargins(0, 0, 0, 0);
    removePairing_
        = FormParts::button(QStringLiteral("Remove pairing from this app"), QStringLiteral("removePairingButton"));
    confirmForgetButton_ = FormParts::button(QStringLiteral("Confirm remove Mac pairing"),
        QStringLiteral("confirmRemovePairingButton"), ButtonRole::destructive);
    keepPairing_ = FormParts::button(QStringLiteral("Keep pairing"), QStringLiteral("keepPairingButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(removePairing_);
    buttons->addWidget(confirmForgetButton_);
    buttons->addWidget(keepPairing_);
    buttons->addStretch();
    forget->addLayout(buttons);
    forget->addWidget(FormParts::footnote(QStringLiteral("Use Disconnect in Verovovir to revoke the Mac credential. "
                                                         "Local delivery receipts are kept to prevent duplicate "
                                                         "sends.")));
    content->addWidget(forget_);
    connect(removePairing_, &QPushButton::clicked, this, [this] {
        confirmForget_ = true;
        showForgetButtons();
        // Focus moves to the button that has just appeared, so a keyboard user is not left on a
        // button that is now hidden.
        confirmForgetButton_->setFocus();
    });
    connect(keepPairing_, &QPushButton::clicked, this, [this] {
        confirmForget_ = false;
        showForgetButtons();
        removePairing_->setFocus();
    });
    connect(confirmForgetButton_, &QPushButton::clicked, this, [this] {
        // After the store forgets the pairing, the buttons return to the first step. Once the
        // store reports that the Mac is unpaired, showState also hides this group.
        bridge_.forgetPairing();
        confirmForget_ = false;
        showForgetButtons();
    });

    // "&&" shows one ampersand; a single one would mark a keyboard mnemonic.
    auto* outbox = FormParts::button(
        QStringLiteral("Local drafts && manual scheduling \u203a"), QStringLiteral("outboxLink"), ButtonRole::link);
    // The accessible name drops the doubled ampersand and the trailing arrow, so screen readers
    // read the plain label.
    outbox->setAccessibleName(QStringLiteral("Local drafts & manual scheduling"));
    connect(outbox, &QPushButton::clicked, this, &MacBridgeView::showOutbox);
    content->addWidget(outbox, 0, Qt::AlignLeft);
    content->addWidget(FormParts::footnote(QStringLiteral("Local scheduling has its own opt-in controls. Account "
                                                          "missions, approved cloud drafts, schedules, and credits "
                                                          "stay in Verovovir.")));
    section->addRow(disclosure);
    return section;
}

QWidget* MacBridgeView::errorSection()
{
    auto* section = new FormSection;
    // Kept so that showState can hide the section while the store holds no error.
    error_ = section;
    errorText_ = new QLabel;
    errorText_->setObjectName(QStringLiteral("bridgeError"));
    errorText_->setWordWrap(true);
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Strong focus and keyboard selection let a keyboard user tab to the error and copy it. Plain
    // text shows the error's characters literally.
    errorText_->setFocusPolicy(Qt::StrongFocus);
    errorText_->setStyleSheet(QStringLiteral("color: %1;").arg(FormParts::orangeColor.name()));
    section->addRow(errorText_);
    return section;
}

// Each call pushes a new outbox list. Opening a draft from that list pushes an editor for it on
// top, so back navigation returns first to the list and then to the form.
void MacBridgeView::showOutbox()
{
    auto* outbox = new OutboxView(outbox_, clock_);
    connect(outbox, &OutboxView::draftOpened, this,
        [this](const MessageDraft& draft) { stack_->push(new MessageEditor(outbox_, urlOpener_, draft)); });
    stack_->push(outbox);
}

// Redraws everything that depends on the bridge store. Online takes precedence in the title. If
// paired and offline, the title reads "paused" or "connecting" depending on the paused flag. If
// unpaired, it reads "Connect this Mac." even when paused is set. For example, paired=true,
// online=false, paused=true gives "Mac connection paused.".
void MacBridgeView::showState()
{
    const bool online = bridge_.online();
    const bool paired = bridge_.paired();
    statusIcon_->setPixmap(online ? FormParts::symbol(FormParts::Symbol::checkmarkCircle, FormParts::cyanColor, 26)
                                  : FormParts::symbol(FormParts::Symbol::desktopComputer, FormParts::primaryColor, 26));
    statusTitle_->setStyleSheet(
        QStringLiteral("color: %1;").arg((online ? FormParts::cyanColor : FormParts::primaryColor).name()));
    if (online)
        statusTitle_->setText(QStringLiteral("Your Mac is connected."));
    else if (paired)
        statusTitle_->setText(
            bridge_.paused() ? QStringLiteral("Mac connection paused.") : QStringLiteral("Connecting your Mac\u2026"));
    else
        statusTitle_->setText(QStringLiteral("Connect this Mac."));

    // Exactly one of the pairing and contacts sections is visible at a time.
    pairing_->setVisible(!paired);
    contacts_->setVisible(paired);
    // busyChanged arrives here, so the pair button's busy text and enabled state are refreshed
    // together with the rest.
    showPairButton();

    accountName_->setText(bridge_.accountName());
    const bool cloud = bridge_.cloudVerovovir();
    autopilot_->setText(cloud ? QStringLiteral("Enabled in Verovovir") : QStringLiteral("Off"));
    controlNote_->setText(cloud ? QStringLiteral("Your saved cloud plan controls delivery. Pausing this Mac holds its "
                                                 "queue.")
                                : QStringLiteral("Prepare a message, review the recipient and text, then enable "
                                                 "iMessage in Verovovir whenever you're ready."));
    pauseButton_->setText(
        bridge_.paused() ? QStringLiteral("Resume Mac connection") : QStringLiteral("Pause Mac connection"));
    pauseButton_->setAccessibleName(pauseButton_->text());
    const QDateTime lastCheck = bridge_.lastCheck();
    // An invalid (unset) time hides the line and clears its text; the same holds for an empty
    // recent result and for an invalid expiry time below.
    lastChecked_->setVisible(lastCheck.isValid());
    lastChecked_->setText(lastCheck.isValid()
            ? QStringLiteral("Last checked ") + DisplayTime::abbreviatedDateTime(lastCheck)
            : QString());
    recentResult_->setVisible(!bridge_.recentResult().isEmpty());
    recentResult_->setText(bridge_.recentResult());

    const QDateTime expiresAt = bridge_.expiresAt();
    expires_->setVisible(expiresAt.isValid());
    expiresAt_->setText(expiresAt.isValid() ? DisplayTime::abbreviatedDate(expiresAt) : QString());
    forget_->setVisible(paired);
    // Reapplies the current confirmation step, so the forget group reappears on the same step it
    // was left on.
    showForgetButtons();

    const auto& error = bridge_.error();
    // The section shows whenever the optional error holds a value, even an empty one, and hides
    // when it holds none.
    error_->setVisible(error.has_value());
    errorText_->setText(error ? qtText(*error) : QString());
}

// Rebuilds the contact rows from the store. Only row widgets are ever added to contactRows_, so
// each taken item has a widget. takeAt returns null once the layout is empty, which ends the loop.
void MacBridgeView::showContacts()
{
    while (auto* item = contactRows_->takeAt(0)) {
        // A row may be the sender of the click that changed the list.
        item->widget()->hide();
        // Deleting later rather than now avoids destroying a button while its own click is still
        // being handled. Deleting the item frees only the layout item.
        item->widget()->deleteLater();
        delete item;
    }
    QList<QWidget*> tabOrder;
    for (const auto& address : bridge_.allowedRecipients()) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(qtText(address));
        name->setObjectName(QStringLiteral("contactAddress"));
        name->setTextFormat(Qt::PlainText);
        auto* remove = FormParts::button(
            QStringLiteral("Remove"), QStringLiteral("removeContactButton"), ButtonRole::borderless);
        remove->setAccessibleDescription(qtText(address));
        // The address is also kept on the button itself, where it can be found by property.
        remove->setProperty("address", qtText(address));
        layout->addWidget(name, 0, Qt::AlignVCenter);
        // Addresses that the chosen delivery route cannot reach get an orange note beside them.
        // The row stays, so the contact can still be removed.
        if (!route_.reaches(address)) {
            auto* note = FormParts::caption(qtText(MessagesRouteStore::cannotReceiveSms), FormParts::orangeColor);
            note->setObjectName(QStringLiteral("cannotReceiveSmsNote"));
            note->setWordWrap(false);
            layout->addWidget(note, 0, Qt::AlignVCenter);
        }
        layout->addStretch();
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        // The address is captured by value, so each button removes its own address even after the
        // list has been rebuilt.
        connect(remove, &QPushButton::clicked, this, [this, address] { bridge_.removeContact(address); });
        contactRows_->addWidget(row);
        tabOrder.append(remove);
    }
    // The pairing section between them in the tab order never shows together
    // with the contacts.
    FormParts::placeInTabOrder(openVerovovir_, tabOrder << contactField_ << allowButton_);
    // The "no contacts" text shows only while the allowed list is empty.
    noContacts_->setVisible(bridge_.allowedRecipients().empty());
}

void MacBridgeView::showDeliveryNote()
{
    // There are three cases: no route chosen, a KDE Connect route (which names its device in
    // quotes), and any other route kind, for which messages are only recorded. The sentence about
    // closing and quitting is appended in every case.
    const auto& route = route_.route();
    QString delivery;
    if (!route)
        delivery = QStringLiteral("Approved messages fail until you choose where messages go in Controls. Keep this "
                                  "computer awake and online.");
    else if (route->kind == MessagesRoute::kdeConnect)
        delivery = QStringLiteral("Approved messages go as SMS from the phone \u201c%1\u201d through KDE Connect. "
                                  "Keep this computer awake and online, and the phone reachable in KDE Connect.")
                       .arg(qtText(route->deviceName));
    else
        delivery = QStringLiteral("Approved messages are recorded on this computer and not sent; choose a phone in "
                                  "Controls to send them as SMS. Keep this computer awake and online.");
    deliveryNote_->setText(
        delivery + QStringLiteral(" Closing the window keeps the connection running; quitting Tessimor stops it."));
}

// Runs on every edit of the code field and on every state redraw. While the store is busy, the
// button reads "Connecting…" and is disabled. Otherwise it is enabled only when the trimmed text
// passes MacBridgeRules::isPairingCode, so padding around a valid code still enables it.
void MacBridgeView::showPairButton()
{
    const bool busy = bridge_.busy();
    pairButton_->setText(busy ? QStringLiteral("Connecting\u2026") : QStringLiteral("Pair this Mac"));
    pairButton_->setAccessibleName(pairButton_->text());
    pairButton_->setEnabled(!busy && MacBridgeRules::isPairingCode(stdText(trimmedText(codeField_))));
}

// The first step shows only "Remove". The confirm step shows "Confirm" and "Keep".
void MacBridgeView::showForgetButtons()
{
    removePairing_->setVisible(!confirmForget_);
    confirmForgetButton_->setVisible(confirmForget_);
    keepPairing_->setVisible(confirmForget_);
}

void MacBridgeView::pairThisMac()
{
    // The code goes as typed; the store trims it. The field is emptied once the
    // attempt has ended, whatever its outcome.
    QCoro::connect(bridge_.pair(stdText(codeField_->text())), this, [this] { codeField_->clear(); });
}

void MacBridgeView::allowContact()
{
    // The field is cleared only when the store accepts the contact, so a refused entry stays in
    // place for correction. The raw text goes to the store, which decides what it accepts.
    if (bridge_.allowContact(stdText(contactField_->text())))
        contactField_->clear();
}

void MacBridgeView::toggleOpenAtLogin(bool open)
{
    // Registers or unregisters according to the box's new state, and stops there on success.
    if (open ? loginItems_.registerItem() : loginItems_.unregisterItem())
        return;
    // The switch shows what the session will really do, and says why it moved back.
    readOpenAtLogin();
    bridge_.setError(MacBridgeStore::loginItemNotChanged(loginItems_.folder()));
}

void MacBridgeView::readOpenAtLogin()
{
    // The blocker keeps setChecked from emitting toggled, which would otherwise call
    // toggleOpenAtLogin and register or unregister again.
    const QSignalBlocker quiet(openAtLogin_);
    openAtLogin_->setChecked(loginItems_.isEnabled());
}

bool MacBridgeView::eventFilter(QObject* watched, QEvent* event)
{
    // Each time the form appears, the switch reads what the session will do.
    if (event->type() == QEvent::Show && watched == root_)
        readOpenAtLogin();
    // Every event, including the handled Show, is still passed on to the base filter.
    return QWidget::eventFilter(watched, event);
}

} // namespace tessimor
