/*
 * Builds the Controls page: a scrolling column of sections for the message route, local outbox
 * scheduling, allowed recipients, and links. User edits go straight into OutboxStore and
 * MessagesRouteStore. The stores' change signals drive `showRoute`, `showControls` and
 * `showRecipients`, which refresh the widgets from the stores' current state. The sections must be
 * built before those three methods first run, because the methods use the member widgets the
 * sections create. Phone rows and recipient rows are thrown away and rebuilt on every refresh, not
 * updated in place.
 */
#include "Screens/ConnectionSettings.h"

#include "Messages/MessagesRouteStore.h"
#include "Outbox/OutboxStore.h"
#include "OutboxRules.h"
#include "Platform/KdeConnectPhones.h"
#include "Platform/UrlOpener.h"
#include "QtText.h"
#include "Screens/FormParts.h"
#include "ServiceOrigin.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tessimor {

using FormParts::ButtonRole;
using FormParts::FormSection;

namespace {

// `setPath` replaces any path the base URL had. For path "/docs" and fragment "messaging" the
// result is the base origin with /docs#messaging, percent-encoded. An empty fragment adds no '#'.
QString serviceLink(const QString& path, const QString& fragment = {})
{
    QUrl link(qtText(ServiceOrigin::baseURL));
    link.setPath(path);
    if (!fragment.isEmpty())
        link.setFragment(fragment);
    return link.toString(QUrl::FullyEncoded);
}

// What the daemon says of a phone, in a few words beside its name.
QString phoneState(const KdeConnectPhone& phone)
{
    // Reachability is tested first, so an unreachable phone reads "Not reachable now" whatever its
    // SMS setting.
    if (!phone.reachable)
        return QStringLiteral("Not reachable now");
    return phone.offersSms ? QStringLiteral("Reachable now") : QStringLiteral("Reachable; SMS is off in KDE Connect");
}

QRadioButton* choice(const QString& text, const QString& objectName)
{
    auto* button = new QRadioButton(text);
    button->setObjectName(objectName);
    // The accessible name is the visible label, so a screen reader says what is shown.
    button->setAccessibleName(text);
    return button;
}

} // namespace

// Built once from the service origin and shared by every page.
const QString ConnectionSettings::setupGuideLink = serviceLink(QStringLiteral("/docs"), QStringLiteral("messaging"));
const QString ConnectionSettings::privacyLink = serviceLink(QStringLiteral("/privacy"));
const QString ConnectionSettings::supportLink = QStringLiteral("mailto:support@tessimor.ai");

ConnectionSettings::ConnectionSettings(
    OutboxStore& store, MessagesRouteStore& route, UrlOpener& urlOpener, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , route_(route)
    , urlOpener_(urlOpener)
{
    setWindowTitle(QStringLiteral("Controls"));
    auto* content = new QWidget;
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(24, 16, 24, 24);
    form->setSpacing(22);
    // The window title is set first because the large title reads it.
    form->addWidget(FormParts::largeTitle(windowTitle()));
    form->addWidget(introSection());
    form->addWidget(routeSection());
    form->addWidget(schedulingSection());
    form->addWidget(whatsAppSection());
    form->addWidget(aboutSection());
    form->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FormParts::scrollingPage(content));

    // Connected only after every section exists, since each show method touches widgets the
    // sections made.
    connect(&store_, &OutboxStore::automaticChanged, this, &ConnectionSettings::showControls);
    connect(&store_, &OutboxStore::dailyLimitChanged, this, &ConnectionSettings::showControls);
    connect(&store_, &OutboxStore::allowedRecipientsChanged, this, &ConnectionSettings::showRecipients);
    // A route or error change redraws the route section.
    for (const auto changed : {&MessagesRouteStore::routeChanged, &MessagesRouteStore::errorChanged})
        connect(&route_, changed, this, &ConnectionSettings::showRoute);
    // A route change also redraws the recipients, because `route_.reaches` decides which addresses
    // get the cannot-receive note.
    connect(&route_, &MessagesRouteStore::routeChanged, this, &ConnectionSettings::showRecipients);
    connect(&route_.phones(), &KdeConnectPhones::changed, this, &ConnectionSettings::showRoute);
    // The first fill, so the page shows the stores' state before any signal arrives.
    showRoute();
    showControls();
    showRecipients();
}

QWidget* ConnectionSettings::introSection()
{
    auto* section = new FormSection(QStringLiteral("Your twin"));
    section->addRow(FormParts::title2(QStringLiteral("Put your life on autopilot."), true));
    section->addRow(FormParts::secondaryText(QStringLiteral(
        "All your connected accounts, missions, credit limits, information, and activity live in Verovovir. Cloud "
        "autopilots keep working when this app is closed.")));
    return section;
}

