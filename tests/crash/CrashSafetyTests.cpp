// Real host processes killed at exact points of a send and started again: a
// message reaches Messages at most once, what was delivered is recorded on
// disk, and what was not confirmed is reported as uncertain.

#include "Bridge/MacBridgeStateFile.h"
#include "FakeCloudService.h"
#include "JsonFields.h"
#include "MacBridgeRecords.h"
#include "MessageDraft.h"
#include "ReferenceStateFilesJson.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tessimor {
namespace {

using namespace std::chrono_literals;

constexpr const char* recipient = "+14155550100";

int64_t wallMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How one run of the host ended, with everything it wrote.
struct HostExit {
    int exitStatus = -1; // when it exited
    int signal = 0; // when a signal ended it
    bool overran = false; // still running at the deadline, and killed by the test
    std::string log;

    bool killedItself() const { return signal == SIGKILL && !overran; }
    bool stoppedAtPause() const { return exitStatus == 0; }
    bool stoppedByTest() const { return signal == SIGTERM && !overran; }
    std::string describe() const
    {
        std::ostringstream text;
        if (overran)
            text << "still running at the deadline";
        else if (signal != 0)
            text << "ended by signal " << signal;
        else
            text << "exited with status " << exitStatus;
        return text.str() + "; its log:\n" + log;
    }
};

// Runs TessimorCrashHost with `arguments` and the data home as XDG_DATA_HOME,
// so that the real runner records its deliveries there. Calls `whileRunning`
// about every 5 ms until the host ends, and stops the host with SIGTERM once it
// answers true; kills it at the deadline.
HostExit runHost(const std::vector<std::string>& arguments, const std::filesystem::path& dataHome,
    const std::filesystem::path& logFile, const std::function<bool()>& whileRunning = {},
    std::chrono::milliseconds deadline = 20s)
{
    std::vector<std::string> argumentTexts{TESSIMOR_CRASH_HOST};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment{"XDG_DATA_HOME=" + dataHome.string()};
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0)
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argumentTexts[0]);

    HostExit result;
    // A descriptor that turns readable when the host ends (no libc wrapper here).
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    bool stopping = false;
    for (;;) {
        pollfd ended{exited, POLLIN, 0};
        ::poll(&ended, 1, 5);
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (whileRunning && whileRunning() && !stopping) {
            stopping = true;
            ::kill(pid, SIGTERM);
        }
        if (std::chrono::steady_clock::now() > end) {
            result.overran = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    ::close(exited);
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.log = readBytes(logFile);
    return result;
}

// How many times the real runner delivered each body, from its record.
std::map<std::string, int> deliveredBodies(const std::filesystem::path& dataHome)
{
    std::map<std::string, int> counts;
    std::ifstream record(dataHome / "TessimorMessages" / "sent.jsonl");
    for (std::string line; std::getline(record, line);) {
        const auto delivery = nlohmann::json::parse(line);
        EXPECT_EQ(delivery.at("recipient"), recipient);
        ++counts[delivery.at("body").get<std::string>()];
    }
    return counts;
}

int deliveriesOf(const std::filesystem::path& dataHome, const std::string& body)
{
    const auto counts = deliveredBodies(dataHome);
    const auto found = counts.find(body);
    return found == counts.end() ? 0 : found->second;
}

// ---------------------------------------------------------------- the bridge

struct BridgeKillPoint {
    const char* point; // where the first run kills itself
    const char* restartPoint; // where the second run kills itself, if it does
    const char* moment;
    int delivered; // messages that reach Messages over both runs
    MacReceiptState reported; // the only state the service is ever told
};

// The cycle of a fresh draft writes the state file three times: before the
// send, after it, and once the service confirmed the outcome. A restart first
// reports what is pending; its first save records that report's confirmation.
const BridgeKillPoint bridgeKillPoints[] = {
    {"state-rename-before:1", nullptr, "pre-send save, before its rename", 1, MacReceiptState::sent},
    {"state-rename-after:1", nullptr, "pre-send save, renamed, folder not yet synchronised", 0,
        MacReceiptState::uncertain},
    {"state-saved:1", nullptr, "pre-send save complete", 0, MacReceiptState::uncertain},
    {"delivery-before:1", nullptr, "Messages about to be called", 0, MacReceiptState::uncertain},
    {"delivery-after:1", nullptr, "during delivery: message out, outcome not recorded", 1, MacReceiptState::uncertain},
    {"state-rename-before:2", nullptr, "post-send save, before its rename", 1, MacReceiptState::uncertain},
    {"state-rename-after:2", nullptr, "post-send save, renamed", 1, MacReceiptState::sent},
    {"state-saved:2", nullptr, "post-send save complete", 1, MacReceiptState::sent},
    {"ack-before:1", nullptr, "before the ack is sent", 1, MacReceiptState::sent},
    {"ack-after:1", nullptr, "after the ack was answered, before it is recorded", 1, MacReceiptState::sent},
    {"state-rename-before:3", nullptr, "acknowledgement save, before its rename", 1, MacReceiptState::sent},
    {"state-rename-after:3", nullptr, "acknowledgement save, renamed", 1, MacReceiptState::sent},
    {"state-saved:3", nullptr, "acknowledgement save complete", 1, MacReceiptState::sent},
    {"delivery-after:1", "ack-after:1", "during delivery, then after the restart's report was answered", 1,
        MacReceiptState::uncertain},
    {"state-saved:1", "state-rename-before:1", "pre-send save complete, then before the restart's report is recorded",
        0, MacReceiptState::uncertain},
    {"state-saved:2", "ack-before:1", "post-send save complete, then before the restart's report is sent", 1,
        MacReceiptState::sent},
};

// A paired host against the fake service, which hands out the first approved
// draft it holds no acknowledgement for on every claim, as a service does that
// did not get the ack.
class BridgeCrashSafety : public testing::Test {
protected:
    static constexpr const char* pairingCode = "abcdefghijklmnopqrstuvwxyzABCDEF";
    static constexpr const char* accountId = "0123456789abcdef0123456789abcdef";

    TestFolder folder;
    std::filesystem::path dataHome = folder.path() / "data";
    std::filesystem::path stateFile = dataHome / "TessimorMacBridge" / "settings-and-receipts.json";
    FakeCloudService service;
    int64_t clockOrigin = wallMilliseconds();
    std::vector<MacBridgeDraft> approved;
    std::optional<std::string> handedOut;
    std::map<std::string, size_t> forgottenAcks;
    int runs = 0;
    int killedRuns = 0;

    void SetUp() override
    {
        if (std::getenv("TESSIMOR_TEST_PRIVATE_KEYRING") == nullptr)
            GTEST_SKIP() << "needs the private keyring of with-keyring.sh";
        std::filesystem::create_directories(dataHome);
        service.answer("pair",
            FakeCloudAnswer::json({{"credential", "ts_im_" + std::string(43, 'A')}, {"accountId", accountId},
                {"expiresAt", clockOrigin + int64_t{30} * 24 * 3600 * 1000}}));
        service.answer("status",
            FakeCloudAnswer::json(
                {{"name", "Crash account"}, {"running", true}, {"verovovirReady", true}, {"companionOnline", true}}));
        service.answer("ack", FakeCloudAnswer::json({{"ok", true}}));
        handOutFirstUnacknowledged();
    }

    // Every state the service was told for each draft, in order.
    std::map<std::string, std::vector<std::string>> reportedStates() const
    {
        std::map<std::string, std::vector<std::string>> states;
        for (const auto& request : service.requests()) {
            if (request.action() != "ack")
                continue;
            const auto body = nlohmann::json::parse(request.body);
            states[body.at("id").get<std::string>()].push_back(body.at("state").get<std::string>());
        }
        return states;
    }

    // The claim answer: the first approved draft without an ack beyond those
    // counted in `forgottenAcks`.
    void handOutFirstUnacknowledged()
    {
        const auto reported = reportedStates();
        std::optional<MacBridgeDraft> next;
        for (const auto& draft : approved) {
            const auto acks = reported.find(draft.id);
            const size_t forgotten = forgottenAcks.contains(draft.id) ? forgottenAcks.at(draft.id) : 0;
            if (acks == reported.end() || acks->second.size() <= forgotten) {
                next = draft;
                break;
            }
        }
        const auto nextId = next ? std::optional(next->id) : std::nullopt;
        if (handedOut == nextId && runs > 0)
            return;
        handedOut = nextId;
        service.answer("claim", FakeCloudAnswer::json({{"draft", next ? nlohmann::json(*next) : nlohmann::json()}}));
    }

    // From now on the service acts as if it had lost every ack received so far.
    void forgetAcks()
    {
        for (const auto& [id, states] : reportedStates())
            forgottenAcks[id] = states.size();
        handOutFirstUnacknowledged();
    }

    // `done` tells when to stop the host before its last pause.
    HostExit runBridge(std::vector<std::string> extra, const std::function<bool()>& done = {})
    {
        std::vector<std::string> arguments{"bridge", "--data-home", dataHome.string(), "--runner",
            TESSIMOR_MESSAGES_RUNNER, "--ca", service.routing().caFile.string(), "--clock-origin",
            std::to_string(clockOrigin)};
        for (const auto& route : service.routing().connectTo)
            arguments.insert(arguments.end(), {"--connect-to", route});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ++runs;
        return runHost(arguments, dataHome, folder.path() / ("run-" + std::to_string(runs) + ".log"), [this, &done] {
            handOutFirstUnacknowledged();
            return done && done();
        });
    }

    MacBridgeStateFile::Saved savedState() const { return decodeJson<MacBridgeStateFile::Saved>(readBytes(stateFile)); }

    static std::string draftId(int number)
    {
        const auto digits = std::to_string(number);
        return "6F9619FF-8B86-D011-B42D-" + std::string(12 - digits.size(), '0') + digits;
    }
};

TEST_F(BridgeCrashSafety, KilledAnywhereInASendDeliversAtMostOnceAndReportsWhatIsKnown)
{
    const auto pairing = runBridge({"--allow", recipient, "--pair", pairingCode, "--stop-at-pause", "1"});
    ASSERT_TRUE(pairing.stoppedAtPause()) << pairing.describe();
    ASSERT_EQ(savedState().allowed, std::set<std::string>{recipient});

    int number = 0;
    for (const auto& kill : bridgeKillPoints) {
        SCOPED_TRACE(std::string(kill.point) + (kill.restartPoint ? std::string(", ") + kill.restartPoint : "") + " ("
            + kill.moment + ")");
        const MacBridgeDraft draft{
            draftId(++number), "Crash draft " + std::to_string(number) + ": " + kill.point, recipient};
        // Each kill point counts from a ledger with nothing left to report.
        const auto before = savedState();
        for (const auto& receipt : before.ledger.receipts())
            ASSERT_TRUE(receipt.acknowledged) << receipt.id;
        approved.push_back(draft);
        handOutFirstUnacknowledged();

        const auto killed = runBridge({"--kill", kill.point, "--stop-at-pause", "20"});
        ASSERT_TRUE(killed.killedItself()) << killed.describe();
        if (kill.restartPoint) {
            ++killedRuns;
            const auto killedAgain = runBridge({"--kill", kill.restartPoint, "--stop-at-pause", "20"});
            ASSERT_TRUE(killedAgain.killedItself()) << killedAgain.describe();
        }
        ++killedRuns;
        const auto restarted = runBridge({"--stop-at-pause", "4"});
        ASSERT_TRUE(restarted.stoppedAtPause()) << restarted.describe();

        EXPECT_EQ(deliveriesOf(dataHome, draft.body), kill.delivered);
        const auto reported = reportedStates();
        ASSERT_TRUE(reported.contains(draft.id)) << "the service never heard of the draft";
        for (const auto& state : reported.at(draft.id))
            EXPECT_EQ(state, textValue(kill.reported));
        const auto saved = savedState();
        const auto receipt = saved.ledger.find(draft.id);
        ASSERT_TRUE(receipt) << "no receipt on disk";
        EXPECT_EQ(receipt->state, kill.reported);
        EXPECT_TRUE(receipt->acknowledged);
        EXPECT_FALSE(saved.paused);
    }

    // Across every run: nothing twice, and every delivery has its receipt.
    const auto saved = savedState();
    int deliveries = 0;
    for (const auto& [body, count] : deliveredBodies(dataHome)) {
        EXPECT_EQ(count, 1) << body;
        deliveries += count;
        const auto draft = std::find_if(
            approved.begin(), approved.end(), [&body](const MacBridgeDraft& one) { return one.body == body; });
        ASSERT_NE(draft, approved.end()) << body;
        EXPECT_TRUE(saved.ledger.find(draft->id)) << body;
    }

    // A service that lost every ack hands out every draft once more: each is
    // only acknowledged again, with the state on disk, and nothing is sent.
    forgetAcks();
    const auto replay = runBridge({"--stop-at-pause", "60"}, [this] { return !handedOut.has_value(); });
    ASSERT_TRUE(replay.stoppedByTest()) << replay.describe();
    const auto reported = reportedStates();
    for (const auto& draft : approved) {
        const auto& states = reported.at(draft.id);
        ASSERT_GT(states.size(), forgottenAcks.at(draft.id)) << draft.body << " was not claimed again";
        EXPECT_EQ(states.back(), textValue(saved.ledger.find(draft.id).value().state)) << draft.body;
    }
    EXPECT_EQ(deliveredBodies(dataHome).size(), static_cast<size_t>(deliveries));
    EXPECT_EQ(savedState(), saved);

    std::printf("[ CRASH    ] bridge: %zu kill scenarios (%d kills), %d host runs (1 pairing, %d killed, %zu restarts "
                "without a kill point, 1 replay of all %zu drafts), %d messages delivered\n",
        std::size(bridgeKillPoints), killedRuns, runs, killedRuns, std::size(bridgeKillPoints), approved.size(),
        deliveries);
}

// ---------------------------------------------------------------- the outbox

struct OutboxKillPoint {
    const char* point;
    const char* moment;
    int delivered;
};

// The first run saves the controls, the new draft, its queueing, the commit
// (state `sending`) and the outcome: the outcome is the fifth save.
const OutboxKillPoint outboxKillPoints[] = {
    {"delivery-before:1", "commit saved, Messages not yet called", 0},
    {"delivery-after:1", "Messages ran, outcome not recorded", 1},
    {"state-rename-before:5", "outcome save, before its rename", 1},
};

class OutboxCrashSafety : public testing::TestWithParam<OutboxKillPoint> {
protected:
    TestFolder folder;
    std::filesystem::path dataHome = folder.path() / "data";
    std::filesystem::path outboxFile = dataHome / "Tessimor" / "outbox.json";
    int64_t clockOrigin = wallMilliseconds();
    int runs = 0;

    void SetUp() override { std::filesystem::create_directories(dataHome); }

    HostExit runOutbox(std::vector<std::string> extra)
    {
        std::vector<std::string> arguments{"outbox", "--data-home", dataHome.string(), "--runner",
            TESSIMOR_MESSAGES_RUNNER, "--recipient", recipient, "--clock-origin", std::to_string(clockOrigin)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ++runs;
        return runHost(arguments, dataHome, folder.path() / ("run-" + std::to_string(runs) + ".log"));
    }

    MessageDraft storedDraft() const
    {
        const auto drafts = nlohmann::json::parse(readBytes(outboxFile)).at("drafts");
        EXPECT_EQ(drafts.size(), 1u);
        return drafts.at(0).get<MessageDraft>();
    }
};

TEST_P(OutboxCrashSafety, DraftCommittedBeforeTheKillIsUncertainAndNeverSentAgain)
{
    const auto& kill = GetParam();
    const std::string body = std::string("Outbox crash draft: ") + kill.point;

    // The draft is due 300 s of store time after scheduling, some 30 passes on;
    // the cap of 400 pauses only ends a run that never reached its kill point.
    const auto killed = runOutbox({"--schedule", body, "--kill", kill.point, "--stop-at-pause", "400"});
    ASSERT_TRUE(killed.killedItself()) << killed.describe();
    const auto committed = storedDraft();
    EXPECT_EQ(committed.state, MessageState::sending);
    ASSERT_TRUE(committed.submittedAt.has_value());
    EXPECT_EQ(deliveriesOf(dataHome, body), kill.delivered);

    // Automatic sending on again, the recipient still allowed: passes run and
    // nothing is sent; a second restart changes nothing either.
    for (const char* passes : {"6", "12"}) {
        const auto restarted = runOutbox({"--stop-at-pause", passes});
        ASSERT_TRUE(restarted.stoppedAtPause()) << restarted.describe();
        const auto recovered = storedDraft();
        EXPECT_EQ(recovered.state, MessageState::uncertain);
        EXPECT_EQ(recovered.note,
            "The app closed during sending. Check Messages before creating another draft. This message will not "
            "retry.");
        EXPECT_EQ(recovered.submittedAt, committed.submittedAt);
        EXPECT_EQ(recovered.body, body);
        EXPECT_EQ(deliveriesOf(dataHome, body), kill.delivered);
    }
    std::printf("[ CRASH    ] outbox %s: %d host runs (1 killed, 2 restarts), %d delivered\n", kill.point, runs,
        kill.delivered);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, OutboxCrashSafety, testing::ValuesIn(outboxKillPoints),
    [](const testing::TestParamInfo<OutboxKillPoint>& test) {
        std::string name;
        for (const char* character = test.param.point; *character != '\0'; ++character)
            if (std::isalnum(static_cast<unsigned char>(*character)))
                name += *character;
        return name;
    });

} // namespace
} // namespace tessimor
