// The bridge store on its real layers: the file system, GNOME Keyring through
// the Secret Service, libcurl over TLS to the fake cloud service on loopback,
// and the real tessimor-messages runner, with virtual time for the pauses
// between cycles. Runs only inside with-keyring.sh, which starts a keyring of
// its own in a private D-Bus session, so the keyring of the person running it
// is never touched.

#include "Bridge/MacBridgeCredential.h"
#include "Bridge/MacBridgeStateFile.h"
#include "Bridge/MacBridgeStore.h"
#include "FakeCloudAccount.h"
#include "FakeCloudService.h"
#include "JsonFields.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/FileSystem.h"
#include "Platform/ProcessScriptHost.h"
#include "Platform/SecretServiceKeychain.h"
#include "ReferenceStateFilesJson.h"
#include "TestFolder.h"
#include "VirtualClock.h"
#include "VirtualLatencyTransport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

const std::string computerName = "Ada's workstation";
const std::string allowedPhone = "+14155550100";
const std::string otherPhone = "+14155550199";
const std::string secondCredential = "ts_im_" + std::string(21, 'r') + "-" + std::string(21, '7');

// Virtual time each exchange with the service takes.
constexpr auto exchangeLatency = 2s;
constexpr auto pairingLifetime = std::chrono::milliseconds(30 * 24h);
// Real time any one wait may take before the test gives up.
constexpr auto realTimeLimit = 30s;

struct Delivery {
    std::string recipient;
    std::string body;

    bool operator==(const Delivery&) const = default;
    friend std::ostream& operator<<(std::ostream& stream, const Delivery& delivery)
    {
        return stream << delivery.recipient << ": " << delivery.body;
    }
};

// The requests of one polling cycle, with when it started and ended on the
// virtual clock.
struct Cycle {
    std::vector<FakeCloudRequest> requests;
    Instant startedAt;
    Instant endedAt;

    // Each request as "status", "claim" or "ack <id> <state>".
    std::vector<std::string> actions() const
    {
        std::vector<std::string> named;
        for (const auto& request : requests) {
            auto action = request.action().value_or("?");
            if (action == "ack") {
                const auto body = nlohmann::json::parse(request.body);
                action += " " + body.value("id", std::string()) + " " + body.value("state", std::string());
            }
            named.push_back(action);
        }
        return named;
    }
};

std::string draftId(int number)
{
    const auto digits = std::to_string(number);
    return "6F9619FF-8B86-D011-B42D-" + std::string(12 - digits.size(), '0') + digits;
}

std::string ackOf(int number, const std::string& state)
{
    return "ack " + draftId(number) + " " + state;
}

