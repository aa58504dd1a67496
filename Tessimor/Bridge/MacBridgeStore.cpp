#include "Bridge/MacBridgeStore.h"

#include "Bridge/MacBridgeCredential.h"
#include "MacBridgeRules.h"
#include "RecipientAddress.h"
#include "ServiceOrigin.h"
#include "UnicodeText.h"

#include <utility>

namespace tessimor {
namespace {

const QString openingFailed
    = QStringLiteral("Could not open the Mac connection safely. Close any other copy of Tessimor and try again. "
                     "Existing receipts are preserved.");
const QString saveFailed = QStringLiteral(
    "Could not save the Mac settings or receipt. Sending has stopped. Check Messages before continuing.");
const QString pairingRefused = QString::fromUtf8("Copy the ten-minute pairing code from Verovovir → iMessage.");
const QString pairingAnswerRefused
    = QStringLiteral("Pairing did not finish. Get a new code from Verovovir and try again.");
const QString pairingNotSaved = QStringLiteral("Could not save this Mac connection. Get a new code and try again.");
const QString pairFirst = QStringLiteral("Pair this Mac first.");
const QString checkFailed = QStringLiteral("Could not check the connection. This check never sends a message.");
const QString resumeRefused = QStringLiteral("Pair this Mac again before connecting.");
const QString contactRefused
    = QStringLiteral("Use an existing contact's international phone number or iMessage email.");
const QString credentialNotRemoved
    = QStringLiteral("Could not remove the saved Mac credential. Use Disconnect in Verovovir to revoke it.");

QDateTime dateFromMilliseconds(int64_t milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

} // namespace

QCoro::Task<MacBridgeStore::Attempt<MacBridgeStore::Done>> MacBridgeStore::attempt(QCoro::Task<> task)
{
    Attempt<Done> outcome;
    try {
        co_await task;
        outcome.value = Done{};
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

MacBridgeStore::MacBridgeStore(const std::filesystem::path& dataHome, FileSystem& fileSystem, Keychain& keychain,
    HttpTransport& transport, ScriptHost& scriptHost, Clock& clock, std::string computerName, QObject* parent)
    : QObject(parent)
    , keychain_(keychain)
    , transport_(transport)
    , scriptHost_(scriptHost)
    , clock_(clock)
    , computerName_(std::move(computerName))
    , stateFile_(fileSystem, dataHome)
{
    if (!openStorage()) {
        stateFile_.markUnhealthy();
        setPaused(true);
        setError(openingFailed);
        return;
    }
    if (grant_)
        publishGrant(*grant_, grant_->isUsable(now()));
    if (paired_ && !paused_)
        startPolling();
}

MacBridgeStore::~MacBridgeStore()
{
    cancelPollingTask();
}

// The folder, its lock, the state file and the credential, in one guarded
// block: whatever was taken over before a failure stays in memory.
bool MacBridgeStore::openStorage()
{
    try {
        auto saved = stateFile_.open();
        if (!saved)
            return false;
        setAllowed(std::move(saved->allowed));
        setPaused(saved->paused);
        ledger_ = std::move(saved->ledger);
        grant_ = readCredential(keychain_);
        return true;
    } catch (...) {
        return false;
    }
}

void MacBridgeStore::publishGrant(const MacBridgeGrant& grant, bool usable)
{
    setPaired(usable);
    setExpiresAt(dateFromMilliseconds(grant.expiresAt));
}

QStringList MacBridgeStore::allowedRecipients() const
{
    QStringList recipients;
    for (const auto& recipient : allowed_)
        recipients.append(QString::fromStdString(recipient));
    return recipients;
}

QCoro::Task<> MacBridgeStore::pair(std::string_view code)
{
    const std::string trimmed(UnicodeText::trimmingWhiteSpaceAndNewlines(code));
    if (busy_ || !stateFile_.healthy() || !MacBridgeRules::isPairingCode(trimmed)) {
        setError(pairingRefused);
        co_return;
    }
    pause();
    setBusy(true);
    clearError();

    const QPointer<MacBridgeStore> self(this);
    const auto answer = co_await attempt(MacBridgeProtocol::bridgeRequest<Paired>(
        transport_, ServiceOrigin::baseURL, std::nullopt, MacBridgeProtocol::pairBody(trimmed, computerName_)));
    if (!self)
        co_return;
    if (answer.failure) {
        pairingFailed(answer.failure);
        co_return;
    }
    const MacBridgeGrant grant{std::string(ServiceOrigin::baseURL), answer.value->credential, answer.value->accountId,
        answer.value->expiresAt};
    try {
        // Storage that failed while waiting would hold a pairing it can never use.
        if (!grant.isUsable(now()) || !stateFile_.healthy())
            throw MacBridgeFailure(MacBridgeFailure::invalid);
        saveCredential(keychain_, grant);
    } catch (...) {
        pairingFailed(std::current_exception());
        co_return;
    }

    grant_ = grant;
    publishGrant(grant, true);
    setCloudVerovovir(false);
    setPaused(false);
    if (!save()) {
        setBusy(false);
        co_return;
    }
    startPolling();
    setBusy(false);
}

// The previous grant is kept and the connection stays paused.
void MacBridgeStore::pairingFailed(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BridgeError&) {
        setError(pairingAnswerRefused);
    } catch (...) {
        setError(pairingNotSaved);
    }
    setBusy(false);
}

QCoro::Task<> MacBridgeStore::checkConnection()
{
    if (!grant_ || !grant_->isUsable(now())) {
        setError(pairFirst);
        co_return;
    }
    const MacBridgeGrant grant = *grant_;

    const QPointer<MacBridgeStore> self(this);
    const auto status = co_await attempt(request<Status>(grant, MacBridgeProtocol::statusBody()));
    if (!self)
        co_return;
    if (status.failure) {
        setError(checkFailed);
        co_return;
    }
    // An answer about a pairing that has been replaced or removed meanwhile says nothing.
    if (grant_ != grant)
        co_return;
    setAccountName(QString::fromStdString(status.value->name));
    setCloudVerovovir(status.value->running);
    setOnline(status.value->companionOnline);
    setLastCheck(dateFromMilliseconds(now()));
    clearError();
}

void MacBridgeStore::pause()
{
    setPaused(true);
    epoch_ = Uuid::random();
    cancelPollingTask();
    setOnline(false);
    save();
}

void MacBridgeStore::resume()
{
    if (!stateFile_.healthy() || !grant_ || !grant_->isUsable(now())) {
        setError(resumeRefused);
        return;
    }
    setPaused(false);
    if (save())
        startPolling();
}

void MacBridgeStore::allowContact(std::string_view address)
{
    const auto normalised = RecipientAddress::normalized(address, false);
    if (!stateFile_.healthy() || allowed_.size() >= MacBridgeStateFile::allowedLimit || !normalised) {
        setError(contactRefused);
        return;
    }
    auto allowed = allowed_;
    allowed.insert(*normalised);
    setAllowed(std::move(allowed));
    save();
}

void MacBridgeStore::removeContact(std::string_view address)
{
    auto allowed = allowed_;
    allowed.erase(std::string(address));
    setAllowed(std::move(allowed));
    save();
}

void MacBridgeStore::forgetPairing()
{
    pause();
    if (!deleteCredential(keychain_)) {
        setError(credentialNotRemoved);
        return;
    }
    grant_.reset();
    setPaired(false);
    setCloudVerovovir(false);
    setExpiresAt(QDateTime());
}

bool MacBridgeStore::save()
{
    if (!stateFile_.healthy())
        return false;
    if (stateFile_.save(Saved{allowed_, paused_, ledger_}))
        return true;
    // The in-memory state stays as it is; only sending stops.
    setPaused(true);
    cancelPollingTask();
    setOnline(false);
    setError(saveFailed);
    return false;
}

void MacBridgeStore::cancelPollingTask()
{
    if (loop_)
        loop_->request_stop();
}

void MacBridgeStore::setPaired(bool value)
{
    if (std::exchange(paired_, value) != value)
        Q_EMIT pairedChanged();
}

void MacBridgeStore::setOnline(bool value)
{
    if (std::exchange(online_, value) != value)
        Q_EMIT onlineChanged();
}

void MacBridgeStore::setCloudVerovovir(bool value)
{
    if (std::exchange(cloudVerovovir_, value) != value)
        Q_EMIT cloudVerovovirChanged();
}

void MacBridgeStore::setAllowed(std::set<std::string> value)
{
    if (value == allowed_)
        return;
    allowed_ = std::move(value);
    Q_EMIT allowedRecipientsChanged();
}

void MacBridgeStore::setPaused(bool value)
{
    if (std::exchange(paused_, value) != value)
        Q_EMIT pausedChanged();
}

void MacBridgeStore::setBusy(bool value)
{
    if (std::exchange(busy_, value) != value)
        Q_EMIT busyChanged();
}

void MacBridgeStore::setAccountName(const QString& value)
{
    if (std::exchange(accountName_, value) != value)
        Q_EMIT accountNameChanged();
}

void MacBridgeStore::setExpiresAt(const QDateTime& value)
{
    if (std::exchange(expiresAt_, value) != value)
        Q_EMIT expiresAtChanged();
}

void MacBridgeStore::setLastCheck(const QDateTime& value)
{
    if (std::exchange(lastCheck_, value) != value)
        Q_EMIT lastCheckChanged();
}

void MacBridgeStore::setRecentResult(const QString& value)
{
    if (std::exchange(recentResult_, value) != value)
        Q_EMIT recentResultChanged();
}

// Compares nullness as well: an empty sentence and no sentence differ.
void MacBridgeStore::setError(const QString& value)
{
    const bool changed = error_.isNull() != value.isNull() || error_ != value;
    error_ = value;
    if (changed)
        Q_EMIT errorChanged();
}

} // namespace tessimor
