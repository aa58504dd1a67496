/*
 * Tests run the real messages runner through ProcessScriptHost, or by hand through the shell.
 * XDG_DATA_HOME and XDG_CONFIG_HOME point into a TestFolder, where no settings file exists, so the
 * runner takes its record route. Each accepted delivery must append one JSON line with recipient,
 * body and a UTC time to TessimorMessages/sent.jsonl, in a 0700 folder and a 0600 file. Malformed
 * requests and record paths that cannot be written must end non-zero with no output. An unset or
 * relative XDG_DATA_HOME must fall back to HOME's .local/share. ScopedVariable and ScopedUmask put
 * the environment and umask back afterwards, since the runners inherit both.
 */
#include "Messages/MacMessages.h"
#include "Platform/ProcessScriptHost.h"
#include "TestFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

using namespace tessimor;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The runner's path is given at build time by the TESSIMOR_MESSAGES_RUNNER definition.
const std::filesystem::path runnerPath = TESSIMOR_MESSAGES_RUNNER;

// Sets an environment variable for the length of a test; runners inherit it.
class ScopedVariable {
public:
    // The current value, if any, is saved here. The destructor sets it back, or unsets the
    // variable when it had none, so no test leaks its settings into later tests.
    explicit ScopedVariable(const char* name)
        : name_(name)
    {
        if (const char* value = std::getenv(name))
            saved_ = value;
    }
    ~ScopedVariable()
    {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void set(const std::string& value) const { ::setenv(name_, value.c_str(), 1); }
    void unset() const { ::unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> saved_;
};

class ScopedUmask {
public:
    // umask returns the previous mask, which is kept and restored by the destructor.
    explicit ScopedUmask(mode_t mask)
        : saved_(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

// Accepts only text of the form YYYY-MM-DDTHH:MM:SSZ with nothing after the Z, and timegm reads
// the fields as UTC, so the local zone cannot shift the result.
std::optional<std::time_t> utcSeconds(const std::string& isoText)
{
    std::tm parts{};
    const char* end = ::strptime(isoText.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    // The exact length of 20 also rejects shorter forms that strptime would let through, such as a
    // one-digit month.
    if (end == nullptr || *end != '\0' || isoText.size() != 20)
        return std::nullopt;
    return ::timegm(&parts);
}

class MessagesStandInTest : public ::testing::Test {
protected:
    // No settings file in the config home: the record route.
    void SetUp() override
    {
        xdgDataHome.set(dataHome.string());
        // This folder is never created, so the runner finds no settings file and records.
        xdgConfigHome.set((folder.path() / "config").string());
    }

    std::filesystem::path recordFolder() const { return dataHome / "TessimorMessages"; }
    std::filesystem::path recordFile() const { return recordFolder() / "sent.jsonl"; }

    // Each line of sent.jsonl is parsed on its own. A line that is not a complete JSON value
    // throws and fails the test.
    std::vector<nlohmann::json> records() const
    {
        std::vector<nlohmann::json> parsed;
        for (const auto& line : readLines(recordFile()))
            parsed.push_back(nlohmann::json::parse(line));
        return parsed;
    }

    // The runner started by hand with `input` as its standard input.
    struct Exit {
        int status;
        std::string output;
    };
    // Input goes through a file, and the runner's standard error is discarded. The status is -1
    // unless the runner exited normally. The paths are single-quoted for the shell, so they must
    // not contain a quote.
    Exit runWithInput(const std::string& input) const
    {
        const auto in = folder.write("input", input);
        const auto out = folder.path() / "output";
        const std::string command
            = "'" + runnerPath.string() + "' < '" + in.string() + "' > '" + out.string() + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(out)};
    }

    TestFolder folder;
    // Declared after folder so that it is built from folder's path. The two ScopedVariables are
    // built before SetUp changes anything, so they save the values from outside the test.
    std::filesystem::path dataHome = folder.path() / "data";
    ScopedVariable xdgDataHome{"XDG_DATA_HOME"};
    ScopedVariable xdgConfigHome{"XDG_CONFIG_HOME"};
    // One host per test, with a 30 s limit, pointing at the real runner.
    ProcessScriptHost host{runnerPath, 30s};
};

} // namespace

TEST_F(MessagesStandInTest, RecordsADeliveryAsOneJsonLineInAPrivateFolderWhateverTheUmask)
{
    // A usual mask, no mask, and 0277, which strips the owner's write bit. Getting 0700 and 0600
    // under all three means the runner sets the modes itself. Each mask gets its own data home, so
    // every case starts without a record.
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        dataHome = folder.path() / ("data-" + std::to_string(mask));
        xdgDataHome.set(dataHome.string());
        {
            // The runner inherits the mask. It is restored before the checks below.
            const ScopedUmask umask(mask);
            ASSERT_NO_THROW(MacMessages::deliver(host, "+1 (415) 555-0100", "Hello"));
        }
        // Taken after the delivery, so the record's time must fall within 60 s of it.
        const auto now = std::time(nullptr);

        // The record ends with a line break, so the next append starts a line of its own.
        ASSERT_EQ(readBytes(recordFile()).back(), '\n');
        const auto lines = records();
        ASSERT_EQ(lines.size(), 1u);
        const auto& record = lines[0];
        // Exactly three members: recipient, body and at.
        EXPECT_EQ(record.size(), 3u);
        EXPECT_EQ(record.at("recipient"), "+1 (415) 555-0100");
        EXPECT_EQ(record.at("body"), "Hello");
        const auto at = utcSeconds(record.at("at").get<std::string>());
        ASSERT_TRUE(at.has_value()) << record.at("at");
        EXPECT_LE(std::abs(*at - now), 60);
        EXPECT_EQ(permissionsOf(recordFolder()), 0700u);
        EXPECT_EQ(permissionsOf(recordFile()), 0600u);
    }
}

TEST_F(MessagesStandInTest, AppendsEveryDeliveryInOrderWithItsTextUnchanged)
{
    // The bodies hold CR and LF, quotes, a backslash, JSON-like text and non-ASCII bytes. Reading
    // all four back in order and unchanged shows that each delivery appends without overwriting
    // and that the JSON escaping round-trips.
    const std::vector<std::pair<std::string, std::string>> deliveries{
        {"+14155550100", "First line\nsecond line\r\nthird"},
        {"Ada.Lovelace@Example.COM", "She said \"hi\" \\ and {\"left\": 1}\n"},
        {"+44 20 7946 0958",
            "caf\xC3\xA9 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
            "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"+14155550100", "Separators \xE2\x80\xA8 and \xE2\x80\xA9, tab\tend"},
    };
    for (const auto& [recipient, body] : deliveries)
        ASSERT_NO_THROW(MacMessages::deliver(host, recipient, body));

    const auto lines = records();
    ASSERT_EQ(lines.size(), deliveries.size());
    for (size_t index = 0; index < lines.size(); ++index) {
        EXPECT_EQ(lines[index].at("recipient"), deliveries[index].first);
        EXPECT_EQ(lines[index].at("body"), deliveries[index].second);
    }
}

TEST_F(MessagesStandInTest, RunsOnlyDeliverWithExactlyTwoTexts)
{
    struct Case {
        const char* handler;
        std::vector<std::string> arguments;
    };
    // The handler name must be exactly "deliver", and exactly two arguments are allowed. Other
    // names, other case and zero, one or three arguments all give error and write no record.
    const std::vector<Case> cases{
        {"send", {"+14155550100", "Hello"}},
        {"Deliver", {"+14155550100", "Hello"}},
        {"deliver", {}},
        {"deliver", {"+14155550100"}},
        {"deliver", {"+14155550100", "Hello", "again"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.handler + " with "s + std::to_string(testCase.arguments.size()));
        EXPECT_EQ(host.run(MacMessages::handlerText, testCase.handler, testCase.arguments),
            ScriptHost::Result(ScriptHost::Failure::error));
    }
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

TEST_F(MessagesStandInTest, RejectsInputThatIsNotADeliverRequest)
{
    // These are empty input, non-JSON, an array, a cut-off object, trailing text, missing or
    // wrongly typed members, and a body that is not valid UTF-8.
    const std::vector<std::string> inputs{
        "",
        "not json",
        R"(["deliver", "+14155550100", "Hello"])",
        R"({"source": "x", "handler": "deliver", "arguments": ["+14155550100", "Hello"])",
        R"({"source": "x", "handler": "deliver", "arguments": ["+14155550100", "Hello"]} trailing)",
        R"({"handler": "deliver", "arguments": ["+14155550100", "Hello"]})",
        R"({"source": 1, "handler": "deliver", "arguments": ["+14155550100", "Hello"]})",
        R"({"source": "x", "arguments": ["+14155550100", "Hello"]})",
        R"({"source": "x", "handler": "deliver"})",
        R"({"source": "x", "handler": "deliver", "arguments": "+14155550100,Hello"})",
        R"({"source": "x", "handler": "deliver", "arguments": [14155550100, "Hello"]})",
        R"({"source": "x", "handler": "deliver", "arguments": ["+14155550100", null]})",
        "{\"source\": \"x\", \"handler\": \"deliver\", \"arguments\": [\"+14155550100\", \"caf\xC3\"]}",
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        // runWithInput is used so that raw bytes reach the runner's standard input without going
        // through the host's JSON encoding.
        const auto exit = runWithInput(input);
        EXPECT_NE(exit.status, 0);
        EXPECT_EQ(exit.output, "");
    }
    EXPECT_FALSE(std::filesystem::exists(recordFile()));

    // The same request with every member valid is accepted. So the rejections above came from
    // their flaws, not from the harness.
    const auto accepted
        = runWithInput(R"({"source": "x", "handler": "deliver", "arguments": ["+14155550100", "Hello"]})");
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.output, "submitted");
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(MessagesStandInTest, NeverAnswersSubmittedWhenTheRecordCannotBeWritten)
{
    const auto elsewhere = folder.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // Each case leaves the record path unusable at a different level. The link case points the
    // record folder elsewhere, and the check after the loop shows the runner did not write through
    // the link.
    const std::vector<Case> cases{
        {"data home is a file", [&] { folder.write("data", "x"); }},
        {"record folder is a file",
            [&] {
                std::filesystem::create_directory(dataHome);
                folder.write("data/TessimorMessages", "x");
            }},
        {"record folder is a link",
            [&] {
                std::filesystem::create_directory(dataHome);
                std::filesystem::create_directory_symlink(elsewhere, recordFolder());
            }},
        {"record file is a folder", [&] { std::filesystem::create_directories(recordFile()); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clearing the data home first means each case sees only its own preparation.
        std::filesystem::remove_all(dataHome);
        testCase.prepare();
        try {
            MacMessages::deliver(host, "+14155550100", "Hello");
            // Reaching this line means deliver returned normally, which is itself the failure.
            ADD_FAILURE() << "delivered";
        } catch (const MacMessages::Failure& failure) {
            EXPECT_EQ(failure.failureCase(), MacMessages::Failure::script);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(MessagesStandInTest, UsesTheHomeDataFolderWithoutAnAbsoluteXdgDataHome)
{
    // HOME gets its own ScopedVariable, so the real value returns after the test.
    const ScopedVariable home("HOME");
    home.set((folder.path() / "home").string());
    const auto recordFileAtHome = folder.path() / "home/.local/share/TessimorMessages/sent.jsonl";
    // Both an unset and a relative XDG_DATA_HOME must give the same home-based path, created with
    // mode 0700.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional("relative/data"s)}) {
        SCOPED_TRACE(value.value_or("unset"));
        if (value)
            xdgDataHome.set(*value);
        else
            xdgDataHome.unset();
        // Removing the home each time makes each case create the folders afresh.
        std::filesystem::remove_all(folder.path() / "home");

        ASSERT_NO_THROW(MacMessages::deliver(host, "+14155550100", "Hello"));
        EXPECT_EQ(readLines(recordFileAtHome).size(), 1u);
        EXPECT_EQ(permissionsOf(recordFileAtHome.parent_path()), 0700u);
    }
    // Nothing named relative appeared in the working directory, so the relative value was not used
    // as a path.
    EXPECT_FALSE(std::filesystem::exists("relative"));
}