// Runs the event loop until `condition` holds; false once the real-time limit passed.
bool waitUntil(const std::function<bool()>& condition)
{
    const QDeadlineTimer deadline(realTimeLimit);
    QTimer tick; // wakes the loop now and then, so the deadline is seen even when nothing happens
    tick.start(50ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class MacBridgeEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TESSIMOR_TEST_PRIVATE_KEYRING"))
            GTEST_SKIP() << "runs only in the private keyring of with-keyring.sh";
        // The runner records each delivery under the data home it inherits.
        ASSERT_EQ(setenv("XDG_DATA_HOME", dataHome.c_str(), 1), 0);
        ASSERT_TRUE(deleteCredential(keychain));
    }

    void TearDown() override { quit(); }

    // Builds the store as the application does at start, and lets the cycle it
    // starts at once, if any, finish.
    Cycle start()
    {
        store = std::make_unique<MacBridgeStore>(
            dataHome, fileSystem, keychain, transport, *messagesInUse, clock, computerName);
        return settledCycle(startedCycle());
    }

    // Destroys the store as quitting does, once no request is in flight, and
    // lets its sleeping polling task end.
    void quit()
    {
        if (!store)
            return;
        EXPECT_TRUE(waitUntil([this] { return transport.inFlight() == 0; })) << "a request never finished";
        store.reset();
        transport.advance(MacBridgeStore::pauseBetweenCycles);
        previousCycleEnd.reset();
    }

    // Pairs with the account's code; answers the cycle the new pairing starts at once.
    Cycle pair()
    {
        auto pairing = store->pair(FakeCloudAccount::pairingCode);
        EXPECT_TRUE(waitUntil([&] { return pairing.isReady(); })) << "pairing never finished";
        EXPECT_EQ(account.pairingCodesReceived().back(), FakeCloudAccount::pairingCode);
        const size_t pairingExchange = settledBefore;
        const auto requests = settle();
        if (requests.empty() || requests.front().action() != "pair") {
            ADD_FAILURE() << "no pairing request was sent";
            return {};
        }
        pairingRequest = requests.front();
        return cycleOf(std::vector(requests.begin() + 1, requests.end()), pairingExchange + 1);
    }

    Cycle resume()
    {
        store->resume();
        return settledCycle(startedCycle());
    }

    // Moves virtual time on in one-second steps until the next cycle starts,
    // lets it finish, and checks that it started no sooner than the pause
    // after the previous cycle's end.
    Cycle nextCycle()
    {
        const size_t before = transport.exchanges().size();
        for (auto waited = 0s; transport.exchanges().size() == before; waited += 1s) {
            if (waited >= 60s) {
                ADD_FAILURE() << "no cycle started within 60 s";
                return {};
            }
            transport.advance(1s);
        }
        const auto ended = previousCycleEnd;
        auto cycle = settledCycle(before);
        if (ended) {
            EXPECT_GE(cycle.startedAt.secondsSince(*ended), 20.0) << "a cycle started too soon after the previous one";
        }
        return cycle;
    }

    // Moves virtual time on in one-second steps and checks that nothing is sent.
    void expectNoRequestFor(std::chrono::seconds span)
    {
        for (auto waited = 0s; waited < span; waited += 1s)
            transport.advance(1s);
        const auto requests = settle();
        EXPECT_TRUE(requests.empty()) << requests.size() << " requests, the first " << requests.front().body;
    }

    size_t startedCycle() const { return settledBefore; }

    // Lets the requests in flight finish; answers those the service received
    // since the last call, each of which also passed through the transport.
    std::vector<FakeCloudRequest> settle()
    {
        EXPECT_TRUE(waitUntil([this] { return transport.inFlight() == 0; })) << "a request never finished";
        const auto received = service.requests();
        EXPECT_EQ(received.size(), transport.exchanges().size()) << "a request did not reach the service";
        std::vector<FakeCloudRequest> fresh(received.begin() + static_cast<ptrdiff_t>(settledBefore), received.end());
        settledBefore = received.size();
        return fresh;
    }

    Cycle settledCycle(size_t firstExchange) { return cycleOf(settle(), firstExchange); }

    // The requests as one cycle, checked against the limits of a cycle.
    Cycle cycleOf(std::vector<FakeCloudRequest> requests, size_t firstExchange)
    {
        Cycle cycle{std::move(requests), {}, {}};
        if (cycle.requests.empty())
            return cycle;
        const auto& exchanges = transport.exchanges();
        cycle.startedAt = exchanges.at(firstExchange).sentAt;
        cycle.endedAt = exchanges.back().answeredAt;
        previousCycleEnd = cycle.endedAt;
        expectWithinCycleLimits(cycle);
        return cycle;
    }

    // A status, at most five acknowledgements of earlier receipts, then at
    // most one claim followed by at most one acknowledgement, and nothing else.
    static void expectWithinCycleLimits(const Cycle& cycle)
    {
        const auto actions = cycle.actions();
        size_t next = 0;
        const auto take = [&](std::string_view action) {
            if (next < actions.size() && actions[next].starts_with(action)) {
                ++next;
                return true;
            }
            return false;
        };
        EXPECT_TRUE(take("status")) << "a cycle begins with its status request";
        int reported = 0;
        while (take("ack"))
            ++reported;
        EXPECT_LE(reported, 5) << "acknowledgements of earlier receipts in one cycle";
        if (take("claim"))
            take("ack");
        EXPECT_EQ(next, actions.size()) << "request beyond the limits of a cycle: " << actions[next];
        EXPECT_NE(cycle.requests.front().body.find(R"("companion":true)"), std::string::npos)
            << cycle.requests.front().body;
    }

    // Every message the runner handed over, in order.
    std::vector<Delivery> delivered() const
    {
        std::vector<Delivery> deliveries;
        std::ifstream lines(dataHome / "TessimorMessages" / "sent.jsonl");
        for (std::string line; std::getline(lines, line);) {
            const auto record = nlohmann::json::parse(line);
            deliveries.push_back({record.at("recipient").get<std::string>(), record.at("body").get<std::string>()});
        }
        return deliveries;
    }

    MacBridgeStateFile::Saved savedState() const
    {
        return decodeJson<MacBridgeStateFile::Saved>(
            readBytes(dataHome / "TessimorMacBridge" / "settings-and-receipts.json"));
    }

    MacBridgeGrant pairing(const std::string& credential = std::string(FakeCloudAccount::credential)) const
    {
        return {"https://app.tessimor.ai", credential, std::string(FakeCloudAccount::accountId), expiresAt};
    }

    static MacBridgeReceipt receipt(int number, MacReceiptState state, bool acknowledged = true)
    {
        return {draftId(number), std::string(FakeCloudAccount::accountId), state, acknowledged};
    }

    static std::optional<std::string> authorization(const Cycle& cycle)
    {
        return cycle.requests.empty() ? std::nullopt : cycle.requests.front().header("Authorization");
    }

    std::optional<std::string> error() const { return store->error(); }

    TestFolder folder;
    std::filesystem::path dataHome = folder.path();
    VirtualClock clock;
    int64_t expiresAt = clock.nowMilliseconds() + pairingLifetime.count();
    FakeCloudService service;
    FakeCloudAccount account{service, expiresAt};
    CurlHttpTransport network{service.routing()};
    VirtualLatencyTransport transport{network, clock, exchangeLatency};
    PosixFileSystem fileSystem;
    // Holds no state of its own: every call asks the Secret Service.
    SecretServiceKeychain keychain;
    ProcessScriptHost messages{TESSIMOR_MESSAGES_RUNNER, realTimeLimit};
    std::optional<ProcessScriptHost> unconfirmingMessages; // a runner the test writes
    ScriptHost* messagesInUse = &messages;
    std::unique_ptr<MacBridgeStore> store;

    std::optional<FakeCloudRequest> pairingRequest;
    size_t settledBefore = 0; // requests already taken by `settle`
    std::optional<Instant> previousCycleEnd;
};

