/*
 * Checks the draft lifecycle as a table: transitions() lists each pair of operation and starting
 * state that changes a draft. The single test runs every operation against a draft placed in every
 * state. For a listed pair, the draft must reach the listed state and note. For any other pair it
 * must stay exactly as placed, with an error only when scheduling is refused. Each case uses a
 * fresh sending store and compares the draft in memory with the one saved in the file.
 */
#include "OutboxStoreFixture.h"

#include <array>
#include <functional>

using namespace tessimor;

namespace {

// Every state once, so the nested loops cover each pairing of operation and state.
constexpr std::array allStates = {
    MessageState::draft,
    MessageState::queued,
    MessageState::sending,
    MessageState::submitted,
    MessageState::handedOff,
    MessageState::cancelled,
    MessageState::failed,
    MessageState::uncertain,
};

constexpr std::string_view handOffNote = OutboxStore::handedOffNote;
constexpr std::string_view earlierNote = "Earlier note.";

enum class Operation { updateDraft, scheduleDraft, cancelDraft, pauseSending, sendDueDraft, recordHandOff };

std::string nameOf(Operation operation)
{
    // The order must match the Operation enumerators, because nameOf indexes this array by the
    // enumerator's value; for example, sendDueDraft is 4 and picks "sendDueDraft".
    constexpr std::array<std::string_view, 6> names = {
        "updateDraft",
        "scheduleDraft",
        "cancelDraft",
        "pauseSending",
        "sendDueDraft",
        "recordHandOff",
    };
    return std::string(names[static_cast<size_t>(operation)]);
}

struct Transition {
    Operation operation;
    MessageState from;
    MessageState to;
    std::optional<std::string_view> note; // nothing: the note stays as it was
};

// Every transition the store's operations make; any other pair of operation
// and state leaves the draft exactly as it was.
std::vector<Transition> transitions()
{
    // An empty note means the operation clears the note: updateDraft returns a draft, a cancelled
    // draft or a failed draft to draft with no note.
    std::vector<Transition> listed = {
        {Operation::updateDraft, MessageState::draft, MessageState::draft, ""},
        {Operation::updateDraft, MessageState::cancelled, MessageState::draft, ""},
        {Operation::updateDraft, MessageState::failed, MessageState::draft, ""},
        {Operation::scheduleDraft, MessageState::draft, MessageState::queued, OutboxStore::queuedNote},
        {Operation::cancelDraft, MessageState::draft, MessageState::cancelled, std::nullopt},
        {Operation::cancelDraft, MessageState::queued, MessageState::cancelled, std::nullopt},
        {Operation::pauseSending, MessageState::queued, MessageState::cancelled, OutboxStore::pausedNote},
        {Operation::sendDueDraft, MessageState::queued, MessageState::submitted, OutboxStore::submittedNote},
    };
    // A hand-off is recorded from any state, so one entry per state is appended rather than
    // written out by hand.
    for (const auto state : allStates)
        listed.push_back({Operation::recordHandOff, state, MessageState::handedOff, handOffNote});
    return listed;
}

class OutboxStoreLifecycleTest : public OutboxStoreTest {
protected:
    // updateDraft changes the body so the edit is real. pauseSending and sendDueDraft act on the
    // whole store and ignore the id.
    void perform(Operation operation, const Uuid& id)
    {
        switch (operation) {
        case Operation::updateDraft: {
            auto edited = draftWithId(id);
            edited.body = "Edited.";
            store->updateDraft(edited);
            break;
        }
        case Operation::scheduleDraft:
            store->scheduleDraft(id);
            break;
        case Operation::cancelDraft:
            store->cancelDraft(id);
            break;
        case Operation::pauseSending:
            store->pauseSending();
            break;
        case Operation::sendDueDraft:
            store->sendDueDraft();
            break;
        case Operation::recordHandOff:
            store->recordHandOff(id, std::string(handOffNote));
            break;
        }
    }
};

} // namespace

TEST_F(OutboxStoreLifecycleTest, EachOperationMakesOnlyItsListedTransitionsAndSavesThem)
{
    const auto listed = transitions();
    for (const auto operation : {Operation::updateDraft, Operation::scheduleDraft, Operation::cancelDraft,
             Operation::pauseSending, Operation::sendDueDraft, Operation::recordHandOff}) {
        for (const auto from : allStates) {
            SCOPED_TRACE(nameOf(operation) + " from " + std::string(textValue(from)));
            startSendingStore();
            auto placed
                = MessageDraft::make(MessageChannel::messages, allowedNumber, "Lunch?", std::nullopt, clock.now());
            placed.state = from;
            placed.note = earlierNote;
            // A queued draft is given a send time of now, so sendDueDraft finds it due at once;
            // drafts in other states keep no send time.
            if (from == MessageState::queued)
                placed.sendAfter = clock.now();
            // insertDraft places the draft straight into any state, including states no operation
            // could reach from a new draft.
            ASSERT_TRUE(store->insertDraft(placed));

            perform(operation, placed.id);

            const auto& draft = draftWithId(placed.id);
            const auto transition = std::ranges::find_if(
                listed, [&](const Transition& t) { return t.operation == operation && t.from == from; });
            if (transition == listed.end()) {
                EXPECT_EQ(draft, placed);
                // An unlisted pair changes nothing. Only scheduleDraft reports its refusal with
                // schedulingRefused; every other operation stays silent.
                EXPECT_EQ(store->error(),
                    operation == Operation::scheduleDraft ? std::optional<std::string>(OutboxStore::schedulingRefused)
                                                          : std::nullopt);
            } else {
                EXPECT_EQ(store->error(), std::nullopt);
                EXPECT_EQ(draft.state, transition->to);
                // A transition without a note keeps earlierNote, which was placed on every draft
                // for this check.
                EXPECT_EQ(draft.note, transition->note.value_or(earlierNote));
            }
            // The file is read back, so both changes and non-changes must match what was saved.
            EXPECT_EQ(storedDraftWithId(placed.id), draft);
            stopStore();
            // The folder is removed so the next case starts with no file from this one.
            std::filesystem::remove_all(outboxFolder);
        }
    }
}
