#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tessimor {

class Clock;
class LoginItems;
class MacBridgeStore;
class MessagesRouteStore;
class NavigationStack;
class OutboxStore;
class UrlOpener;

namespace FormParts {
class FormSection;
}

// The "Mac connection" tab: whether this computer is paired and online,
// pairing with a code, the allowed contacts, pausing and checking, opening at
// login, forgetting the pairing and the bridge's last error. Its advanced group
// leads to the local outbox, which opens on top of it with a way back.
//
// Everything shown is the bridge store's published state, with the contacts
// that the chosen delivery route cannot reach marked; every change goes
// through a store operation or the login-item seam. The stores and seams must
// outlive the view.
class MacBridgeView final : public QWidget {
    Q_OBJECT

public:
    MacBridgeView(MacBridgeStore& bridge, OutboxStore& outbox, MessagesRouteStore& route, LoginItems& loginItems,
        UrlOpener& urlOpener, Clock& clock, QWidget* parent = nullptr);

    // The outbox list on top of the form.
    void showOutbox();

Q_SIGNALS:
    // "Open iMessage in Verovovir": the console should show its iMessage page.
    void verovovirRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* statusSection();
    QWidget* pairingSection();
    QWidget* contactsSection();
    QWidget* controlSection();
    QWidget* advancedSection();
    QWidget* errorSection();

    void showState();
    void showContacts();
    void showDeliveryNote();
    void showPairButton();
    void showForgetButtons();

    void pairThisMac();
    void allowContact();
    void toggleOpenAtLogin(bool open);
    void readOpenAtLogin();

    MacBridgeStore& bridge_;
    OutboxStore& outbox_;
    MessagesRouteStore& route_;
    LoginItems& loginItems_;
    UrlOpener& urlOpener_;
    Clock& clock_;

    bool confirmForget_ = false;

    NavigationStack* stack_;
    QWidget* root_;
    QLabel* statusIcon_;
    QLabel* statusTitle_;
    QPushButton* openVerovovir_;
    QWidget* pairing_;
    QLineEdit* codeField_;
    QPushButton* pairButton_;
    QWidget* contacts_;
    QLabel* noContacts_;
    QVBoxLayout* contactRows_;
    QLineEdit* contactField_;
    QPushButton* allowButton_;
    QLabel* accountName_;
    QLabel* autopilot_;
    QLabel* controlNote_;
    QPushButton* pauseButton_;
    QLabel* lastChecked_;
    QLabel* recentResult_;
    QLabel* deliveryNote_;
    QCheckBox* openAtLogin_;
    QWidget* expires_;
    QLabel* expiresAt_;
    QWidget* forget_;
    QPushButton* removePairing_;
    QPushButton* confirmForgetButton_;
    QPushButton* keepPairing_;
    QWidget* error_;
    QLabel* errorText_;
};

} // namespace tessimor
