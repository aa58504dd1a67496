/*
 * Edits one outbox draft through a working copy, value_. It starts as the draft passed in, and the
 * channel picker, recipient field and body editor update it on every change. showState combines
 * two readings: the store's live copy of the draft, found by id, supplies the state, the scheduled
 * time and the note, while the working copy supplies the channel, validity and character count.
 * The buttons hand the working copy, or the draft's id, to the store, and the store's
 * draftsChanged and automaticChanged signals redraw the editor. Fields can be changed only while
 * the draft is a draft, cancelled or failed.
 */
#include "Screens/MessageEditor.h"

#include "Outbox/OutboxStore.h"
#include "OutboxRules.h"
#include "Platform/UrlOpener.h"
#include "QtText.h"
#include "Screens/DisplayTime.h"
#include "Screens/FormParts.h"
#include "UnicodeText.h"

#include <QComboBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <utility>

namespace tessimor {

using FormParts::ButtonRole;
using FormParts::FormSection;

// original_ keeps the id used to find the draft in the store, and serves as the fallback when the
// store no longer lists it.
MessageEditor::MessageEditor(OutboxStore& store, UrlOpener& urlOpener, MessageDraft original, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , urlOpener_(urlOpener)
    , original_(std::move(original))
    , value_(original_)
{
    setWindowTitle(QStringLiteral("Message"));
    auto* content = new QWidget;
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(24, 16, 24, 24);
    form->setSpacing(22);
    form->addWidget(FormParts::largeTitle(windowTitle()));

    auto* message = new FormSection(QStringLiteral("Your message"));
    channel_ = new QComboBox;
    channel_->setObjectName(QStringLiteral("channelPicker"));
    channel_->setAccessibleName(QStringLiteral("Send with"));
    channel_->addItem(QStringLiteral("Messages"));
    channel_->addItem(QStringLiteral("WhatsApp"));
    // Index 1 stands for WhatsApp and any other index for Messages, matching the order of the
    // addItem calls and the mapping in the change handler below.
    channel_->setCurrentIndex(value_.channel == MessageChannel::whatsapp ? 1 : 0);
    auto* channelLabel = new QLabel(QStringLiteral("Send with"));
    channelLabel->setBuddy(channel_);
    auto* channelRow = new QHBoxLayout;
    channelRow->addWidget(channelLabel);
    channelRow->addStretch();
    channelRow->addWidget(channel_);
    message->addRow(channelRow);

    recipient_ = new QLineEdit(qtText(value_.recipient));
    recipient_->setObjectName(QStringLiteral("recipientField"));
    recipient_->setPlaceholderText(QStringLiteral("Phone with country code, or iMessage email"));
    recipient_->setAccessibleName(recipient_->placeholderText());
    message->addRow(recipient_);

    body_ = new QPlainTextEdit(qtText(value_.body));
    body_->setObjectName(QStringLiteral("bodyEditor"));
    body_->setAccessibleName(QStringLiteral("Message"));
    body_->setMinimumHeight(180);
    // Tab moves focus on to the next control instead of inserting a tab character into the
    // message.
    body_->setTabChangesFocus(true);
    message->addRow(body_);
    counter_ = FormParts::caption({}, FormParts::secondaryColor);
    counter_->setObjectName(QStringLiteral("characterCounter"));
    message->addRow(counter_);
    save_ = FormParts::button(QStringLiteral("Save draft"), QStringLiteral("saveDraftButton"));
    message->rows()->addWidget(save_, 0, Qt::AlignLeft);
    form->addWidget(message);

    auto* progress = new FormSection;
    progress_ = progress;
    scheduledFor_ = new QLabel;
    scheduledFor_->setObjectName(QStringLiteral("scheduledFor"));
    progress->addRow(scheduledFor_);
    cancel_ = FormParts::button(
        QStringLiteral("Cancel this message"), QStringLiteral("cancelMessageButton"), ButtonRole::destructive);
    review_ = FormParts::button(QStringLiteral("Review in WhatsApp"), QStringLiteral("reviewInWhatsAppButton"));
    reviewNote_ = FormParts::footnote(QStringLiteral("WhatsApp opens with this message. You choose Send. Automatic "
                                                     "sending requires a WhatsApp Business connection."));
    schedule_ = FormParts::button(
        QStringLiteral("Schedule iMessage \u00b7 5-minute heads-up"), QStringLiteral("scheduleButton"));
    scheduleNote_ = FormParts::footnote(QStringLiteral("Allow this recipient in Controls first. Tessimor must stay "
                                                       "open on this Mac. Linux asks no permission to control "
                                                       "Messages."));
    // Left-aligned widgets, not rows of their own, so that hidden ones leave no gap.
    for (QWidget* part :
        {static_cast<QWidget*>(cancel_), static_cast<QWidget*>(review_), static_cast<QWidget*>(reviewNote_),
            static_cast<QWidget*>(schedule_), static_cast<QWidget*>(scheduleNote_)})
        progress->rows()->addWidget(part, 0, part->inherits("QPushButton") ? Qt::AlignLeft : Qt::Alignment());
    note_ = FormParts::secondaryText();
    note_->setObjectName(QStringLiteral("draftNote"));
    progress->addRow(note_);
    form->addWidget(progress);
    form->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FormParts::scrollingPage(content));

    connect(channel_, &QComboBox::currentIndexChanged, this, [this](int index) {
        value_.channel = index == 1 ? MessageChannel::whatsapp : MessageChannel::messages;
        showState();
    });
    // Each field edit updates the working copy and redraws immediately, so validity, the counter
    // and the buttons follow every keystroke. Nothing reaches the store until a button is pressed.
    connect(recipient_, &QLineEdit::textChanged, this, [this](const QString& text) {
        value_.recipient = stdText(text);
        showState();
    });
    connect(body_, &QPlainTextEdit::textChanged, this, [this] {
        // The raw text keeps every character as typed (no-break spaces
        // included); only the separators between paragraphs become line breaks.
        value_.body = stdText(body_->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n'));
        showState();
    });
    // Save sends the whole working copy, including the channel and recipient, not just the body.
    connect(save_, &QPushButton::clicked, this, [this] { store_.updateDraft(value_); });
    // Cancel acts on the id that is in the store, whatever the fields currently hold.
    connect(cancel_, &QPushButton::clicked, this, [this] { store_.cancelDraft(current().id); });
    connect(review_, &QPushButton::clicked, this, &MessageEditor::reviewInWhatsApp);
    connect(schedule_, &QPushButton::clicked, this, &MessageEditor::scheduleIMessage);
    connect(&store_, &OutboxStore::draftsChanged, this, &MessageEditor::showState);
    connect(&store_, &OutboxStore::automaticChanged, this, &MessageEditor::showState);
    showState();
}

// Searches the store's drafts for the original's id. If none matches, for example because the
// store no longer lists it, the original as opened is returned.
const MessageDraft& MessageEditor::current() const
{
    for (const auto& draft : store_.drafts())
        if (draft.id == original_.id)
            return draft;
    return original_;
}

bool MessageEditor::editable() const
{
    const auto state = current().state;
    // Queued drafts, and any state not listed here, leave the editor read-only.
    return state == MessageState::draft || state == MessageState::cancelled || state == MessageState::failed;
}

// For example, a queued draft shows its scheduled time, if one is set, and the cancel button, with
// both send offers hidden. An editable WhatsApp draft offers review, enabled only while valid. An
// editable Messages draft offers scheduling, enabled only while valid and while the store's
// automatic setting is on.
void MessageEditor::showState()
{
    const MessageDraft& draft = current();
    const bool canEdit = editable();
    const bool queued = draft.state == MessageState::queued;
    const bool whatsapp = value_.channel == MessageChannel::whatsapp;
    const bool valid = OutboxRules::isValid(value_);

    channel_->setEnabled(canEdit);
    // A draft that can no longer change can still be read whole, scrolled,
    // selected and copied, with the mouse and the keyboard.
    recipient_->setReadOnly(!canEdit);
    body_->setReadOnly(!canEdit);
    // setReadOnly resets the editor's interaction flags, so keyboard selection has to be added
    // after that call.
    if (!canEdit)
        body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Counts characters with UnicodeText rather than UTF-16 units; a body of 1234 characters shows
    // "1234/4000 characters". Save stays visible but is disabled above OutboxRules::bodyLimit.
    const size_t characters = UnicodeText::characterCount(value_.body);
    counter_->setText(QString::number(characters) + QStringLiteral("/4000 characters"));
    save_->setVisible(canEdit);
    save_->setEnabled(characters <= OutboxRules::bodyLimit);

    scheduledFor_->setVisible(queued && draft.sendAfter);
    scheduledFor_->setText(queued && draft.sendAfter
            ? QStringLiteral("Scheduled for ") + DisplayTime::shortTime(*draft.sendAfter)
            : QString());
    cancel_->setVisible(queued);
    const bool offerReview = !queued && canEdit && whatsapp;
    review_->setVisible(offerReview);
    review_->setEnabled(valid);
    reviewNote_->setVisible(offerReview);
    const bool offerSchedule = !queued && canEdit && !whatsapp;
    schedule_->setVisible(offerSchedule);
    schedule_->setEnabled(valid && store_.automatic());
    scheduleNote_->setVisible(offerSchedule);
    note_->setVisible(!draft.note.empty());
    note_->setText(qtText(draft.note));
    // The whole section hides only when it would be empty: a draft that is neither queued nor
    // editable and carries no note.
    progress_->setVisible(queued || canEdit || !draft.note.empty());
}

void MessageEditor::reviewInWhatsApp()
{
    // The store reports the outcome through the draft and its error sentence,
    // even after the editor has closed.
    QCoro::connect(store_.reviewInWhatsApp(value_, urlOpener_), this, [] {});
}

void MessageEditor::scheduleIMessage()
{
    // scheduleDraft takes only an id, so the working copy is saved first; otherwise the store
    // would schedule the version it last saved rather than the text on screen.
    store_.updateDraft(value_);
    // The store reports its outcome through the draft and its error sentence;
    // the editor follows it by the store's signals, even after it has closed.
    QCoro::connect(store_.scheduleDraft(value_.id), this, [] {});
}

} // namespace tessimor
