#pragma once

#include <QString>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QRadioButton;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;

namespace tessimor {

class MessagesRouteStore;
class OutboxStore;
class UrlOpener;

// The "Controls" tab: where messages go (recorded on this computer, or sent
// as SMS from a phone paired in KDE Connect), the local outbox's controls
// (automatic sending, the daily limit, the allowed recipients, pausing
// everything queued) and three fixed sections with links to the setup guide,
// the privacy page and support. Everything shown is the stores' published
// state, also when another screen, the send loop or KDE Connect changes it.
//
// The stores and the opener must outlive the view.
class ConnectionSettings final : public QWidget {
    Q_OBJECT

public:
    // The fixed links, each opened in the user's default application.
    static const QString setupGuideLink;
    static const QString privacyLink;
    static const QString supportLink;

    ConnectionSettings(OutboxStore& store, MessagesRouteStore& route, UrlOpener& urlOpener, QWidget* parent = nullptr);

private:
    QWidget* introSection();
    QWidget* routeSection();
    QWidget* schedulingSection();
    QWidget* whatsAppSection();
    QWidget* aboutSection();

    void showRoute();
    void showControls();
    void showRecipients();
    void allowRecipient();

    OutboxStore& store_;
    MessagesRouteStore& route_;
    UrlOpener& urlOpener_;

    QButtonGroup* routeChoices_;
    QRadioButton* recordChoice_;
    QVBoxLayout* phoneRows_;
    QLabel* routeSentence_;
    QLabel* kdeConnectNote_;
    QLabel* routeError_;

    QCheckBox* automatic_;
    QLabel* limitLabel_;
    QSpinBox* limit_;
    QVBoxLayout* recipientRows_;
    QLineEdit* recipient_;
};

} // namespace tessimor
