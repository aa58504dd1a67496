#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "MessageDraft.h"
#include "Outbox/OutboxFile.h"
#include "Platform/Clock.h"
#include "Platform/FileSystem.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ScriptHost.h"
#include "Platform/UrlOpener.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessimor {

// The local outbox: every draft of this computer, the user's outbox controls
// and the one error sentence shown to the user, written to `outbox.json` after
// every change. Lives on the main thread; each published field notifies its
// change. Automatic sending is never stored: it is off after every start.
//
// Screens read the published fields, follow their change signals and change
// the store only through its operations, each of which saves what it changed.
class OutboxStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList drafts READ draftList NOTIFY draftsChanged)
    // The null string when there is no problem to show.
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool automatic READ automatic WRITE setAutomatic NOTIFY automaticChanged)
    Q_PROPERTY(QStringList allowedRecipients READ allowedRecipientList NOTIFY allowedRecipientsChanged)
    Q_PROPERTY(int dailyLimit READ dailyLimit WRITE setDailyLimit NOTIFY dailyLimitChanged)

public:
    // The record kept in the outbox file.
    using Saved = OutboxFile::Saved;

    static constexpr std::string_view folderName = "Tessimor";
    static constexpr std::string_view fileName = "outbox.json";
    static constexpr int initialDailyLimit = 3;
    static constexpr std::chrono::seconds sendLoopInterval{10};
    static constexpr size_t headsUpBodyLimit = 160; // user-perceived characters

    static constexpr std::string_view loadFailed = "Could not load the outbox. Automatic sending is off.";
    static constexpr std::string_view saveFailed = "Could not save the outbox. Sending has stopped.";
    static constexpr std::string_view closedWhileSending
        = "The app closed during sending. Check Messages before creating another draft. This message will not retry.";
    static constexpr std::string_view schedulingRefused
        = "Enable Mac sending and allow this recipient in Controls first.";
    static constexpr std::string_view headsUpFailed = "The heads-up could not be sent. Your message remains a draft.";
    static constexpr std::string_view notificationsRefused
        = "Allow notifications in your desktop's settings for the five-minute heads-up.";
    static constexpr std::string_view draftChanged = "The recipient or draft changed. Review it and schedule again.";
    static constexpr std::string_view queuedNote = "Five-minute heads-up. Keep Tessimor open on this Mac.";
    static constexpr std::string_view pausedNote = "Paused. Review and schedule again to send.";
    static constexpr std::string_view missedNote = "Missed its send window. Review and schedule again.";
    static constexpr std::string_view submittedNote = "Submitted to Messages. Delivery is not verified.";
    static constexpr std::string_view unconfirmedNote
        = "Messages did not confirm the request. Check Messages; this draft will not retry.";
    static constexpr std::string_view sendingPaused
        = "Automatic sending paused. Check the outbox and Messages before continuing.";
    static constexpr std::string_view headsUpTitle = "Message scheduled in five minutes";
    // The editor's, after it opened a draft in WhatsApp, or could not.
    static constexpr std::string_view handedOffNote = "Opened for review. Sending and delivery are not verified.";
    static constexpr std::string_view whatsAppNotOpened = "Could not open WhatsApp.";
    static constexpr std::string_view recipientRefused
        = "Use an international phone number such as +14155550100, or an email address.";

    // Start-up: creates the folder `Tessimor` in `dataHome` (an absolute path),
    // loads the outbox file, turns every draft left in `sending` into
    // `uncertain`, saves, and starts the send loop, which runs even when
    // loading failed. A file that cannot be loaded is moved aside, under a name
    // that says so, before the first save takes its place. The seams must
    // outlive the store.
    OutboxStore(const std::filesystem::path& dataHome, FileSystem& fileSystem, ScriptHost& scriptHost,
        NotificationCenter& notifications, Clock& clock, QObject* parent = nullptr);
    // Stops the send loop, which ends at once.
    ~OutboxStore() override;

    const std::vector<MessageDraft>& drafts() const { return drafts_; }
    // Nothing when there is no problem to show.
    const std::optional<std::string>& error() const { return error_; }
    bool automatic() const { return automatic_; }
    const std::set<std::string>& allowedRecipients() const { return allowedRecipients_; }
    int dailyLimit() const { return dailyLimit_; }

    // A sentence of a screen's own for the user, or nothing.
    void setError(std::optional<std::string> error);
    // The user has seen the problem.
    void clearError() { setError(std::nullopt); }
    // Switches automatic sending; never saved, as it is off after every start.
    void setAutomatic(bool automatic);
    // Sets the daily limit, kept within 1 to 10, and saves a change.
    void setDailyLimit(int limit);
    // Normalises `raw` and allows it as a recipient, then saves; answers
    // whether it was an address. Anything else sets `recipientRefused`.
    bool allowRecipient(std::string_view raw);
    // Takes one recipient off the allowed list and saves.
    void removeRecipient(std::string_view recipient);

    // Writes the outbox file. On failure automatic sending is switched off and
    // the save sentence set.
    bool save();

    // A fresh iMessage draft with an empty recipient, at the top of the list.
    void addDraft(std::string body);
    // Puts `draft` at the top of the list unless one with its identifier is
    // there already; a draft that could not be saved is taken out again. A
    // draft holding a time that is not a finite number is refused (false) and
    // changes nothing, since the outbox file cannot hold it.
    bool insertDraft(MessageDraft draft);
    // Replaces an editable stored draft (draft, cancelled or failed) by the
    // edited copy, back in state `draft` without a planned time or note. An
    // edit holding a time that is not a finite number is refused and changes
    // nothing, since the outbox file cannot hold it.
    void updateDraft(const MessageDraft& edited);
    // Records that the draft was opened in another application for the user to send.
    void recordHandOff(const Uuid& id, std::string note);
    // The editor's "Review in WhatsApp": stores the edited copy, opens its
    // review link with `opener` and, once an application took it, records the
    // hand-off, unless the draft changed meanwhile. When none took it, the
    // draft stays as stored and the error sentence says so.
    QCoro::Task<> reviewInWhatsApp(MessageDraft edited, UrlOpener& opener);

    // Queues the draft five minutes ahead after showing the heads-up. Suspends
    // while the notification service answers and re-checks the draft after
    // each answer, so that what is queued is exactly what the heads-up showed.
    QCoro::Task<> scheduleDraft(Uuid id);
    void cancelDraft(const Uuid& id);
    // Switches automatic sending off and cancels every queued draft.
    void pauseSending();
    // One pass of the send loop: cancels queued drafts past their send window
    // and hands at most one due draft to Messages, after saving that it is
    // being sent.
    void sendDueDraft();

    // The heads-up's text for a draft to `recipient`.
    static std::string headsUpBody(std::string_view recipient, std::string_view body);

    // Published forms for the screens.
    QVariantList draftList() const;
    QString errorText() const;
    QStringList allowedRecipientList() const;

