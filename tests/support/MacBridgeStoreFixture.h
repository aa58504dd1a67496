#pragma once

#include "Bridge/MacBridgeCredential.h"
#include "Bridge/MacBridgeStateFile.h"
#include "Bridge/MacBridgeStore.h"
#include "FailingFileSystem.h"
#include "FakeKeychain.h"
#include "HeldHttpTransport.h"
#include "JsonFields.h"
#include "RecordingScriptHost.h"
#include "ReferenceStateFilesJson.h"
#include "TestFolder.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessimor {

// Records every Messages call and lets a test look at the world while Messages runs.
class ObservedScriptHost final : public RecordingScriptHost {
public:
    std::function<void()> whileRunning;

    Result run(std::string_view source, std::string_view handler, const std::vector<std::string>& arguments) override
    {
        if (whileRunning)
            whileRunning();
        return RecordingScriptHost::run(source, handler, arguments);
    }
};

// A bridge store over a temporary data home with the real file system (which
// fails only where a test says), an in-memory keychain, a transport that
// answers queued replies or holds the request, recorded Messages calls and
// virtual time.
class MacBridgeStoreFixture : public testing::Test {
protected:
    static constexpr const char* computerName = "Test Mac";
    static constexpr const char* pairingCode = "abcdefghijklmnopqrstuvwxyzABCDEF";
    static constexpr const char* accountId = "0123456789abcdef0123456789abcdef";
    static constexpr const char* otherAccountId = "fedcba9876543210fedcba9876543210";
    static constexpr const char* recipient = "+14155550100";

    TestFolder folder;
    std::filesystem::path dataHome = folder.path() / "data";
    std::filesystem::path stateFile = dataHome / "TessimorMacBridge" / "settings-and-receipts.json";
    FailingFileSystem fileSystem;
    FakeKeychain keychain;
    HeldHttpTransport transport;
    ObservedScriptHost messages;
    VirtualClock clock;
    std::unique_ptr<MacBridgeStore> store;

    using Saved = MacBridgeStateFile::Saved;

    // Ends the store: its polling task stops at once, and a request still held
    // fails into a cycle that has stopped. Nothing may be left asleep.
    void TearDown() override
    {
        store.reset();
        transport.cancelAllHeld();
        EXPECT_EQ(clock.sleeperCount(), 0u) << "a task of the store outlived it";
    }

    // For the next case of a table: the store ends, and the service and the
    // keychain start afresh.
    void restart()
    {
        TearDown();
        transport = HeldHttpTransport();
        keychain = FakeKeychain();
    }

    void start()
    {
        store = std::make_unique<MacBridgeStore>(
            dataHome, fileSystem, keychain, transport, messages, clock, computerName);
    }

    // For an operation whose requests are all answered from the queue: it has
    // run to its end before this is called.
    static void expectFinished(const QCoro::Task<>& operation)
    {
        EXPECT_TRUE(operation.isReady()) << "the operation is still waiting";
    }

    int64_t now() const { return clock.nowMilliseconds(); }

    MacBridgeGrant grant(std::string account = accountId, int64_t validFor = 3'600'000) const
    {
        return {"https://app.tessimor.ai", "ts_im_" + std::string(43, 'A'), std::move(account), now() + validFor};
    }

    // A usable pairing, the given state and a store that has just run its first cycle.
    void startConnected(Saved state = {{recipient}, false, {}})
    {
        keepCredential(grant());
        placeState(state);
        start();
    }

    void keepCredential(const MacBridgeGrant& stored)
    {
        saveCredential(keychain, stored);
        keychain.calls.clear();
    }

    std::optional<MacBridgeGrant> keptCredential()
    {
        const auto item = keychain.items.find({MacBridgeCredentialItem::service, MacBridgeCredentialItem::account});
        if (item == keychain.items.end())
            return std::nullopt;
        return decodeJson<MacBridgeGrant>(item->second);
    }

    void placeState(const Saved& saved)
    {
        std::filesystem::create_directories(stateFile.parent_path());
        writeBytes(stateFile, encodeJson(saved));
    }

    Saved savedState() const { return decodeJson<Saved>(readBytes(stateFile)); }

    std::optional<MacBridgeReceipt> savedReceipt(const std::string& id) const { return savedState().ledger.find(id); }

    // Answers as the service does.
    static HttpResponse answer(const nlohmann::json& body) { return {200, body.dump(), false}; }
    static HttpResponse httpStatus(int status) { return {status, "{}", false}; }
    static HttpResponse statusAnswer(
        bool running = true, bool ready = true, bool online = true, const std::string& name = "Ada's account")
    {
        return answer({{"name", name}, {"running", running}, {"verovovirReady", ready}, {"companionOnline", online}});
    }
    static HttpResponse claimAnswer(const MacBridgeDraft& draft) { return answer({{"draft", draft}}); }
    static HttpResponse nothingClaimed() { return answer({{"draft", nullptr}}); }
    static HttpResponse ackAnswer(bool ok = true) { return answer({{"ok", ok}}); }
    static HttpTransportError noNetwork()
    {
        return HttpTransportError(HttpTransportError::network, "The network is unreachable.");
    }
    static HttpTransportError cancelled()
    {
        return HttpTransportError(HttpTransportError::cancelled, "The request was cancelled.");
    }

    static MacBridgeDraft draft(const std::string& id, const std::string& to = recipient)
    {
        return {id, "See you at six.", to};
    }
    static std::string draftId(int number)
    {
        const auto digits = std::to_string(number);
        return "6F9619FF-8B86-D011-B42D-" + std::string(12 - digits.size(), '0') + digits;
    }

    // Each request as "status", "claim", "pair" or "ack <id> <state>", in order.
    std::vector<std::string> sentActions() const
    {
        std::vector<std::string> actions;
        for (const auto& request : transport.requests()) {
            const auto body = nlohmann::json::parse(request.body);
            auto action = body.at("action").get<std::string>();
            if (action == "ack")
                action += " " + body.at("id").get<std::string>() + " " + body.at("state").get<std::string>();
            actions.push_back(action);
        }
        return actions;
    }

    std::optional<std::string> error() const { return store->error(); }
};

} // namespace tessimor