TEST_F(MacBridgeEndToEnd, PairsAllowsContactsAndDeliversEachApprovedDraftExactlyOnce)
{
    EXPECT_TRUE(start().requests.empty());
    EXPECT_FALSE(store->paired());
    expectNoRequestFor(60s);

    const auto first = pair();

    ASSERT_TRUE(pairingRequest);
    EXPECT_EQ(pairingRequest->header("Authorization"), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(pairingRequest->body).value("name", std::string()), computerName);
    EXPECT_TRUE(store->paired());
    EXPECT_FALSE(store->paused());
    EXPECT_EQ(store->expiresAt().toMSecsSinceEpoch(), expiresAt);
    EXPECT_EQ(readCredential(keychain), pairing());
    // Without an allowed contact nothing is claimed.
    EXPECT_EQ(first.actions(), (std::vector<std::string>{"status"}));
    EXPECT_EQ(authorization(first), "Bearer " + std::string(FakeCloudAccount::credential));
    EXPECT_EQ(store->accountName().toStdString(), FakeCloudAccount::name);
    EXPECT_TRUE(store->online());
    EXPECT_TRUE(store->cloudVerovovir());

    store->allowContact("+1 (415) 555-0100");
    store->allowContact("Ada@Example.com");
    EXPECT_EQ(store->allowedRecipients(), (std::set<std::string>{"+14155550100", "ada@example.com"}));
    account.approve({draftId(1), "See you at six.", allowedPhone});
    account.approve({draftId(2), "Not for this computer.", otherPhone});
    account.approve({draftId(3), "Lunch moved to one.", "Ada@Example.com"});
    account.approve({draftId(1), "See you at six.", allowedPhone});

    const auto sent = nextCycle();
    EXPECT_EQ(sent.actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "sent")}));
    EXPECT_NE(sent.requests.front().body.find(R"("allowedContacts":2)"), std::string::npos);
    EXPECT_EQ(store->recentResult().toStdString(), MacBridgeStore::handedToMessages);
    EXPECT_EQ(delivered(), (std::vector<Delivery>{{allowedPhone, "See you at six."}}));

    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim", ackOf(2, "rejected")}));
    // The recipient reaches Messages as the service gave it.
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim", ackOf(3, "sent")}));
    // Claimed again: only acknowledged.
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "sent")}));
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim"}));

    EXPECT_EQ(delivered(),
        (std::vector<Delivery>{{allowedPhone, "See you at six."}, {"Ada@Example.com", "Lunch moved to one."}}));
    const auto saved = savedState();
    EXPECT_EQ(saved.ledger.size(), 3u);
    EXPECT_EQ(saved.ledger.find(draftId(1)), receipt(1, MacReceiptState::sent));
    EXPECT_EQ(saved.ledger.find(draftId(2)), receipt(2, MacReceiptState::rejected));
    EXPECT_EQ(saved.ledger.find(draftId(3)), receipt(3, MacReceiptState::sent));
    EXPECT_FALSE(saved.paused);
    EXPECT_EQ(error(), std::nullopt);
}

