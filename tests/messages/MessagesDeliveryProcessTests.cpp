/*
 * Tests run ProcessScriptHost against small shell runners written into a TestFolder. They check
 * that a request reaches the runner only as one JSON object on standard input, and that only a
 * zero exit yields the runner's output, unchanged. A missing runner, a timeout, a signal, unread
 * input and a lost exit status must each map to a ScriptHost::Failure. Each result is also passed
 * through MacMessages::deliver, which accepts only the exact answer "submitted". The fixture's
 * TearDown checks after every test that no child is left unreaped, so each host call must wait for
 * its runner. hasEnded and endsSoon read /proc to confirm that killed processes really end.
 */
#include "Messages/MacMessages.h"
#include "Platform/ProcessScriptHost.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

using namespace tessimor;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Failure = ScriptHost::Failure;

namespace {

// Gone, or only a zombie that nothing of ours will reap.
bool hasEnded(pid_t pid)
{
    // A process that no longer exists has no stat file, so the line read stays empty and counts as
    // ended.
    std::ifstream stream("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(stream, stat);
    if (stat.empty())
        return true;
    // The command name sits in parentheses and may itself hold blanks or ')', so the search starts
    // from the last ')' and skips ") " to reach the state letter; for "123 (sh) S 1 ..." that is
    // 'S'.
    const char state = stat.at(stat.rfind(')') + 2);
    return state == 'Z' || state == 'X';
}

// A killed process ends as soon as the kernel has delivered the signal.
bool endsSoon(pid_t pid)
{
    // Up to 300 polls 10 ms apart, about three seconds in all. The final check counts a process
    // that ended during the last sleep.
    for (int attempt = 0; attempt < 300 && !hasEnded(pid); ++attempt)
        std::this_thread::sleep_for(10ms);
    return hasEnded(pid);
}

// The recipient and body are fixed and valid, so only the host's answer decides the result:
// nullopt when deliver accepts it, otherwise the failure's case.
std::optional<MacMessages::Failure::Case> deliveryFailure(ScriptHost& host)
{
    try {
        MacMessages::deliver(host, "+14155550100", "Hello");
        return std::nullopt;
    } catch (const MacMessages::Failure& failure) {
        return failure.failureCase();
    }
}

class ProcessScriptHostTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every call reaps its runner, so this process has no child left.
        errno = 0;
        // A running child would make waitpid return 0, and an unreaped one its pid. Only -1 with
        // ECHILD, read after errno was cleared, shows that no child is left.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    // Each call builds a fresh host with the given limit. The 30 s default keeps ordinary cases
    // well clear of the timeout.
    static ScriptHost::Result run(
        const std::filesystem::path& runner, const std::string& body = "Hello", std::chrono::milliseconds limit = 30s)
    {
        ProcessScriptHost host(runner, limit);
        return host.run(MacMessages::handlerText, "deliver", {"+14155550100", body});
    }

    TestFolder folder;
};

} // namespace

TEST_F(ProcessScriptHostTest, SendsOneJsonRequestOnStandardInputAndNothingOnTheCommandLine)
{
    const auto dir = folder.path().string();
    // The runner stores its argument count and all of its standard input, then answers. The
    // arguments hold blanks, brackets, a line break, quotes and non-ASCII bytes, so any leak onto
    // the command line or any escaping slip would show.
    const auto runner = folder.writeRunner(
        "runner", "printf '%s' \"$#\" > '" + dir + "/argc'\ncat > '" + dir + "/request'\nprintf submitted\n");
    const std::vector<std::string> arguments{"+1 (415) 555-0100", "Line 1\n\"two\" \xE2\x9C\x93"};

    ProcessScriptHost host(runner, 30s);
    EXPECT_EQ(host.run(MacMessages::handlerText, "deliver", arguments), ScriptHost::Result("submitted"s));

    // "0" is $#: the runner got no command-line arguments at all.
    EXPECT_EQ(readBytes(folder.path() / "argc"), "0");
    const nlohmann::json expected{
        {"source", std::string(MacMessages::handlerText)}, {"handler", "deliver"}, {"arguments", arguments}};
    // Comparing parsed JSON rather than bytes lets member order and spacing vary, but still
    // requires exactly these three members with these values.
    EXPECT_EQ(nlohmann::json::parse(readBytes(folder.path() / "request")), expected);
}

