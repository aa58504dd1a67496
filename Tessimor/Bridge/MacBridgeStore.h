#pragma once

#include <QObject>

#include "MacBridgeLedger.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessimor {

class Clock;
class FileSystem;
class HttpTransport;
class Keychain;
class MacBridgeStateFile;
class ScriptHost;

// The Mac bridge: the pairing of this computer with the cloud account, the
// allowed contacts, the receipt ledger and the polling task that claims,
// sends and acknowledges approved drafts. Lives on the main thread; every
// operation, and every continuation after a network wait, runs there.
//
// An approved draft is sent at most once: its receipt is on disk before the
// send, a draft already in the ledger is only acknowledged, and an unconfirmed
// send is never retried and pauses the connection. Once the storage fails,
// nothing is sent or written until the application starts again.
//
// Screens read the published fields, follow their change signals and change
// the store only through its operations, each of which saves what it changed.
class MacBridgeStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool paired READ paired NOTIFY pairedChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(bool cloudVerovovir READ cloudVerovovir NOTIFY cloudVerovovirChanged)
    Q_PROPERTY(QStringList allowedRecipients READ allowedRecipientList NOTIFY allowedRecipientsChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountNameChanged)
    // Invalid when there is no pairing.
    Q_PROPERTY(QDateTime expiresAt READ expiresAt NOTIFY expiresAtChanged)
    // Invalid until a status answer was accepted.
    Q_PROPERTY(QDateTime lastCheck READ lastCheck NOTIFY lastCheckChanged)
    Q_PROPERTY(QString recentResult READ recentResult NOTIFY recentResultChanged)
    // The null string when there is no problem to show.
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    static constexpr std::chrono::seconds pauseBetweenCycles{20};
    static constexpr int credentialRejectedStatus = 401;

    // Every sentence the store publishes.
    static constexpr std::string_view openingFailed
        = "Could not open the Mac connection safely. Close any other copy of Tessimor and try again. "
          "Existing receipts are preserved.";
    static constexpr std::string_view saveFailed
        = "Could not save the Mac settings or receipt. Sending has stopped. Check Messages before continuing.";
    static constexpr std::string_view pairingRefused
        = "Copy the ten-minute pairing code from Verovovir \u2192 iMessage.";
    static constexpr std::string_view pairingAnswerRefused
        = "Pairing did not finish. Get a new code from Verovovir and try again.";
    static constexpr std::string_view pairingNotSaved
        = "Could not save this Mac connection. Get a new code and try again.";
    static constexpr std::string_view pairFirst = "Pair this Mac first.";
    static constexpr std::string_view checkFailed = "Could not check the connection. This check never sends a message.";
    static constexpr std::string_view resumeRefused = "Pair this Mac again before connecting.";
    static constexpr std::string_view contactRefused
        = "Use an existing contact's international phone number or iMessage email.";
    static constexpr std::string_view credentialNotRemoved
        = "Could not remove the saved Mac credential. Use Disconnect in Verovovir to revoke it.";
    static constexpr std::string_view handedToMessages
        = "Approved message handed to Messages. Delivery is not verified.";
    static constexpr std::string_view sendNotConfirmed
        = "Messages did not confirm the send. Check Messages; this draft will not resend.";
    static constexpr std::string_view accessExpired = "Mac access expired or was disconnected. Pair this Mac again.";
    // The Mac connection screen's, when the autostart entry in `folder` could
    // not be changed.
    static std::string loginItemNotChanged(const std::filesystem::path& folder);
    static constexpr std::string_view requestNotConfirmed
        = "The connection could not confirm its latest request. Saved receipts prevent repeat sends; it will check "
          "again.";

    // Opens the storage, reads the credential and starts polling when the
    // pairing is usable and not paused. Every seam must outlive the store;
    // `dataHome` is the folder that holds the bridge's folder.
    MacBridgeStore(const std::filesystem::path& dataHome, FileSystem& fileSystem, Keychain& keychain,
        HttpTransport& transport, ScriptHost& scriptHost, Clock& clock, std::string computerName,
        QObject* parent = nullptr);
    ~MacBridgeStore() override;

    bool paired() const { return paired_; }
    bool online() const { return online_; }
    bool cloudVerovovir() const { return cloudVerovovir_; }
    const std::set<std::string>& allowedRecipients() const { return allowed_; }
    bool paused() const { return paused_; }
    bool busy() const { return busy_; }
    QString accountName() const { return accountName_; }
    QDateTime expiresAt() const { return expiresAt_; }
    QDateTime lastCheck() const { return lastCheck_; }
    QString recentResult() const { return recentResult_; }
    // Nothing when there is no problem to show.
    const std::optional<std::string>& error() const { return error_; }

    bool storageHealthy() const;
    const MacBridgeLedger& ledger() const { return ledger_; }

    // Exchanges a pairing code for a new pairing. The connection stays paused
    // unless the new pairing is saved.
    QCoro::Task<> pair(std::string_view code);
    // Asks the service for the connection's status; never claims or sends.
    QCoro::Task<> checkConnection();
    void pause();
    void resume();
    // Normalises `address` and allows it, then saves; answers whether it was
    // an address that could be allowed. Anything else sets `contactRefused`.
    bool allowContact(std::string_view address);
    // Takes one contact off the allowed list and saves.
    void removeContact(std::string_view address);
    // Removes the pairing from this computer. Receipts and contacts stay, so
    // that drafts already handled are never sent again after a new pairing.
    void forgetPairing();
    // A sentence of a screen's own for the user, or nothing.
    void setError(std::optional<std::string> value);
    // The user has seen the problem.
    void clearError();
    // Writes the contacts, the pause flag and the ledger; answers whether they
    // are on disk. A failure stops all sending for the life of the store.
    bool save();
    // Replaces the polling task by a new one that runs a cycle at once.
    void startPolling();

    // Published forms for the screens.
    QStringList allowedRecipientList() const;
    QString errorText() const;