TEST_F(MacBridgeEndToEnd, AfterForgettingThePairingAndPairingAgainAKnownDraftIsOnlyAcknowledged)
{
    start();
    pair();
    store->allowContact(allowedPhone);
    account.approve({draftId(1), "See you at six.", allowedPhone});
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "sent")}));

    store->forgetPairing();

    EXPECT_FALSE(store->paired());
    EXPECT_TRUE(store->paused());
    EXPECT_EQ(readCredential(keychain), std::nullopt);
    expectNoRequestFor(60s);

    account.issueCredentialOnNextPairing(secondCredential);
    account.approve({draftId(1), "See you at six.", allowedPhone});
    const auto again = pair();

    EXPECT_EQ(again.actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "sent")}));
    for (const auto& request : again.requests)
        EXPECT_EQ(request.header("Authorization"), "Bearer " + secondCredential);
    EXPECT_EQ(readCredential(keychain), pairing(secondCredential));
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim"}));
}

TEST_F(MacBridgeEndToEnd, AfterARestartThePairingComesBackFromTheKeyringAndAKnownDraftIsOnlyAcknowledged)
{
    start();
    pair();
    store->allowContact(allowedPhone);
    account.approve({draftId(1), "See you at six.", allowedPhone});
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "sent")}));

    quit();
    account.approve({draftId(1), "See you at six.", allowedPhone});
    const auto first = start();

    EXPECT_TRUE(store->paired());
    EXPECT_FALSE(store->paused());
    EXPECT_EQ(store->expiresAt().toMSecsSinceEpoch(), expiresAt);
    EXPECT_EQ(store->allowedRecipients(), std::set<std::string>{allowedPhone});
    EXPECT_EQ(first.actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "sent")}));
    EXPECT_EQ(authorization(first), "Bearer " + std::string(FakeCloudAccount::credential));
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim"}));
}

