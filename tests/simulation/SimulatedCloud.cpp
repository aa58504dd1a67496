/*
 * Simulates the bridge's cloud service and the unreliable network in front of it. CloudService
 * keeps pairing codes, credentials and approved drafts. Its handle method checks each request's
 * address, content type and action before passing it to pairing, status, claim or acknowledgement,
 * and it reports requests the bridge should never send as violations. CloudTransport stands
 * between one process and the service: post either runs exchange at once, where faults strike
 * before or after the service acts, or parks the request as a Held entry. That entry waits until
 * answerHeld, deliverAbort, failAllHeld or its time limit resolves it. Both classes draw every
 * choice from the shared Random and Faults.
 */
#include "SimulatedCloud.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>

namespace tessimor {
namespace {

// Sixty-four characters, so each random_.below pick yields one of 64 symbols, chosen evenly.
constexpr std::string_view tokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The false is the oversize flag: a service answer never exceeds the limit, and only the
// transport's oversizedAnswer fault sets it.
HttpResponse answer(const nlohmann::json& body, int status = 200)
{
    return {status, body.dump(), false};
}

// Only these three states are accepted in an acknowledgement; any other text gives nullopt, and
// acknowledge refuses the request.
std::optional<MacReceiptState> stateNamed(const std::string& text)
{
    for (const auto state : {MacReceiptState::sent, MacReceiptState::uncertain, MacReceiptState::rejected})
        if (textValue(state) == text)
            return state;
    return std::nullopt;
}

// Header names compare without regard to case, as HTTP requires. An absent header and an empty one
// both give "", so callers cannot tell them apart.
std::string headerValue(const HttpRequest& request, std::string_view name)
{
    for (const auto& header : request.headers) {
        if (std::ranges::equal(header.name, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return header.value;
    }
    return {};
}

} // namespace

CloudService::CloudService(Random& random, Faults& faults, Trace& trace, Violations& violations)
    : random_(random)
    , faults_(faults)
    , trace_(trace)
    , violations_(violations)
{
}

// Builds a token of `length` symbols, each drawn separately from tokenAlphabet.
std::string CloudService::token(size_t length)
{
    std::string text;
    for (size_t index = 0; index < length; ++index)
        text += tokenAlphabet[random_.below(tokenAlphabet.size())];
    return text;
}

// The code starts unused and expires pairingCodeLifetime after `now`; pair rejects it once used or
// once `now` reaches that instant.
std::string CloudService::issuePairingCode(size_t account, int64_t now)
{
    codes_.push_back({token(32), account, now + pairingCodeLifetime, false});
    return codes_.back().code;
}

// The identifier is 36 characters shaped like a version-4 UUID: 8-4-4-4-12 hex digits, with the
// third group starting with 4 and the fourth with 8. The 37-byte buffer leaves room for the
// terminator.
const CloudService::Draft& CloudService::approveDraft(size_t account, std::string recipient)
{
    char id[37];
    std::snprintf(id, sizeof id, "%08llX-%04llX-4%03llX-8%03llX-%012llX",
        static_cast<unsigned long long>(random_.below(0x100000000ull)),
        static_cast<unsigned long long>(random_.below(0x10000)), static_cast<unsigned long long>(random_.below(0x1000)),
        static_cast<unsigned long long>(random_.below(0x1000)),
        static_cast<unsigned long long>(random_.below(0x1000000000000ull)));
    std::string text = id;
    // The service may write identifiers in either case.
    if (random_.chance(0.3))
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Numbers follow the count of drafts, so the third approved draft reads "Approved #3: ..." and
    // no two bodies repeat; draftDelivered relies on that to match by body.
    const auto number = std::to_string(drafts_.size() + 1);
    Draft draft;
    draft.draft = {text, "Approved #" + number + ": the table is booked for six.", std::move(recipient)};
    draft.account = account;
    drafts_.push_back(std::move(draft));
    return drafts_.back();
}

// Marks every credential of the account as revoked, expired ones included; bearer then answers 401
// to them. Credentials from later pairings are unaffected.
void CloudService::revokeCredentials(size_t account)
{
    for (auto& credential : credentials_)
        if (credential.account == account)
            credential.revoked = true;
}

// Finds the first approved draft with exactly this recipient and body, or null when what Messages
// got was never approved.
const CloudService::Draft* CloudService::draftDelivered(const std::string& recipient, const std::string& body) const
{
    const auto found = std::ranges::find_if(
        drafts_, [&](const Draft& draft) { return draft.draft.recipient == recipient && draft.draft.body == body; });
    return found == drafts_.end() ? nullptr : &*found;
}

// An account with no drafts counts as settled. A draft blocks settling until it was handed out at
// least once and some state was recorded for it.
bool CloudService::settled(size_t account) const
{
    return std::ranges::all_of(drafts_,
        [&](const Draft& draft) { return draft.account != account || (draft.handOuts > 0 && draft.acknowledged); });
}

// Gives nullopt for a body that is not JSON or lacks a string "action", so callers can fall back
// to "?" in the trace.
std::optional<std::string> CloudService::actionOf(const HttpRequest& request)
{
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("action") && body["action"].is_string())
        return body["action"].get<std::string>();
    return std::nullopt;
}

// A request the bridge should never have sent: the service refuses it, and
// the world notes the fault of the bridge.
HttpResponse CloudService::refused(const std::string& why)
{
    violations_.report("the bridge sent a request the service cannot accept: " + why);
    return answer({{"error", why}}, 400);
}

// Only the exact prefix "Bearer " (seven characters) is recognized, and the remainder must equal a
// stored token exactly. Validity is not checked here.
const CloudService::Credential* CloudService::credentialOf(const HttpRequest& request) const
{
    const auto authorization = headerValue(request, "Authorization");
    if (!authorization.starts_with("Bearer "))
        return nullptr;
    const auto found = std::ranges::find(credentials_, authorization.substr(7), &Credential::token);
    return found == credentials_.end() ? nullptr : &*found;
}

// Null for an unknown token, a revoked one, or one whose expiresAt is not after `now`: a
// credential expiring at 1000 fails for a request at 1000.
const CloudService::Credential* CloudService::bearer(const HttpRequest& request, int64_t now) const
{
    const auto* found = credentialOf(request);
    if (!found || found->revoked || now >= found->expiresAt)
        return nullptr;
    return found;
}

// Address, content type and action are checked first because a fault in any of them belongs to the
// bridge, not to chance. Pairing is the only action allowed without a credential.
HttpResponse CloudService::handle(const HttpRequest& request, int64_t now)
{
    if (request.url != endpoint)
        return refused("unknown address " + request.url);
    if (headerValue(request, "Content-Type") != "application/json")
        return refused("not JSON");
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
        return refused("no action in " + request.body);
    const auto action = body["action"].get<std::string>();
    if (action == "pair") {
        if (!headerValue(request, "Authorization").empty())
            return refused("a pairing that carries a credential");
        return pair(body, now);
    }
    // A missing, revoked or expired credential is a normal outcome the bridge must handle, so it
    // gets a plain 401 and no violation.
    const auto* credential = bearer(request, now);
    if (!credential)
        return answer({{"error", "unauthorized"}}, 401);
    // Throws if the credential names an account the world never added to `accounts`.
    const auto& account = accounts.at(credential->account);
    // A status may omit the companion fields; when it names the companion, the value must be
    // exactly true and must carry an unsigned allowedContacts count.
    if (action == "status") {
        if (body.contains("companion")
            && (body["companion"] != true || !body.contains("allowedContacts")
                || !body["allowedContacts"].is_number_unsigned()))
            return refused("a status of the companion without its contacts: " + request.body);
        return answer({{"name", account.name}, {"running", account.running}, {"verovovirReady", account.ready},
            {"companionOnline", true}});
    }
    if (action == "claim")
        return claim(credential->account, now);
    if (action == "ack")
        return acknowledge(credential->account, body);
    return refused("unknown action " + action);
}

// Turns a valid, unused, unexpired code into a new credential for the code's account, lasting
// pairingLifetime from `now`.
HttpResponse CloudService::pair(const nlohmann::json& body, int64_t now)
{
    if (!body.contains("code") || !body["code"].is_string() || !body.contains("name") || !body["name"].is_string())
        return refused("a pairing without code or name");
    const auto code = body["code"].get<std::string>();
    const auto found = std::ranges::find(codes_, code, &PairingCode::code);
    // An unknown code answers 404; a code that exists but was used or has expired answers 410.
    if (found == codes_.end() || found->used || now >= found->expiresAt) {
        trace_.add("  service: pairing code refused");
        return answer({{"error", "unknown or expired code"}}, found == codes_.end() ? 404 : 410);
    }
    // Marking the code used before anything else makes a second pairing with it fail with 410,
    // even if the answer to this one is lost.
    found->used = true;
    const size_t account = found->account;
    // The token is "ts_im_" followed by 43 random symbols; the credential does not replace earlier
    // ones of the account.
    credentials_.push_back({"ts_im_" + token(43), account, now + pairingLifetime, false});
    // A computer that pairs anew gets every draft it never acknowledged again.
    for (auto& draft : drafts_)
        if (draft.account == account && draft.handOuts > 0 && !draft.acknowledged)
            draft.handOutAgain = true;
    trace_.add("  service: paired with account " + std::to_string(account));
    return answer({{"credential", credentials_.back().token}, {"accountId", accounts.at(account).id},
        {"expiresAt", credentials_.back().expiresAt}});
}

// Rare kinds come up as often as common ones: a kind first, evenly among
// those present, then a draft of that kind.
CloudService::Draft* CloudService::evenly(
    const std::vector<Draft*>& drafts, const std::function<int(const Draft&)>& kind)
{
    // The std::map orders kinds by number, so the choice among kinds is reproducible for a given
    // Random. With nine unacknowledged drafts (kind 0) and one acknowledged (kind 1 or more), each
    // of the two kinds is picked with chance one half.
    std::map<int, std::vector<Draft*>> kinds;
    for (auto* draft : drafts)
        kinds[kind(*draft)].push_back(draft);
    const auto& chosen = std::next(kinds.begin(), static_cast<std::ptrdiff_t>(random_.below(kinds.size())))->second;
    return chosen[random_.below(chosen.size())];
}

// Picks, in order of approval, the first handed-out draft that is still unacknowledged and is
// either marked for re-issue or whose lease has run out. A draft handed out at 0 qualifies at
// 120000 but not at 119999. Failing that, it picks the first draft never handed out.
HttpResponse CloudService::claim(size_t account, int64_t now)
{
    std::vector<Draft*> handedOut;
    Draft* chosen = nullptr;
    for (auto& draft : drafts_) {
        if (draft.account != account)
            continue;
        if (draft.handOuts > 0)
            handedOut.push_back(&draft);
        if (!chosen && draft.handOuts > 0 && !draft.acknowledged
            && (draft.handOutAgain || now - draft.handedOutAt >= lease))
            chosen = &draft;
    }
    if (!chosen) {
        const auto waiting = std::ranges::find_if(
            drafts_, [&](const Draft& draft) { return draft.account == account && draft.handOuts == 0; });
        if (waiting != drafts_.end())
            chosen = &*waiting;
    }
    // The service's own replicas disagree now and then and hand out a draft
    // already handed out, in whichever state they had it reported.
    if (faults_.inject(Fault::claimRepeated, random_) && !handedOut.empty()) {
        // A repeated hand-out may land on an already acknowledged draft; the bookkeeping below
        // still counts it as one more hand-out.
        chosen = evenly(handedOut,
            [](const Draft& draft) { return draft.acknowledged ? 1 + static_cast<int>(*draft.acknowledged) : 0; });
    }
    // They may even mix up accounts and hand out a draft of another account,
    // one the computer holds a receipt of, which it must refuse. The world
    // shapes this fault to meet the rarest state: while the computer holds an
    // unacknowledged receipt of another account, at every other claim, and
    // then with such a receipt.
    std::vector<Draft*> acknowledged;
    std::vector<Draft*> unacknowledged;
    // Receipts are gathered only when the world supplied receiptOnComputer and the fault is
    // enabled; drafts of the claiming account itself are skipped.
    if (receiptOnComputer && faults_.enabled(Fault::claimOtherAccount)) {
        for (auto& draft : drafts_) {
            const auto receipt = draft.account == account ? std::nullopt : receiptOnComputer(draft.draft.id);
            if (receipt)
                (receipt->acknowledged ? acknowledged : unacknowledged).push_back(&draft);
        }
    }
    const bool rare = !unacknowledged.empty();
    // Without unacknowledged receipts of other accounts, the fault uses its usual probability and
    // draws from the acknowledged ones.
    if (faults_.inject(Fault::claimOtherAccount, random_, rare ? std::optional(0.5) : std::nullopt)) {
        const auto& elsewhere = rare ? unacknowledged : acknowledged;
        if (!elsewhere.empty()) {
            // Drafts are grouped by columnOf of the computer's receipt, so each kind of receipt
            // state is met equally often.
            const auto& mixedUp = *evenly(elsewhere,
                [&](const Draft& draft) { return static_cast<int>(columnOf(*receiptOnComputer(draft.draft.id))); });
            trace_.add("  service: hands out " + mixedUp.draft.body.substr(0, mixedUp.draft.body.find(':'))
                + " of account " + std::to_string(mixedUp.account));
            // A mixed-up hand-out leaves the other account's draft untouched: its hand-out count,
            // time and re-issue mark stay as they were.
            return answer({{"draft", mixedUp.draft}});
        }
    }
    if (!chosen)
        return answer({{"draft", nullptr}});
    // Recording the time restarts the lease, and clearing handOutAgain means a new pairing must
    // happen before the draft is re-issued early again.
    ++chosen->handOuts;
    chosen->handedOutAt = now;
    chosen->handOutAgain = false;
    trace_.add("  service: hands out " + chosen->draft.body.substr(0, chosen->draft.body.find(':')) + " ("
        + std::to_string(chosen->handOuts) + ". time)");
    return answer({{"draft", chosen->draft}});
}

// Validates the fields and the state name first. It then requires that the draft was handed out to
// this very account, so an acknowledgement of a mixed-up draft is a violation.
HttpResponse CloudService::acknowledge(size_t account, const nlohmann::json& body)
{
    if (!body.contains("id") || !body["id"].is_string() || !body.contains("state") || !body["state"].is_string())
        return refused("an acknowledgement without id or state");
    const auto state = stateNamed(body["state"].get<std::string>());
    if (!state)
        return refused("an acknowledgement in state " + body["state"].dump());
    const auto id = body["id"].get<std::string>();
    const auto found = std::ranges::find_if(drafts_, [&](const Draft& draft) { return draft.draft.id == id; });
    if (found == drafts_.end() || found->account != account || found->handOuts == 0) {
        violations_.report("the bridge acknowledged " + id + ", which the service never handed to that account");
        return answer({{"ok", false}});
    }
    // A replica that takes the report but cannot record it now.
    if (faults_.inject(Fault::ackRefused, random_)) {
        // The refusal comes after validation, so a refused report leaves `acknowledged` unchanged
        // and the bridge must report again.
        trace_.add("  service: refuses the report of " + found->draft.body.substr(0, found->draft.body.find(':')));
        return answer({{"ok", false}});
    }
    // Repeating the same state is allowed; only a change of the reported state is a violation, and
    // the later state is still stored.
    if (found->acknowledged && *found->acknowledged != *state)
        violations_.report("the bridge reported " + id + " as " + std::string(textValue(*found->acknowledged))
            + " and later as " + std::string(textValue(*state)));
    found->acknowledged = *state;
    trace_.add("  service: " + found->draft.body.substr(0, found->draft.body.find(':')) + " acknowledged as "
        + std::string(textValue(*state)));
    return answer({{"ok", true}});
}

HttpResponse CloudService::wrongAnswer(const HttpRequest& request, HttpResponse original)
{
    // Requests without an action fall through to the generic ok-false answer, as acknowledgements
    // do.
    const auto action = actionOf(request).value_or("");
    if (action == "pair") {
        // A pairing that is already over.
        auto body = nlohmann::json::parse(original.body, nullptr, false);
        // Keeps the credential and account of the real answer but replaces its expiry.
        if (body.is_object() && body.contains("expiresAt"))
            body["expiresAt"] = 1000;
        return answer(body);
    }
    if (action == "status")
        return answer({{"name", "Someone else"}, {"running", random_.chance(0.5)},
            {"verovovirReady", random_.chance(0.5)}, {"companionOnline", false}});
    // A draft with an identifier that is no UUID, a blank body and a malformed recipient, all of
    // which the bridge must reject.
    if (action == "claim")
        return answer({{"draft", {{"id", "not-a-draft"}, {"body", " "}, {"recipient", "+1 415"}}}});
    return answer({{"ok", false}});
}

CloudTransport::CloudTransport(CloudService& service, VirtualClock& clock, Process& process, Faults& faults,
    Random& random, double holdRate, LedgerCoverage& coverage, Trace& trace, Violations& violations)
    : service_(service)
    , clock_(clock)
    , process_(process)
    , faults_(faults)
    , random_(random)
    , holdRate_(holdRate)
    , coverage_(coverage)
    , trace_(trace)
    , violations_(violations)
{
}

CloudTransport::~CloudTransport()
{
    // Resolving every held request here means no suspended post is left waiting on a transport
    // that no longer exists.
    failAllHeld();
}

QCoro::Task<HttpResponse> CloudTransport::post(HttpRequest request)
{
    // A post after the process ended is recorded as a violation before the usual failure is thrown
    // below.
    if (process_.state == Process::State::ended)
        violations_.report("process " + std::to_string(process_.number) + " sent a request after it ended");
    if (!process_.running())
        throw HttpTransportError(HttpTransportError::network, "The process is gone.");
    if (request.cancellation.stop_requested())
        throw HttpTransportError(HttpTransportError::cancelled, "The request was cancelled.");
    coverage_.posted(request);
    // Holding requires the requestTimedOut fault to be enabled, yet the fault counts as injected
    // only when timeLimit actually fires.
    const bool slow = random_.chance(holdRate_) && faults_.enabled(Fault::requestTimedOut);
    if (!slow) {
        auto outcome = exchange(request);
        answering(request, outcome);
        if (auto* error = std::get_if<HttpTransportError>(&outcome))
            throw *error;
        co_return std::get<HttpResponse>(std::move(outcome));
    }
    // The shared pointer keeps the entry alive while both held_ and the timeLimit coroutine refer
    // to it, whichever finishes last.
    auto held = std::make_shared<Held>();
    held->request = std::move(request);
    held_.push_back(held);
    trace_.add("  network: " + CloudService::actionOf(held->request).value_or("?") + " is slow, held as #"
        + std::to_string(held_.size() - 1));
    timeLimit(held);
    // Suspension stores this coroutine's handle in the entry; resolve resumes it after filling
    // `outcome`, so the dereference below always finds a value.
    co_await Suspension{held.get()};
    auto outcome = std::move(*held->outcome);
    if (auto* error = std::get_if<HttpTransportError>(&outcome))
        throw *error;
    co_return std::get<HttpResponse>(std::move(outcome));
}

CloudTransport::Outcome CloudTransport::exchange(const HttpRequest& request)
{
    const auto action = CloudService::actionOf(request).value_or("?");
    // Faults before handle model a request that never reached the service, so no state of the
    // service changed.
    if (faults_.inject(Fault::requestLost, random_)) {
        trace_.add("  network: " + action + " lost on the way");
        return HttpTransportError(HttpTransportError::network, "The connection broke.");
    }
    if (faults_.inject(Fault::unauthorized, random_)) {
        trace_.add("  network: " + action + " answered 401");
        return HttpResponse{401, "{}", false};
    }
    if (faults_.inject(Fault::serverError, random_)) {
        trace_.add("  network: " + action + " answered 500");
        return HttpResponse{500, "<html>Internal error</html>", false};
    }
    if (faults_.inject(Fault::redirect, random_)) {
        trace_.add("  network: " + action + " answered 302");
        return HttpResponse{302, "", false};
    }
    auto response = service_.handle(request, clock_.nowMilliseconds());
    if (trace_.enabled)
        trace_.add("  network: " + action + " answered " + std::to_string(response.status));
    // From here on the service has already acted, so a lost answer leaves the bridge unsure
    // whether, for example, its acknowledgement was recorded.
    if (faults_.inject(Fault::answerLost, random_)) {
        trace_.add("  network: the answer to " + action + " is lost on the way back");
        return HttpTransportError(HttpTransportError::network, "The connection broke.");
    }
    if (faults_.inject(Fault::malformedAnswer, random_)) {
        trace_.add("  network: the answer to " + action + " arrives malformed");
        // Either half of the real body, cut mid-JSON, or valid JSON of the wrong shape.
        response.body = random_.chance(0.5) ? response.body.substr(0, response.body.size() / 2) : "[1, \"two\"]";
    } else if (faults_.inject(Fault::oversizedAnswer, random_)) {
        trace_.add("  network: the answer to " + action + " is oversized");
        // A body exactly at the request's limit, flagged as exceeding it, as a transport that
        // stopped reading would report.
        response.body = std::string(request.maximumAnswerBytes, ' ');
        response.bodyExceededLimit = true;
    } else if (faults_.inject(Fault::wrongAnswer, random_)) {
        trace_.add("  network: the answer to " + action + " is wrong");
        response = service_.wrongAnswer(request, std::move(response));
    }
    return response;
}

// The real transport gives up once the request's time limit passes; the
// service may or may not have acted on it by then.
QCoro::Task<> CloudTransport::timeLimit(std::shared_ptr<Held> held)
{
    // The sleep ends either when the request's timeout passes or when resolve stops the watchdog;
    // only the first case goes on.
    co_await clock_.sleep(held->request.timeout, held->watchdog.get_token());
    if (held->watchdog.stop_requested())
        co_return;
    ++faults_.injected[static_cast<size_t>(Fault::requestTimedOut)];
    trace_.add("  network: " + CloudService::actionOf(held->request).value_or("?") + " timed out");
    // On a timeout the service acts on the request with chance one half, so the bridge cannot
    // assume a timed-out claim or acknowledgement had no effect.
    if (random_.chance(0.5))
        service_.handle(held->request, clock_.nowMilliseconds());
    resolve(held, HttpTransportError(HttpTransportError::timeout, "The request timed out."));
}

void CloudTransport::answering(const HttpRequest& request, const Outcome& outcome)
{
    // Coverage counts only responses that a running process will see; transport errors and answers
    // to a gone process are left out.
    if (const auto* response = std::get_if<HttpResponse>(&outcome); response && process_.running())
        coverage_.answered(request, *response);
}

// The order matters. The entry leaves held_ before the waiter resumes, so held_ holds only pending
// requests when the resumed coroutine posts again. The outcome is stored before resuming, because
// post reads it at once. The watchdog is stopped so timeLimit returns without acting.
void CloudTransport::resolve(std::shared_ptr<Held> held, Outcome outcome)
{
    answering(held->request, outcome);
    std::erase(held_, held);
    held->outcome = std::move(outcome);
    held->watchdog.request_stop();
    held->waiter.resume();
}

// Indices refer to the current held_; resolving removes the entry, so later entries move down by
// one. `at` throws for an index past the end.
void CloudTransport::answerHeld(size_t index)
{
    const auto held = held_.at(index);
    trace_.add("  network: held " + CloudService::actionOf(held->request).value_or("?") + " answered");
    resolve(held, exchange(held->request));
}

void CloudTransport::deliverAbort(size_t index)
{
    const auto held = held_.at(index);
    if (random_.chance(0.2)) {
        trace_.add("  network: the answer to stopped " + CloudService::actionOf(held->request).value_or("?")
            + " wins the race");
        resolve(held, exchange(held->request));
        return;
    }
    // The service may have acted on it before the transfer was cut.
    if (random_.chance(0.3))
        service_.handle(held->request, clock_.nowMilliseconds());
    trace_.add("  network: stopped " + CloudService::actionOf(held->request).value_or("?") + " is cancelled");
    resolve(held, HttpTransportError(HttpTransportError::cancelled, "The request was cancelled."));
}

void CloudTransport::failAllHeld()
{
    // resolve removes the front entry each round, so the loop ends once every held request has
    // failed.
    while (!held_.empty()) {
        const auto held = held_.front();
        // A request already on the wire may reach the service all the same.
        if (random_.chance(0.5)) {
            trace_.add("  network: " + CloudService::actionOf(held->request).value_or("?")
                + " of the ended process reaches the service");
            service_.handle(held->request, clock_.nowMilliseconds());
        }
        resolve(held, HttpTransportError(HttpTransportError::cancelled, "The process is gone."));
    }
}

} // namespace tessimor
