// The whole chain of the demo with tessimor itself: the console page of the
// fake cloud service hands its pairing code over, Tessimor pairs, claims the
// approved draft and hands it to the Messages stand-in, once. Runs under
// xvfb-run inside scripts/with-fake-cloud.sh, where the service's host names
// lead to tessimor-fake-cloud and its authority is trusted; the service
// hands the draft out on every claim, as after a lost acknowledgement.
#include "Eventually.h"
#include "ProcessTree.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

// Pairing, the first cycle and the runner, on a loaded machine.
constexpr auto limit = 60s;
const std::string tessimor = TESSIMOR_EXECUTABLE;
const std::string allowContact = TESSIMOR_ALLOW_CONTACT;
const std::string pairingCode = TESSIMOR_FAKE_CLOUD_PAIRING_CODE;
const std::string recipient = TESSIMOR_FAKE_CLOUD_RECIPIENT;
const std::string body = TESSIMOR_FAKE_CLOUD_BODY;
// The fake service numbers its drafts from 1.
const std::string draftId = "00000000-0000-4000-8000-000000000001";

std::vector<nlohmann::json> jsonLines(const std::filesystem::path& path)
{
    std::vector<nlohmann::json> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        if (auto parsed = nlohmann::json::parse(line, nullptr, false); !parsed.is_discarded())
            lines.push_back(std::move(parsed));
    return lines;
}

class TessimorWithFakeCloud : public testing::Test {
protected:
    void SetUp() override
    {
        const char* log = std::getenv("TESSIMOR_FAKE_CLOUD_LOG");
        const char* dataHome = std::getenv("XDG_DATA_HOME");
        if (!log || !dataHome)
            GTEST_SKIP() << "runs only inside scripts/with-fake-cloud.sh";
        serviceLog = log;
        sent = std::filesystem::path(dataHome) / "TessimorMessages" / "sent.jsonl";
        ASSERT_EQ(ProcessTree::waitForExit(ProcessTree::start({allowContact, dataHome, recipient}), limit), 0);
    }

    void TearDown() override
    {
        if (app > 0)
            ProcessTree::kill(app);
    }

    void start() { app = ProcessTree::start({tessimor}, {{"QT_QPA_PLATFORM", "xcb"}}); }

    void quit()
    {
        ::kill(app, SIGTERM);
        EXPECT_EQ(ProcessTree::waitForExit(app, limit), 0);
        app = 0;
    }

    // The requests the service received that match all of `fields`.
    size_t received(const nlohmann::json& fields) const
    {
        size_t count = 0;
        for (const auto& request : jsonLines(serviceLog)) {
            bool matches = true;
            for (const auto& [name, value] : fields.items())
                matches = matches && request.value(name, nlohmann::json()) == value;
            count += matches ? 1 : 0;
        }
        return count;
    }

    std::filesystem::path serviceLog;
    std::filesystem::path sent;
    pid_t app = 0;
};

TEST_F(TessimorWithFakeCloud, PairsThroughTheConsolePageAndDeliversTheApprovedDraftOnce)
{
    const nlohmann::json page{{"method", "GET"}, {"path", "/twin/verovovir"}};
    const nlohmann::json pairing{{"action", "pair"}, {"code", pairingCode}};
    const nlohmann::json acknowledged{{"action", "ack"}, {"id", draftId}, {"state", "sent"}};

    start();
    ASSERT_TRUE(within(limit, [&] { return received(page) >= 1; })) << "the console page was never requested";
    ASSERT_TRUE(within(limit, [&] { return received(pairing) >= 1; })) << "the page's pairing code never arrived";
    ASSERT_TRUE(within(limit, [&] { return received(acknowledged) >= 1; })) << "the draft was never acknowledged";
    const auto delivered = jsonLines(sent);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].value("recipient", ""), recipient);
    EXPECT_EQ(delivered[0].value("body", ""), body);
    quit();

    // The service hands the same draft out again: the next start only
    // acknowledges it.
    const size_t acknowledgements = received(acknowledged);
    start();
    ASSERT_TRUE(within(limit, [&] { return received(acknowledged) > acknowledgements; }))
        << "the draft handed out again was never acknowledged";
    EXPECT_EQ(jsonLines(sent).size(), 1u);
    quit();
}

} // namespace
