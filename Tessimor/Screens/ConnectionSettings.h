#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;

namespace tessimor {

class OutboxStore;
class UrlOpener;

// The "Controls" tab: the local outbox's controls (automatic sending, the
// daily limit, the allowed recipients, pausing everything queued) and three
// fixed sections with links to the setup guide, the privacy page and support.
// Everything shown is the outbox store's published state, also when another
// screen or the send loop changes it.
//
// The store and the opener must outlive the view.
class ConnectionSettings final : public QWidget {
    Q_OBJECT

public:
    // The fixed links, each opened in the user's default application.
    static const QString setupGuideLink;
    static const QString privacyLink;
    static const QString supportLink;

    ConnectionSettings(OutboxStore& store, UrlOpener& urlOpener, QWidget* parent = nullptr);

private:
    QWidget* introSection();
    QWidget* schedulingSection();
    QWidget* whatsAppSection();
    QWidget* aboutSection();

    void showControls();
    void showRecipients();
    void allowRecipient();

    OutboxStore& store_;
    UrlOpener& urlOpener_;

    QCheckBox* automatic_;
    QLabel* limitLabel_;
    QSpinBox* limit_;
    QVBoxLayout* recipientRows_;
    QLineEdit* recipient_;
};

} // namespace tessimor
