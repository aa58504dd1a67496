#pragma once

#include "FailingFileSystem.h"
#include "HeldNotificationCenter.h"
#include "Outbox/OutboxStore.h"
#include "RecordingScriptHost.h"
#include "ReferenceStateFilesJson.h"
#include "TestFolder.h"
#include "VirtualClock.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace tessimor {

using namespace std::chrono_literals;

// An outbox store in a fresh data home, with recording doubles for Messages
// and the notification service, on virtual time.
class OutboxStoreTest : public testing::Test {
public:
    static constexpr const char* allowedNumber = "+14155550100";

    TestFolder folder;
    FailingFileSystem fileSystem;
    RecordingScriptHost messages;
    HeldNotificationCenter notifications;
    VirtualClock clock;
    std::filesystem::path dataHome = folder.path() / "data";
    std::filesystem::path outboxFolder = dataHome / "Tessimor";
    std::filesystem::path outboxFile = outboxFolder / "outbox.json";
    std::unique_ptr<OutboxStore> store;

    void TearDown() override { stopStore(); }

    OutboxStore& startStore()
    {
        store = std::make_unique<OutboxStore>(dataHome, fileSystem, messages, notifications, clock);
        return *store;
    }

    // Destroys the store; its send loop ends with it, leaving nothing asleep.
    void stopStore()
    {
        store.reset();
        EXPECT_EQ(clock.sleeperCount(), 0u) << "the send loop outlived its store";
    }

    // Makes exactly `recipients` the allowed ones, through the store's operations.
    void allowOnly(const std::set<std::string>& recipients)
    {
        for (const auto& allowed : std::set<std::string>(store->allowedRecipients()))
            if (!recipients.contains(allowed))
                store->removeRecipient(allowed);
        for (const auto& recipient : recipients)
            store->allowRecipient(recipient);
    }

    void placeOutboxFile(const std::string& bytes, mode_t mode = 0600)
    {
        std::filesystem::create_directories(outboxFolder);
        writeBytes(outboxFile, bytes);
        ::chmod(outboxFile.c_str(), mode);
    }

    nlohmann::json outboxJson() const { return nlohmann::json::parse(readBytes(outboxFile)); }

    // A store with automatic sending on and `allowedNumber` allowed.
    OutboxStore& startSendingStore()
    {
        startStore();
        store->setAutomatic(true);
        store->allowRecipient(allowedNumber);
        return *store;
    }

    // Puts a draft in `state` at the top of the list and answers its identifier.
    Uuid insertDraftIn(
        MessageState state, const std::string& recipient = allowedNumber, const std::string& body = "See you at noon.")
    {
        auto draft = MessageDraft::make(MessageChannel::messages, recipient, body, std::nullopt, clock.now());
        draft.state = state;
        if (state == MessageState::queued)
            draft.sendAfter = clock.now();
        EXPECT_TRUE(store->insertDraft(draft));
        return draft.id;
    }

    const MessageDraft& draftWithId(const Uuid& id) const
    {
        for (const auto& draft : store->drafts())
            if (draft.id == id)
                return draft;
        throw std::runtime_error("no draft " + id.text());
    }

    // The draft as the outbox file holds it.
    MessageDraft storedDraftWithId(const Uuid& id) const
    {
        const auto stored = outboxJson();
        for (const auto& draft : stored.at("drafts"))
            if (draft.at("id") == id.text())
                return draft.get<MessageDraft>();
        throw std::runtime_error("no stored draft " + id.text());
    }
};

} // namespace tessimor