Q_SIGNALS:
    void draftsChanged();
    void errorChanged();
    void automaticChanged();
    void allowedRecipientsChanged();
    void dailyLimitChanged();

private:
    void load();
    // Moves an outbox file that could not be loaded aside under a name of its
    // own, so that the next save does not destroy the drafts it may hold.
    bool preserveUnreadableFile();
    // Creates the folder and records it durably, once for the life of the
    // store: a save never succeeds for a file that a crash could take away
    // with its folder.
    bool prepareFolder();
    MessageDraft* findDraft(const Uuid& id);
    // The normalised recipient when the draft may be scheduled now.
    std::optional<std::string> schedulableRecipient(const Uuid& id);
    void cancelMissedDrafts(Instant now);
    // Wakes every 10 s until its token is stopped. Whatever a pass throws
    // ends in `sendLoopBroke`, never in silence.
    QCoro::Task<> runSendLoop(std::stop_token cancellation);
    // A pass failed in a way nobody foresaw: whatever was being sent counts
    // as possibly sent, and nothing more is sent until the user acts.
    void sendLoopBroke();

    FileSystem& fileSystem_;
    ScriptHost& scriptHost_;
    NotificationCenter& notifications_;
    Clock& clock_;
    std::filesystem::path folder_;
    std::filesystem::path file_;
    bool unreadableFileInPlace_ = false;
    bool folderReady_ = false;
    size_t lastFileSize_ = 0; // of the outbox file as last read or written, to size the next save

    std::vector<MessageDraft> drafts_;
    std::optional<std::string> error_;
    bool automatic_ = false;
    std::set<std::string> allowedRecipients_;
    int dailyLimit_ = initialDailyLimit;
    std::stop_source loop_; // stops the send loop
};

} // namespace tessimor