QWidget* ConnectionSettings::routeSection()
{
    auto* section = new FormSection(QStringLiteral("Where messages go"));
    // The record choice is the group's only lasting member. `showRoute` adds phone buttons to the
    // group and removes them again.
    routeChoices_ = new QButtonGroup(this);
    recordChoice_ = choice(QStringLiteral("Record only, on this computer"), QStringLiteral("recordRouteChoice"));
    routeChoices_->addButton(recordChoice_);
    connect(recordChoice_, &QRadioButton::clicked, this, [this] {
        // A default-constructed route is the record-only route. The page is then redrawn at once
        // so the checked buttons match.
        route_.choose(MessagesRoute{});
        showRoute();
    });
    section->addRow(recordChoice_);
    phoneRows_ = new QVBoxLayout;
    phoneRows_->setSpacing(4);
    section->addRow(phoneRows_);

    routeSentence_ = FormParts::secondaryText();
    routeSentence_->setObjectName(QStringLiteral("routeSentence"));
    // Plain text, since the sentence embeds a phone name and a file path that must not be read as
    // markup.
    routeSentence_->setTextFormat(Qt::PlainText);
    section->addRow(routeSentence_);
    kdeConnectNote_ = FormParts::footnote();
    kdeConnectNote_->setObjectName(QStringLiteral("kdeConnectNote"));
    section->addRow(kdeConnectNote_);
    routeError_ = FormParts::footnote();
    routeError_->setObjectName(QStringLiteral("routeError"));
    routeError_->setTextFormat(Qt::PlainText);
    // Selectable so the user can copy the error text.
    routeError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    routeError_->setStyleSheet(QStringLiteral("color: %1;").arg(FormParts::orangeColor.name()));
    section->addRow(routeError_);
    return section;
}

QWidget* ConnectionSettings::schedulingSection()
{
    auto* section = new FormSection(QStringLiteral("Advanced local scheduling"));
    automatic_ = new QCheckBox(QStringLiteral("Allow scheduled local drafts"));
    automatic_->setObjectName(QStringLiteral("automaticSwitch"));
    automatic_->setAccessibleName(automatic_->text());
    // `toggled` also fires on programmatic changes, which is why `showControls` blocks this box's
    // signals.
    connect(automatic_, &QCheckBox::toggled, this, [this](bool on) { store_.setAutomatic(on); });
    section->addRow(automatic_);
    section->addRow(FormParts::footnote(QStringLiteral(
        "These controls apply only to the local outbox. Your cloud iMessage queue uses the Mac connection tab and "
        "Verovovir. Local drafts wait five minutes and scheduling is off at every app launch.")));

    limitLabel_ = new QLabel;
    limitLabel_->setObjectName(QStringLiteral("dailyLimitLabel"));
    limit_ = new QSpinBox;
    limit_->setObjectName(QStringLiteral("dailyLimitStepper"));
    limit_->setRange(OutboxRules::minimumDailyLimit, OutboxRules::maximumDailyLimit);
    limit_->setSingleStep(1);
    // A typed number counts once it is complete, not digit by digit.
    limit_->setKeyboardTracking(false);
    limitLabel_->setBuddy(limit_);
    // The spin box range already holds the value within the store's limits.
    connect(limit_, &QSpinBox::valueChanged, this, [this](int limit) { store_.setDailyLimit(limit); });
    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(limitLabel_);
    limitRow->addStretch();
    limitRow->addWidget(limit_);
    section->addRow(limitRow);

    recipientRows_ = new QVBoxLayout;
    recipientRows_->setSpacing(4);
    section->addRow(recipientRows_);
    recipient_ = new QLineEdit;
    recipient_->setObjectName(QStringLiteral("recipientField"));
    recipient_->setPlaceholderText(QStringLiteral("Allow a phone number or iMessage email"));
    recipient_->setAccessibleName(recipient_->placeholderText());
    section->addRow(recipient_);
    auto* allow = FormParts::button(QStringLiteral("Allow this recipient"), QStringLiteral("allowRecipientButton"));
    auto* pause = FormParts::button(QStringLiteral("Pause and cancel queued messages"),
        QStringLiteral("pauseAndCancelButton"), ButtonRole::destructive);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(allow);
    buttons->addStretch();
    section->addRow(buttons);
    auto* pauseRow = new QHBoxLayout;
    pauseRow->addWidget(pause);
    pauseRow->addStretch();
    section->addRow(pauseRow);
    // Pressing Enter in the field acts as a click on the allow button.
    connect(recipient_, &QLineEdit::returnPressed, allow, &QPushButton::click);
    connect(allow, &QPushButton::clicked, this, &ConnectionSettings::allowRecipient);
    connect(pause, &QPushButton::clicked, this, [this] { store_.pauseSending(); });
    return section;
}

