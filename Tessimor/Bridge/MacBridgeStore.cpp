/*
 * Implements the Mac bridge store's operations: opening the saved state and the keychain
 * credential at construction, pairing and status checks as coroutines over the bridge protocol,
 * pause and resume, contact edits and forgetting the pairing. Each field change goes out through
 * publish with its change signal, and every change to the contacts, the pause flag or the ledger
 * ends in save(). When save() fails, it pauses, stops polling and sets saveFailed. After each
 * network wait a coroutine checks a QPointer to the store and returns at once if the store is
 * gone.
 */
#include "Bridge/MacBridgeStore.h"

#include "Bridge/MacBridgeCredential.h"
#include "Bridge/MacBridgeProtocol.h"
#include "Bridge/MacBridgeStateFile.h"
#include "Coroutines.h"
#include "MacBridgeRules.h"
#include "Platform/Clock.h"
#include "Published.h"
#include "QtText.h"
#include "RecipientAddress.h"
#include "ServiceOrigin.h"
#include "UnicodeText.h"

#include <QPointer>

#include <utility>

namespace tessimor {
namespace {

// Grant expiries and the time of the last check are both milliseconds since the Unix epoch, shown
// in UTC.
QDateTime dateFromMilliseconds(int64_t milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

} // namespace

MacBridgeStore::MacBridgeStore(const std::filesystem::path& dataHome, FileSystem& fileSystem, Keychain& keychain,
    HttpTransport& transport, ScriptHost& scriptHost, Clock& clock, std::string computerName, QObject* parent)
    : QObject(parent)
    , keychain_(keychain)
    , transport_(transport)
    , scriptHost_(scriptHost)
    , clock_(clock)
    , computerName_(std::move(computerName))
    , stateFile_(std::make_unique<MacBridgeStateFile>(fileSystem, dataHome))
{
    // A failed open marks the state file unhealthy, so storageHealthy() stays false for the
    // store's life; no grant is published and polling never starts.
    if (!openStorage()) {
        stateFile_->markUnhealthy();
        publish(this, paused_, true, &MacBridgeStore::pausedChanged);
        setError(std::string(openingFailed));
        return;
    }
    // paired follows whether the grant is usable now, but an expired grant still publishes its
    // expiry date.
    if (grant_)
        publishGrant(*grant_, grant_->isUsable(now()));
    if (paired_ && !paused_)
        startPolling();
}

// Stopping the polling task first ends its sleep at once, and a cycle still
// waiting for the network returns at its next check without touching the store.
MacBridgeStore::~MacBridgeStore()
{
    cancelPollingTask();
}

// The folder, its lock, the state file and the credential, in one guarded
// block: whatever was taken over before a failure stays in memory.
std::string MacBridgeStore::loginItemNotChanged(const std::filesystem::path& folder)
{
    return "Linux could not change the login item. Review Tessimor in " + folder.string() + ".";
}

bool MacBridgeStore::openStorage()
{
    // Any exception from the state file or the keychain counts as a failed open, even if the
    // contacts and pause flag were already published.
    try {
        auto saved = stateFile_->open();
        if (!saved)
            return false;
        publish(this, allowed_, std::move(saved->allowed), &MacBridgeStore::allowedRecipientsChanged);
        publish(this, paused_, saved->paused, &MacBridgeStore::pausedChanged);
        ledger_ = std::move(saved->ledger);
        grant_ = readCredential(keychain_);
        return true;
    } catch (...) {
        return false;
    }
}

bool MacBridgeStore::storageHealthy() const
{
    return stateFile_->healthy();
}

int64_t MacBridgeStore::now() const
{
    return clock_.nowMilliseconds();
}

void MacBridgeStore::publishGrant(const MacBridgeGrant& grant, bool usable)
{
    publish(this, paired_, usable, &MacBridgeStore::pairedChanged);
    publish(this, expiresAt_, dateFromMilliseconds(grant.expiresAt), &MacBridgeStore::expiresAtChanged);
}

void MacBridgeStore::applyStatus(const std::string& name, bool running, bool companionOnline)
{
    publish(this, accountName_, qtText(name), &MacBridgeStore::accountNameChanged);
    publish(this, cloudVerovovir_, running, &MacBridgeStore::cloudVerovovirChanged);
    publish(this, online_, companionOnline, &MacBridgeStore::onlineChanged);
    publish(this, lastCheck_, dateFromMilliseconds(now()), &MacBridgeStore::lastCheckChanged);
    clearError();
}

QCoro::Task<> MacBridgeStore::pair(std::string_view code)
{
    const std::string trimmed(UnicodeText::trimmingWhiteSpaceAndNewlines(code));
    // Refused while another pairing is in flight, once storage has failed, or when the trimmed
    // code fails the rules; nothing is paused in that case.
    if (busy_ || !storageHealthy() || !MacBridgeRules::isPairingCode(trimmed)) {
        setError(std::string(pairingRefused));
        co_return;
    }
    // The old pairing is paused and saved as paused before the request, so it cannot send while
    // the new answer is awaited.
    pause();
    publish(this, busy_, true, &MacBridgeStore::busyChanged);
    clearError();
    // Cleared here, so that only an unconfirmed send reported during the wait can keep the new
    // pairing paused.
    unconfirmedSendUnseen_ = false;

    const QPointer<MacBridgeStore> self(this);
    const auto answer = co_await outcomeOf(MacBridgeProtocol::bridgeRequest<MacBridgeProtocol::Paired>(
        transport_, ServiceOrigin::baseURL, std::nullopt, MacBridgeProtocol::pairBody(trimmed, computerName_)));
    // A null pointer means the store was destroyed during the wait; no member may be touched after
    // that.
    if (!self)
        co_return;
    // Storage that failed while the request was out has said what went wrong,
    // and a pairing it can never use must not reach the keychain.
    if (!storageHealthy()) {
        publish(this, busy_, false, &MacBridgeStore::busyChanged);
        co_return;
    }
    if (answer.failure) {
        pairingFailed(answer.failure);
        co_return;
    }
    const MacBridgeGrant grant{std::string(ServiceOrigin::baseURL), answer.value->credential, answer.value->accountId,
        answer.value->expiresAt};
    try {
        // A grant that is already unusable when it arrives takes the same path as a keychain
        // failure.
        if (!grant.isUsable(now()))
            throw MacBridgeFailure(MacBridgeFailure::invalid);
        saveCredential(keychain_, grant);
    } catch (...) {
        pairingFailed(std::current_exception());
        co_return;
    }

    // grant_ is replaced only once the keychain holds the new grant.
    grant_ = grant;
    publishGrant(grant, true);
    publish(this, cloudVerovovir_, false, &MacBridgeStore::cloudVerovovirChanged);
    // The user may have resumed the old pairing while the answer was awaited;
    // a send it left unconfirmed keeps the connection paused until the user
    // has looked at Messages and resumes.
    publish(this, paused_, unconfirmedSendUnseen_, &MacBridgeStore::pausedChanged);
    // If save fails, it has already paused and set saveFailed, so polling stays off.
    if (save() && !paused_)
        startPolling();
    publish(this, busy_, false, &MacBridgeStore::busyChanged);
}

// The previous grant is kept and the connection stays paused.
void MacBridgeStore::pairingFailed(std::exception_ptr failure)
{
    // A BridgeError means the service refused the exchange; any other failure is reported as the
    // pairing not being saved. Either way busy is cleared.
    try {
        std::rethrow_exception(failure);
    } catch (const MacBridgeProtocol::BridgeError&) {
        setError(std::string(pairingAnswerRefused));
    } catch (...) {
        setError(std::string(pairingNotSaved));
    }
    publish(this, busy_, false, &MacBridgeStore::busyChanged);
}

QCoro::Task<> MacBridgeStore::checkConnection()
{
    if (!grant_ || !grant_->isUsable(now())) {
        setError(std::string(pairFirst));
        co_return;
    }
    // A copy, so that a grant replaced during the wait can be told apart afterwards.
    const MacBridgeGrant grant = *grant_;

    const QPointer<MacBridgeStore> self(this);
    const auto status = co_await outcomeOf(MacBridgeProtocol::bridgeRequest<MacBridgeProtocol::Status>(
        transport_, grant.origin, grant.credential, MacBridgeProtocol::statusBody()));
    if (!self)
        co_return;
    if (status.failure) {
        // A failed check leaves online and lastCheck as they were.
        setError(std::string(checkFailed));
        co_return;
    }
    // An answer about a pairing that has been replaced or removed meanwhile says nothing.
    if (grant_ != grant)
        co_return;
    applyStatus(status.value->name, status.value->running, status.value->companionOnline);
}

void MacBridgeStore::pause()
{
    // Paused is published before polling is stopped. The flag is saved, and a failed save shows
    // saveFailed.
    publish(this, paused_, true, &MacBridgeStore::pausedChanged);
    cancelPollingTask();
    publish(this, online_, false, &MacBridgeStore::onlineChanged);
    save();
}

void MacBridgeStore::resume()
{
    // Resuming needs healthy storage and a usable grant; an expired grant must be replaced by
    // pairing again.
    if (!storageHealthy() || !grant_ || !grant_->isUsable(now())) {
        setError(std::string(resumeRefused));
        return;
    }
    publish(this, paused_, false, &MacBridgeStore::pausedChanged);
    unconfirmedSendUnseen_ = false;
    // Polling starts only once the unpaused flag is on disk.
    if (save())
        startPolling();
}

bool MacBridgeStore::allowContact(std::string_view address)
{
    const auto normalised = RecipientAddress::normalized(address, false);
    // The limit is checked before insertion, so a full list refuses even an address it already
    // holds. The method answers true even when save fails, which then shows saveFailed.
    if (!storageHealthy() || allowed_.size() >= MacBridgeStateFile::allowedLimit || !normalised) {
        setError(std::string(contactRefused));
        return false;
    }
    auto allowed = allowed_;
    allowed.insert(*normalised);
    publish(this, allowed_, std::move(allowed), &MacBridgeStore::allowedRecipientsChanged);
    save();
    return true;
}

void MacBridgeStore::removeContact(std::string_view address)
{
    auto allowed = allowed_;
    // The exact string is erased without normalising, so it must match the stored form; an unknown
    // address leaves the set unchanged.
    allowed.erase(std::string(address));
    publish(this, allowed_, std::move(allowed), &MacBridgeStore::allowedRecipientsChanged);
    save();
}

void MacBridgeStore::forgetPairing()
{
    pause();
    // If the keychain keeps the credential, grant_ stays in memory and the connection stays
    // paused.
    if (!deleteCredential(keychain_)) {
        setError(std::string(credentialNotRemoved));
        return;
    }
    grant_.reset();
    publish(this, paired_, false, &MacBridgeStore::pairedChanged);
    publish(this, cloudVerovovir_, false, &MacBridgeStore::cloudVerovovirChanged);
    publish(this, expiresAt_, QDateTime(), &MacBridgeStore::expiresAtChanged);
}

bool MacBridgeStore::save()
{
    // On failed storage, nothing is written and no new error is set, since the failure was already
    // reported.
    if (!storageHealthy())
        return false;
    if (stateFile_->save({allowed_, paused_, ledger_}))
        return true;
    // The in-memory state stays as it is; only sending stops.
    publish(this, paused_, true, &MacBridgeStore::pausedChanged);
    cancelPollingTask();
    publish(this, online_, false, &MacBridgeStore::onlineChanged);
    setError(std::string(saveFailed));
    return false;
}

void MacBridgeStore::cancelPollingTask()
{
    // Stopping the token ends the running task's sleep and makes its cycle's checks fail.
    loop_.request_stop();
}

void MacBridgeStore::clearError()
{
    setError(std::nullopt);
}

void MacBridgeStore::setError(std::optional<std::string> value)
{
    // nullopt clears the problem; errorText() then returns the null string.
    publish(this, error_, std::move(value), &MacBridgeStore::errorChanged);
}

QStringList MacBridgeStore::allowedRecipientList() const
{
    return qtTextList(allowed_);
}

QString MacBridgeStore::errorText() const
{
    return qtTextOrNull(error_);
}

} // namespace tessimor
