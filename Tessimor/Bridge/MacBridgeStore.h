#pragma once

#include <QObject>

#include "Bridge/MacBridgeProtocol.h"
#include "Bridge/MacBridgeStateFile.h"
#include "MacBridgeLedger.h"
#include "Platform/Clock.h"
#include "Platform/FileSystem.h"
#include "Platform/HttpTransport.h"
#include "Platform/Keychain.h"
#include "Platform/ScriptHost.h"
#include "Uuid.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessimor {

// The Mac bridge: the pairing of this computer with the cloud account, the
// allowed contacts, the receipt ledger and the polling task that claims,
// sends and acknowledges approved drafts. Lives on the main thread; every
// operation, and every continuation after a network wait, runs there.
//
// An approved draft is sent at most once: its receipt is on disk before the
// send, a draft already in the ledger is only acknowledged, and an unconfirmed
// send is never retried and pauses the connection. Once the storage fails,
// nothing is sent or written until the application starts again.
class MacBridgeStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool paired READ paired NOTIFY pairedChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(bool cloudVerovovir READ cloudVerovovir NOTIFY cloudVerovovirChanged)
    Q_PROPERTY(QStringList allowedRecipients READ allowedRecipients NOTIFY allowedRecipientsChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountNameChanged)
    // Invalid when there is no pairing.
    Q_PROPERTY(QDateTime expiresAt READ expiresAt NOTIFY expiresAtChanged)
    // Invalid until a status answer was accepted.
    Q_PROPERTY(QDateTime lastCheck READ lastCheck NOTIFY lastCheckChanged)
    Q_PROPERTY(QString recentResult READ recentResult NOTIFY recentResultChanged)
    // A null string when there is no problem to show.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using Paired = MacBridgeProtocol::Paired;
    using Status = MacBridgeProtocol::Status;
    using Claimed = MacBridgeProtocol::Claimed;
    using Ack = MacBridgeProtocol::Ack;
    using BridgeError = MacBridgeProtocol::BridgeError;
    using Saved = MacBridgeStateFile::Saved;

    static constexpr std::chrono::seconds pauseBetweenCycles{20};
    static constexpr int credentialRejectedStatus = 401;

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
    QStringList allowedRecipients() const;
    bool paused() const { return paused_; }
    bool busy() const { return busy_; }
    QString accountName() const { return accountName_; }
    QDateTime expiresAt() const { return expiresAt_; }
    QDateTime lastCheck() const { return lastCheck_; }
    QString recentResult() const { return recentResult_; }
    QString error() const { return error_; }

    bool storageHealthy() const { return stateFile_.healthy(); }
    const MacBridgeLedger& ledger() const { return ledger_; }

    // Exchanges a pairing code for a new pairing. The connection stays paused
    // unless the new pairing is saved.
    QCoro::Task<> pair(std::string_view code);
    // Asks the service for the connection's status; never claims or sends.
    QCoro::Task<> checkConnection();
    void pause();
    void resume();
    void allowContact(std::string_view address);
    void removeContact(std::string_view address);
    // Removes the pairing from this computer. Receipts and contacts stay, so
    // that drafts already handled are never sent again after a new pairing.
    void forgetPairing();
    // Writes the contacts, the pause flag and the ledger; answers whether they
    // are on disk. A failure stops all sending for the life of the store.
    bool save();
    // Replaces the polling task by a new one that runs a cycle at once.
    void startPolling();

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
    // The value of a finished request, or the exception it ended with.
    template <typename T>
    struct Attempt {
        std::optional<T> value;
        std::exception_ptr failure;
    };
    struct Done { };

    template <typename T>
    static QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task);
    static QCoro::Task<Attempt<Done>> attempt(QCoro::Task<> task);

    bool openStorage();
    int64_t now() const { return clock_.nowMilliseconds(); }
    void publishGrant(const MacBridgeGrant& grant, bool usable);
    void pairingFailed(std::exception_ptr failure);

    template <typename Record>
    QCoro::Task<Record> request(const MacBridgeGrant& grant, nlohmann::json body, std::stop_token cancellation = {});

    // The polling task: holds the store only weakly and ends once cancelled.
    static QCoro::Task<> pollingTask(
        QPointer<MacBridgeStore> store, Clock& clock, Uuid epoch, std::stop_token cancellation);
    // One cycle, unless one is already running or the pairing is not current.
    QCoro::Task<> pollOnce(Uuid epoch, std::stop_token cancellation);
    // The cycle's steps once it holds the `polling` flag; returns where it stops.
    QCoro::Task<> runCycle(MacBridgeGrant grant, Uuid epoch, std::stop_token cancellation);
    // Whether a cycle of `grant` and `epoch` may go on: storage healthy, not
    // paused, neither epoch nor grant replaced, grant usable, task not cancelled.
    bool isCurrent(const MacBridgeGrant& grant, const Uuid& epoch, const std::stop_token& cancellation) const;
    // Reports a receipt's state and records the service's confirmation.
    QCoro::Task<> reportReceipt(MacBridgeReceipt receipt, MacBridgeGrant grant, std::stop_token cancellation);
    // A request, the decision or a report failed: what the user is told.
    void cycleFailed(std::exception_ptr failure, const std::stop_token& cancellation);
    void cancelPollingTask();

    void setPaired(bool value);
    void setOnline(bool value);
    void setCloudVerovovir(bool value);
    void setAllowed(std::set<std::string> value);
    void setPaused(bool value);
    void setBusy(bool value);
    void setAccountName(const QString& value);
    void setExpiresAt(const QDateTime& value);
    void setLastCheck(const QDateTime& value);
    void setRecentResult(const QString& value);
    void setError(const QString& value);
    void clearError() { setError(QString()); }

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
    QString error_;

    std::optional<MacBridgeGrant> grant_;
    MacBridgeLedger ledger_;
    // Stops the polling task; kept after cancellation until the next start.
    std::optional<std::stop_source> loop_;
    Uuid epoch_ = Uuid::random();
    bool polling_ = false;
    // The folder's lock, the state file and whether the storage can be trusted.
    MacBridgeStateFile stateFile_;
};

template <typename T>
QCoro::Task<MacBridgeStore::Attempt<T>> MacBridgeStore::attempt(QCoro::Task<T> task)
{
    Attempt<T> outcome;
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

template <typename Record>
QCoro::Task<Record> MacBridgeStore::request(
    const MacBridgeGrant& grant, nlohmann::json body, std::stop_token cancellation)
{
    return MacBridgeProtocol::bridgeRequest<Record>(
        transport_, grant.origin, grant.credential, std::move(body), std::move(cancellation));
}

} // namespace tessimor