QWidget* ConnectionSettings::whatsAppSection()
{
    auto* section = new FormSection(QStringLiteral("WhatsApp"));
    section->addRow(FormParts::secondaryText(QStringLiteral(
        "Personal accounts: review a prepared message in WhatsApp. Automatic business messaging needs a Meta Business "
        "connection, recipient opt-in, and approved templates when required.")));
    auto* guide = FormParts::button(
        QStringLiteral("WhatsApp Business setup"), QStringLiteral("setupGuideLink"), ButtonRole::link);
    // Opened through the UrlOpener; the page neither waits for nor shows the result.
    connect(guide, &QPushButton::clicked, this, [this] { urlOpener_.open(setupGuideLink); });
    auto* row = new QHBoxLayout;
    row->addWidget(guide);
    row->addStretch();
    section->addRow(row);
    return section;
}

QWidget* ConnectionSettings::aboutSection()
{
    auto* section = new FormSection(QStringLiteral("About this build"));
    section->addRow(FormParts::secondaryText(QStringLiteral("Tessimor for Linux \u00b7 Qt 6.4 or newer")));
    auto* privacy = FormParts::button(QStringLiteral("Privacy"), QStringLiteral("privacyLink"), ButtonRole::link);
    auto* support = FormParts::button(QStringLiteral("Support"), QStringLiteral("supportLink"), ButtonRole::link);
    connect(privacy, &QPushButton::clicked, this, [this] { urlOpener_.open(privacyLink); });
    connect(support, &QPushButton::clicked, this, [this] { urlOpener_.open(supportLink); });
    for (auto* link : {privacy, support}) {
        auto* row = new QHBoxLayout;
        row->addWidget(link);
        row->addStretch();
        section->addRow(row);
    }
    return section;
}

void ConnectionSettings::showRoute()
{
    // Every phone button leaves the group and only the record choice stays. The buttons themselves
    // go with their rows below.
    for (auto* button : routeChoices_->buttons())
        if (button != recordChoice_)
            routeChoices_->removeButton(button);
    // takeAt(0) returns null once the layout is empty, which ends the loop. Each item is a row
    // widget, the only kind added here.
    while (auto* item = phoneRows_->takeAt(0)) {
        // A row may be the sender of the click that changed the route.
        item->widget()->hide();
        // deleteLater instead of delete, because the clicked button may still be inside its
        // handler. Hiding takes the row out of view at once.
        item->widget()->deleteLater();
        // This frees only the layout item; the widget is freed by deleteLater.
        delete item;
    }
    const auto& chosen = route_.route();
    const bool fromPhone = route_.sendsFromPhone();
    const auto& phones = route_.phones();
    std::vector<KdeConnectPhone> shown = phones.phones();
    // Always false when the route does not send from a phone.
    const bool chosenListed = fromPhone && std::any_of(shown.begin(), shown.end(), [&](const KdeConnectPhone& phone) {
        return phone.id == qtText(chosen->device);
    });
    // The chosen phone stays in view, and chosen, while KDE Connect does not list it.
    if (fromPhone && !chosenListed)
        shown.insert(shown.begin(), KdeConnectPhone{qtText(chosen->device), qtText(chosen->deviceName)});

    QList<QWidget*> tabOrder;
    for (const auto& phone : shown) {
        const bool isChosen = fromPhone && phone.id == qtText(chosen->device);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* button = choice(phone.name, QStringLiteral("phoneChoice"));
        // A phone that reached the daemon without its SMS plugin cannot send.
        button->setEnabled(isChosen || !phone.reachable || phone.offersSms);
        // Only the phone inserted above can be unlisted.
        const bool listed = isChosen ? chosenListed : true;
        const QString state = listed ? phoneState(phone)
            : phones.isRunning()     ? QStringLiteral("Not listed in KDE Connect now")
                                     : QStringLiteral("Unknown while KDE Connect is not running");
        auto* stateLabel = FormParts::caption(state, FormParts::secondaryColor);
        stateLabel->setObjectName(QStringLiteral("phoneState"));
        stateLabel->setWordWrap(false);
        button->setAccessibleDescription(state);
        routeChoices_->addButton(button);
        button->setChecked(isChosen);
        layout->addWidget(button, 0, Qt::AlignVCenter);
        layout->addStretch();
        layout->addWidget(stateLabel, 0, Qt::AlignVCenter);
        // `phone` is captured by value because `shown` is destroyed when this method returns.
        connect(button, &QRadioButton::clicked, this, [this, phone] {
            route_.choose(MessagesRoute{MessagesRoute::kdeConnect, stdText(phone.id), stdText(phone.name)});
            showRoute();
        });
        phoneRows_->addWidget(row);
        tabOrder.append(button);
    }
    // With no route in effect no choice is checked, which an exclusive group refuses.
    routeChoices_->setExclusive(false);
    // With no route, the record choice is unchecked as well, so the group shows nothing chosen.
    // Exclusivity comes back on afterwards without changing the checks.
    recordChoice_->setChecked(chosen && !fromPhone);
    routeChoices_->setExclusive(true);
    // Tab order runs from the record choice through the phones in the order shown.
    FormParts::placeInTabOrder(recordChoice_, tabOrder);

    // Three cases: no route clears the sentence, a phone route names the phone, and record-only
    // names the record file.
    if (!chosen)
        routeSentence_->clear();
    else if (fromPhone)
        routeSentence_->setText(QStringLiteral("Messages are sent as SMS from the phone \u201c%1\u201d through KDE "
                                               "Connect. While it is out of reach, sending fails and nothing is "
                                               "recorded instead.")
                                    .arg(qtText(chosen->deviceName)));
    else
        routeSentence_->setText(QStringLiteral("Messages are recorded on this computer, in %1, and not sent to "
                                               "anyone.")
                                    .arg(QString::fromStdString(route_.recordFile().string())));
    routeSentence_->setVisible(chosen.has_value());

    // The note's text is set only when it will be shown. Otherwise the old text stays, hidden.
    if (!phones.isRunning())
        kdeConnectNote_->setText(
            QStringLiteral("KDE Connect is not running. Install KDE Connect (package kdeconnect), pair "
                           "your phone in it, and start it."));
    else if (phones.phones().empty())
        kdeConnectNote_->setText(
            QStringLiteral("No phone is paired in KDE Connect. Pair your phone in KDE Connect to send SMS from it."));
    kdeConnectNote_->setVisible(!phones.isRunning() || phones.phones().empty());

    routeError_->setText(route_.errorText());
    // Visibility follows whether an error exists, not whether its text is empty.
    routeError_->setVisible(route_.error().has_value());
}

