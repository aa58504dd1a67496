#pragma once

// Qt first: moc cannot read the standard library's <compare> before it.
#include <QWidget>

#include "MessageDraft.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tessimor {

class OutboxStore;
class UrlOpener;

// The page of one local draft, titled "Message". It edits a copy of the draft
// as it was when the page opened; only its four actions (save, schedule,
// review in WhatsApp, cancel) reach the store, so leaving the page discards
// unsaved edits. What it shows about the draft's progress (whether it can be
// edited, the second section, the note) follows the store's current copy, or
// the original once the draft is gone from the store.
//
// The store and the opener must outlive the editor.
class MessageEditor final : public QWidget {
    Q_OBJECT

public:
    MessageEditor(OutboxStore& store, UrlOpener& urlOpener, MessageDraft original, QWidget* parent = nullptr);

private:
    // The stored draft with the original's identifier, or the original.
    const MessageDraft& current() const;
    bool editable() const;
    void showState();

    void reviewInWhatsApp();
    void scheduleIMessage();

    OutboxStore& store_;
    UrlOpener& urlOpener_;
    const MessageDraft original_;
    MessageDraft value_;

    QComboBox* channel_;
    QLineEdit* recipient_;
    QPlainTextEdit* body_;
    QLabel* counter_;
    QPushButton* save_;
    QWidget* progress_;
    QLabel* scheduledFor_;
    QPushButton* cancel_;
    QPushButton* review_;
    QLabel* reviewNote_;
    QPushButton* schedule_;
    QLabel* scheduleNote_;
    QLabel* note_;
};

} // namespace tessimor