TEST_F(ProcessScriptHostTest, AnswersTheOutputOnlyOfARunnerThatExitsZero)
{
    struct Case {
        const char* name;
        const char* script;
        ScriptHost::Result expected;
    };
    // The exit status alone decides the result. Output of any case, blank or line break comes back
    // untrimmed. Printing "submitted" and then dying by a signal gives killed, and 70000 bytes of
    // output gives error.
    const std::vector<Case> cases{
        {"answers submitted", "cat >/dev/null\nprintf submitted\n", "submitted"s},
        {"exits non-zero after answering", "cat >/dev/null\nprintf submitted\nexit 3\n", Failure::error},
        {"answers other text", "cat >/dev/null\nprintf done\n", "done"s},
        {"answers in other case", "cat >/dev/null\nprintf Submitted\n", "Submitted"s},
        {"answers with a trailing blank", "cat >/dev/null\nprintf 'submitted '\n", "submitted "s},
        {"answers with a line break", "cat >/dev/null\necho submitted\n", "submitted\n"s},
        {"answers nothing", "cat >/dev/null\n", ""s},
        {"is killed by a signal", "cat >/dev/null\nprintf submitted\nkill -KILL $$\n", Failure::killed},
        {"answers more than the limit", "cat >/dev/null\nhead -c 70000 /dev/zero\n", Failure::error},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto runner = folder.writeRunner("runner", testCase.script);
        EXPECT_EQ(run(runner), testCase.expected);

        ProcessScriptHost host(runner, 30s);
        // Only the exact text "submitted" lets deliver succeed. "Submitted", "submitted\n", empty
        // output and every Failure all become MacMessages::Failure::script.
        const bool answersSubmitted = testCase.expected == ScriptHost::Result("submitted"s);
        EXPECT_EQ(deliveryFailure(host), answersSubmitted ? std::nullopt : std::optional(MacMessages::Failure::script));
    }
}

TEST_F(ProcessScriptHostTest, CannotStartARunnerThatIsMissingOrNotAProgram)
{
    // These are an empty path, a missing file, a directory, a file without execute permission, and
    // an executable with no interpreter line. The last must fail to start too, so the host does
    // not fall back to running the file through a shell.
    const std::vector<std::filesystem::path> runners{
        "",
        folder.path() / "missing",
        folder.path(),
        folder.write("not-executable", "#!/bin/sh\nprintf submitted\n", 0644),
        folder.write("no-interpreter-line", "printf submitted\n", 0755),
    };
    for (const auto& runner : runners) {
        SCOPED_TRACE(runner);
        EXPECT_EQ(run(runner), ScriptHost::Result(Failure::cannotStart));
    }
}

TEST_F(ProcessScriptHostTest, KillsARunnerAndWhatItStartedAtTheTimeLimit)
{
    const auto dir = folder.path().string();
    // The runner writes its own pid and the pid of a background sleep, then waits on it, so it
    // outlives the 1 s limit. Killing only the runner would leave the sleep running and fail the
    // last check.
    const auto runner = folder.writeRunner(
        "runner", "echo $$ > '" + dir + "/pid'\nsleep 30 &\necho $! > '" + dir + "/child'\nwait\n");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(runner, "Hello", 1s), ScriptHost::Result(Failure::timedOut));
    const auto elapsed = std::chrono::steady_clock::now() - started;

    // At least the limit, and far under the 30 s sleep. The answer therefore comes from the
    // timeout and not from the sleep ending; 5 s leaves room for the kill and the reap.
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 5s);
    // endsSoon is used because signal delivery is not instant. A zombie counts as ended.
    EXPECT_TRUE(endsSoon(std::stoi(readBytes(folder.path() / "pid"))));
    EXPECT_TRUE(endsSoon(std::stoi(readBytes(folder.path() / "child"))));
}

TEST_F(ProcessScriptHostTest, SurvivesARunnerThatNeverReadsItsInput)
{
    struct Case {
        const char* name;
        const char* script;
        ScriptHost::Result expected;
    };
    // One runner closes standard input and then answers, the other exits at once. In both cases
    // the host's write of the body meets a closed pipe.
    const std::vector<Case> cases{
        {"closes its input and answers", "exec 0<&-\nprintf submitted\n", "submitted"s},
        {"exits at once", "exit 4\n", Failure::error},
    };
    // Far more than a pipe holds, so that writing it must meet the closed end.
    const std::string longBody(1024 * 1024, 'x');
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Even though most of the body was never read, the result must still follow the runner's
        // exit: output on a zero exit, error otherwise.
        EXPECT_EQ(run(folder.writeRunner("runner", testCase.script), longBody), testCase.expected);

        // After the run, SIGPIPE must be neither blocked in this thread nor left pending.
        // Otherwise a later write to a closed pipe would behave differently, or a queued signal
        // would strike once it is unblocked.
        sigset_t blocked;
        sigset_t pending;
        pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
        sigpending(&pending);
        EXPECT_EQ(sigismember(&blocked, SIGPIPE), 0);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    }
}

TEST_F(ProcessScriptHostTest, NeverAnswersWithoutTheRunnersExitStatus)
{
    // With SIGCHLD ignored the kernel reaps the runner itself, so its status is lost.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous { };
    // ASSERT stops the test before the run if SIGCHLD cannot be ignored. The previous disposition
    // is put back right after the run, so later tests reap normally.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    const auto result = run(folder.writeRunner("runner", "cat >/dev/null\nprintf submitted\n"));
    ::sigaction(SIGCHLD, &previous, nullptr);

    // The runner printed "submitted" and exited zero, yet without its status the host must answer
    // error and never pass the text on.
    EXPECT_EQ(result, ScriptHost::Result(Failure::error));
}