void ConnectionSettings::showControls()
{
    // The blockers keep the stores' own values from being written straight back and firing their
    // signals again. Both stay active until the method returns.
    const QSignalBlocker quietSwitch(automatic_);
    automatic_->setChecked(store_.automatic());
    const QSignalBlocker quietStepper(limit_);
    limit_->setValue(store_.dailyLimit());
    // For a limit of 20 the label reads "At most 20 in 24 hours", and the stepper's accessible
    // name copies it.
    limitLabel_->setText(QStringLiteral("At most %1 in 24 hours").arg(store_.dailyLimit()));
    limit_->setAccessibleName(limitLabel_->text());
}

void ConnectionSettings::showRecipients()
{
    // The same teardown as the phone rows, for the same reason: a Remove button may be the sender.
    while (auto* item = recipientRows_->takeAt(0)) {
        // A row may be the sender of the click that changed the list.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    QList<QWidget*> tabOrder;
    for (const auto& address : store_.allowedRecipients()) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(qtText(address));
        name->setObjectName(QStringLiteral("recipientAddress"));
        name->setTextFormat(Qt::PlainText);
        auto* remove = FormParts::button(
            QStringLiteral("Remove"), QStringLiteral("removeRecipientButton"), ButtonRole::destructive);
        remove->setFlat(true);
        remove->setAccessibleDescription(qtText(address));
        remove->setProperty("address", qtText(address));
        layout->addWidget(name, 0, Qt::AlignVCenter);
        // The note appears when the current route cannot reach this address. The route change
        // signal redraws these rows.
        if (!route_.reaches(address)) {
            auto* note = FormParts::caption(qtText(MessagesRouteStore::cannotReceiveSms), FormParts::orangeColor);
            note->setObjectName(QStringLiteral("cannotReceiveSmsNote"));
            note->setWordWrap(false);
            layout->addWidget(note, 0, Qt::AlignVCenter);
        }
        layout->addStretch();
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        // Only asks the store to remove the address. The rows are rebuilt when the store announces
        // the changed list.
        connect(remove, &QPushButton::clicked, this, [this, address] { store_.removeRecipient(address); });
        recipientRows_->addWidget(row);
        tabOrder.append(remove);
    }
    // Tab order runs from the limit stepper through each Remove button to the recipient field.
    FormParts::placeInTabOrder(limit_, tabOrder << recipient_);
}

void ConnectionSettings::allowRecipient()
{
    // The field is cleared only when the store accepts the address, so rejected text stays for the
    // user to correct.
    if (store_.allowRecipient(stdText(recipient_->text())))
        recipient_->clear();
}

} // namespace tessimor