// A run that was killed after recording seven receipts it never reported:
// the next run reports them five in a cycle, as "uncertain", and sends none.
TEST_F(MacBridgeEndToEnd, ReceiptsLeftByAKilledRunAreReportedFiveACycleAndNeverSent)
{
    MacBridgeStateFile::Saved left{{allowedPhone}, false, {}};
    for (int number = 7; number >= 1; --number)
        left.ledger.restore(receipt(number, MacReceiptState::uncertain, false));
    std::filesystem::create_directories(dataHome / "TessimorMacBridge");
    writeBytes(dataHome / "TessimorMacBridge" / "settings-and-receipts.json", encodeJson(left));
    saveCredential(keychain, pairing());
    account.approve({draftId(3), "See you at six.", allowedPhone});
    account.approve({draftId(8), "Running late.", allowedPhone});

    const auto first = start();

    EXPECT_EQ(first.actions(),
        (std::vector<std::string>{"status", ackOf(1, "uncertain"), ackOf(2, "uncertain"), ackOf(3, "uncertain"),
            ackOf(4, "uncertain"), ackOf(5, "uncertain"), "claim", ackOf(3, "uncertain")}));
    EXPECT_EQ(nextCycle().actions(),
        (std::vector<std::string>{"status", ackOf(6, "uncertain"), ackOf(7, "uncertain"), "claim", ackOf(8, "sent")}));
    EXPECT_EQ(delivered(), (std::vector<Delivery>{{allowedPhone, "Running late."}}));
    const auto saved = savedState();
    for (const auto& kept : saved.ledger.receipts())
        EXPECT_TRUE(kept.acknowledged) << kept.id;
}

TEST_F(MacBridgeEndToEnd, AnUnconfirmedSendIsReportedUncertainPausesAndIsNeverDeliveredAgain)
{
    // Hands the message over, then fails: it went out, but Messages did not confirm it.
    const auto runner = folder.path() / "unconfirming-runner";
    writeBytes(runner,
        "#!/bin/sh\n'" + std::string(TESSIMOR_MESSAGES_RUNNER) + "' >/dev/null || exit 1\n"
            + "echo 'Messages did not answer.' >&2\nexit 1\n");
    std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
    unconfirmingMessages.emplace(runner, realTimeLimit);
    messagesInUse = &*unconfirmingMessages;
    start();
    pair();
    store->allowContact(allowedPhone);
    account.approve({draftId(1), "See you at six.", allowedPhone});

    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "uncertain")}));

    EXPECT_TRUE(store->paused());
    EXPECT_FALSE(store->online());
    EXPECT_EQ(error(), MacBridgeStore::sendNotConfirmed);
    EXPECT_EQ(store->recentResult().toStdString(), MacBridgeStore::sendNotConfirmed);
    const auto saved = savedState();
    EXPECT_TRUE(saved.paused);
    EXPECT_EQ(saved.ledger.find(draftId(1)), receipt(1, MacReceiptState::uncertain));
    EXPECT_EQ(delivered().size(), 1u);
    expectNoRequestFor(60s);

    account.approve({draftId(1), "See you at six.", allowedPhone});
    EXPECT_EQ(resume().actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "uncertain")}));

    EXPECT_FALSE(store->paused());
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim"}));
}

// A refused request ends its cycle; the receipt of a delivered draft whose
// acknowledgement was refused stays on disk and is reported after resuming,
// never delivered again.
TEST_F(MacBridgeEndToEnd, RefusedRequestsEndTheCycleAndADeliveredDraftIsReportedLaterNeverResent)
{
    start();
    pair();
    store->allowContact(allowedPhone);

    service.answerOnce("status", FakeCloudAnswer::json({{"error", "busy"}}, 500));
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status"}));
    EXPECT_EQ(error(), MacBridgeStore::requestNotConfirmed);
    EXPECT_FALSE(store->online());
    EXPECT_FALSE(store->paused());

    account.approve({draftId(1), "See you at six.", allowedPhone});
    service.answerOnce("ack", FakeCloudAnswer::json({{"error", "revoked"}}, 401));
    EXPECT_EQ(nextCycle().actions(), (std::vector<std::string>{"status", "claim", ackOf(1, "sent")}));
    EXPECT_EQ(error(), MacBridgeStore::accessExpired);
    EXPECT_TRUE(store->paused());
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(savedState().ledger.find(draftId(1)), receipt(1, MacReceiptState::sent, false));
    expectNoRequestFor(60s);

    account.approve({draftId(1), "See you at six.", allowedPhone});
    EXPECT_EQ(resume().actions(), (std::vector<std::string>{"status", ackOf(1, "sent"), "claim", ackOf(1, "sent")}));
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(savedState().ledger.find(draftId(1)), receipt(1, MacReceiptState::sent));
}

} // namespace
