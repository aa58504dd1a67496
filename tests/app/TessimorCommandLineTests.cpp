// tessimor itself answers --help and --version as command-line programs do,
// before it looks for a running instance: with one listening, those answers
// still come, and nothing is handed over, while a URL still is. The listener
// here is a plain socket where the instance's socket is, which records what
// each start hands over. TESSIMOR_UNDER_TEST names another tessimor to check
// (the installed one), instead of the build tree's.
#include "ProcessTree.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

std::string tessimorUnderTest()
{
    const char* other = std::getenv("TESSIMOR_UNDER_TEST");
    return other && *other ? other : TESSIMOR_EXECUTABLE;
}

std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A running instance as later starts see it: a socket listening in the
// runtime folder, where a hand-over waits until it is taken.
class ListeningInstance {
public:
    explicit ListeningInstance(const std::filesystem::path& runtimeFolder)
        : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = (runtimeFolder / "tessimor-instance").string();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(socket_, 8) != 0)
            throw std::runtime_error("cannot listen where the instance's socket is");
    }
    ~ListeningInstance() { ::close(socket_); }

    // What the next waiting hand-over carried, or nothing when none waits.
    std::optional<std::string> takeHandOver()
    {
        const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return std::nullopt;
        std::string bytes;
        char buffer[512];
        ssize_t count = 0;
        while ((count = ::read(connection, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(count));
        ::close(connection);
        return bytes;
    }

private:
    int socket_;
};

struct Start {
    std::vector<std::string> arguments;
    std::string output; // what standard output must show ("" for nothing)
    std::string handedOver; // what the instance must receive ("" for no hand-over)
};

TEST(TessimorCommandLine, HelpAndVersionAnswerBeforeAnyHandOverAndAUrlStillHandsOver)
{
    const std::string help = "Usage: tessimor [URL]\n";
    const std::string url = "tessimor://auth/callback?code=abc";
    const std::vector<Start> starts = {
        {{"--help"}, help, ""},
        {{"-h"}, help, ""},
        {{url, "--help"}, help, ""},
        {{"--version"}, "tessimor " TESSIMOR_VERSION "\n", ""},
        {{url}, "", url},
    };

    TestFolder runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    ListeningInstance instance(runtime.path());
    const auto output = runtime.path() / "output";
    for (const auto& start : starts) {
        std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" >\"$TEST_OUTPUT\"", tessimorUnderTest()};
        command.insert(command.end(), start.arguments.begin(), start.arguments.end());
        const pid_t pid = ProcessTree::start(command,
            {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"TEST_OUTPUT", output.string()}, {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "offscreen"}});
        const std::string arguments = testing::PrintToString(start.arguments);
        EXPECT_EQ(ProcessTree::waitForExit(pid, 30s), 0) << arguments;

        const std::string shown = contentOf(output);
        if (start.output == help)
            EXPECT_EQ(shown.rfind(help, 0), 0u) << arguments << " showed: " << shown;
        else
            EXPECT_EQ(shown, start.output) << arguments;
        const auto handedOver = instance.takeHandOver();
        if (start.handedOver.empty())
            EXPECT_FALSE(handedOver) << arguments << " was handed over: " << handedOver.value_or("");
        else
            EXPECT_NE(handedOver.value_or("").find(start.handedOver), std::string::npos) << arguments;
    }
}

} // namespace