Q_SIGNALS:
    void pairedChanged();
    void onlineChanged();
    void cloudVerovovirChanged();
    void allowedRecipientsChanged();
    void pausedChanged();
    void busyChanged();
    void accountNameChanged();
    void expiresAtChanged();
    void lastCheckChanged();
    void recentResultChanged();
    void errorChanged();

private:
    bool openStorage();
    int64_t now() const;
    void publishGrant(const MacBridgeGrant& grant, bool usable);
    // An accepted status answer: what it says, when it came, and no more problem.
    void applyStatus(const std::string& name, bool running, bool companionOnline);
    void pairingFailed(std::exception_ptr failure);

    // The polling task: a cycle, then the pause, until its token is stopped.
    // Whatever a cycle throws ends in `cycleBroke`, never in silence.
    QCoro::Task<> pollingTask(std::stop_token cancellation);
    // One cycle, unless one is already running or the pairing is not current.
    QCoro::Task<> pollOnce(std::stop_token cancellation);
    // The cycle's steps once it holds the `polling` flag.
    QCoro::Task<> runCycle(MacBridgeGrant grant, std::stop_token cancellation);
    // Whether a cycle of `grant` may go on: storage healthy, not paused, grant
    // neither replaced nor unusable, task not stopped.
    bool isCurrent(const MacBridgeGrant& grant, const std::stop_token& cancellation) const;
    // Reports a receipt's state and records the service's confirmation.
    QCoro::Task<> reportReceipt(MacBridgeReceipt receipt, MacBridgeGrant grant, std::stop_token cancellation);
    // A request, the decision or a report failed: what the user is told.
    void cycleFailed(std::exception_ptr failure);
    // A cycle ended with a failure nobody foresaw: nothing more is written or sent.
    void cycleBroke();
    void cancelPollingTask();

    Keychain& keychain_;
    HttpTransport& transport_;
    ScriptHost& scriptHost_;
    Clock& clock_;
    const std::string computerName_;

    bool paired_ = false;
    bool online_ = false;
    bool cloudVerovovir_ = false;
    std::set<std::string> allowed_;
    bool paused_ = false;
    bool busy_ = false;
    QString accountName_ = QStringLiteral("This Mac");
    QDateTime expiresAt_;
    QDateTime lastCheck_;
    QString recentResult_;
    std::optional<std::string> error_;

    std::optional<MacBridgeGrant> grant_;
    MacBridgeLedger ledger_;
    // Stops the polling task: on pause, on a new task and when the store goes away.
    std::stop_source loop_;
    bool polling_ = false;
    // A send Messages did not confirm paused the connection, and the user has
    // neither resumed nor started a pairing since: a pairing that was already
    // waiting for its answer must not resume sending when it succeeds.
    bool unconfirmedSendUnseen_ = false;
    // The folder's lock, the state file and whether the storage can be trusted.
    std::unique_ptr<MacBridgeStateFile> stateFile_;
};

} // namespace tessimor
