// tessimor-console itself, offscreen, started as the application starts it,
// with the web engine's proxy (the environment's https_proxy) a local one:
// what the application relies on when it starts one.
#include "ConsoleProcessMessage.h"
#include "Eventually.h"
#include "FakeCloudService.h"
#include "ProcessTree.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

constexpr auto limit = 60s;

int listeningSocket()
{
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listening, 16) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    return listening;
}

int portOf(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool accepts(int port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// A port nothing listens on, for now.
int freePort()
{
    const int listening = listeningSocket();
    const int port = portOf(listening);
    ::close(listening);
    return port;
}

// An HTTP proxy on 127.0.0.1 that tunnels every CONNECT to one local port,
// and counts the tunnels that ended.
class TunnelProxy {
public:
    explicit TunnelProxy(int target)
        : target_(target)
        , listening_(listeningSocket())
        , acceptor_([this] { acceptAll(); })
    {
    }
    ~TunnelProxy()
    {
        ::shutdown(listening_, SHUT_RDWR);
        acceptor_.join();
        for (auto& tunnel : tunnels_)
            tunnel.join();
        ::close(listening_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(portOf(listening_)); }
    std::vector<std::string> targets() const
    {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    int ended() const { return ended_; }

private:
    void acceptAll()
    {
        for (;;) {
            const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            tunnels_.emplace_back([this, client] { tunnel(client); });
        }
    }

    void tunnel(int client)
    {
        std::string request;
        char buffer[16 * 1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::read(client, buffer, sizeof buffer);
            if (count <= 0) {
                ::close(client);
                return;
            }
            request.append(buffer, static_cast<size_t>(count));
        }
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(request.substr(0, request.find("\r\n")));
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(target_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            for (bool open = true; open && ::poll(ends, 2, -1) > 0;) {
                for (int side = 0; side < 2 && open; ++side) {
                    if (!ends[side].revents)
                        continue;
                    const ssize_t count = ::read(ends[side].fd, buffer, sizeof buffer);
                    open = count > 0
                        && ::send(ends[1 - side].fd, buffer, static_cast<size_t>(count), MSG_NOSIGNAL) == count;
                }
            }
        }
        ::close(server);
        ::close(client);
        ++ended_;
    }

    int target_;
    int listening_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::atomic<int> ended_ = 0;
    std::vector<std::thread> tunnels_;
    std::thread acceptor_;
};

// This process's environment with a home and XDG folders in `home`, on the
// offscreen platform, and with `variables`.
std::map<std::string, std::string> withHome(
    const std::filesystem::path& home, const std::map<std::string, std::string>& variables)
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        environment[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
    }
    environment["HOME"] = home.string();
    environment["XDG_DATA_HOME"] = (home / "data").string();
    environment["XDG_CONFIG_HOME"] = (home / "config").string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto& [name, value] : variables)
        environment[name] = value;
    return environment;
}

// Starts a program as `user` when given (the test runs as root), after
// `prepare` ran in its process.
pid_t startAs(
    std::optional<uid_t> user, std::vector<std::string> arguments,
    const std::map<std::string, std::string>& environment, const std::function<void()>& prepare = [] {})
{
    std::vector<std::string> texts;
    for (const auto& [name, value] : environment)
        texts.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (user
            && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0
                || ::setresuid(*user, *user, *user) != 0))
            ::_exit(126);
        prepare();
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// tessimor-console as the application starts it: its channel's end passed by
// number and, for standard output, a pipe of the test's own.
class Console {
public:
    // Runs as `user` when given, from a test that runs as root; its standard
    // error goes to `errorLog` when given; it is handed `sessionCookies` first,
    // as the application hands over those of the console before it.
    Console(const std::filesystem::path& home, const std::map<std::string, std::string>& variables,
        std::optional<uid_t> user = std::nullopt, const std::filesystem::path& errorLog = {},
        const std::vector<ConsoleSessionCookie>& sessionCookies = {})
    {
        int channel[2];
        int output[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the console's channel");
        channel_ = channel[0];
        output_ = output[0];
        struct stat status { };
        ::fstat(channel[1], &status);
        consoleEnd_ = "socket:[" + std::to_string(status.st_ino) + "]";

        const int consoleEnd = channel[1];
        const int outputEnd = output[1];
        const int errorEnd
            = errorLog.empty() ? -1 : ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = startAs(user,
            {TESSIMOR_CONSOLE_PROGRAM, "--channel", std::to_string(consoleEnd), "--path", "/twin/outbox"},
            withHome(home, variables), [consoleEnd, outputEnd, errorEnd] {
                ::dup2(outputEnd, STDOUT_FILENO);
                if (errorEnd >= 0)
                    ::dup2(errorEnd, STDERR_FILENO);
                ::fcntl(consoleEnd, F_SETFD, 0);
            });
        if (errorEnd >= 0)
            ::close(errorEnd);
        ::close(channel[1]);
        ::close(output[1]);
        // As the application does, before anything else.
        send({ConsoleProcessMessage::sessionCookies, {}, 0, sessionCookies});
    }

    ~Console()
    {
        closeChannel();
        if (pid_ > 0 && !exitStatus_)
            ProcessTree::kill(pid_);
        ::close(output_);
    }

    pid_t pid() const { return pid_; }
    // How the console's end of the channel shows in /proc/PID/fd.
    const std::string& consoleEnd() const { return consoleEnd_; }

    // The console's next reports, waiting up to the limit for any.
    std::vector<ConsoleProcessMessage> reports()
    {
        pollfd ready{channel_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) != 1)
            return {};
        char buffer[4096];
        const ssize_t count = ::read(channel_, buffer, sizeof buffer);
        return count > 0 ? reader_.read(std::string_view(buffer, static_cast<size_t>(count)))
                         : std::vector<ConsoleProcessMessage>{};
    }

    void send(const ConsoleProcessMessage& message) { sendBytes(message.encoded()); }
    void sendBytes(const std::string& bytes)
    {
        ASSERT_EQ(::send(channel_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Whether every process holding the standard output it was started with
    // has closed it, so that nothing more can be written there.
    bool outputClosed() const
    {
        pollfd ready{output_, POLLIN, 0};
        char byte = 0;
        return ::poll(&ready, 1, 0) == 1 && ::read(output_, &byte, 1) == 0;
    }

    void closeChannel()
    {
        if (channel_ >= 0)
            ::close(channel_);
        channel_ = -1;
    }

    std::optional<int> waitForExit()
    {
        exitStatus_ = ProcessTree::waitForExit(pid_, limit);
        return exitStatus_;
    }

private:
    pid_t pid_ = -1;
    int channel_ = -1;
    int output_ = -1;
    std::string consoleEnd_;
    ConsoleProcessReader reader_;
    std::optional<int> exitStatus_;
};

std::vector<std::string> openDescriptors(pid_t pid)
{
    std::vector<std::string> targets;
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone))
        targets.push_back(std::filesystem::read_symlink(entry.path(), gone).string());
    return targets;
}

// Whether the process's private /proc files are owned by root although the
// process is not root's: how a process that is not dumpable shows to others.
bool shownAsNotDumpable(pid_t pid)
{
    struct stat folder { };
    if (::stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &folder) != 0)
        return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Uid:"))
            return folder.st_uid == 0 && std::stoi(line.substr(4)) != 0;
    return false;
}

TEST(ConsoleProgram, KeepsItsChannelFromTheEngineTakesRequestsAndEndsWithItsEngineWhenTheChannelEnds)
{
    ProcessTree::adoptOrphans();
    TestFolder home;
    Console console(home.path(), {{"https_proxy", "http://127.0.0.1:9"}});

    const auto reports = console.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().kind, ConsoleProcessMessage::windowReady);
    EXPECT_NE(reports.front().window, 0u);
    const auto engine = ProcessTree::descendants(console.pid());
    EXPECT_FALSE(engine.empty()) << "the console started no web engine process";
    // No process but the console holds its end of the channel, and none, the
    // console included, holds the standard output it was started with.
    for (const pid_t process : engine) {
        const auto descriptors = openDescriptors(process);
        EXPECT_EQ(std::count(descriptors.begin(), descriptors.end(), console.consoleEnd()), 0)
            << "engine process " << process << " holds the console's channel";
    }
    const auto own = openDescriptors(console.pid());
    EXPECT_EQ(std::count(own.begin(), own.end(), console.consoleEnd()), 1);
    EXPECT_TRUE(console.outputClosed()) << "a process can still write where the console's reports once went";

    // Requests it takes without a sign-in running, and a line it drops.
    console.send({ConsoleProcessMessage::open, "/twin/verovovir", 0});
    console.send({ConsoleProcessMessage::callback, "tessimor://auth?code=a&state=b", 0});
    console.sendBytes("{\"open\":\n");
    console.closeChannel();

    EXPECT_EQ(console.waitForExit(), 0);
    EXPECT_TRUE(within(30s, [] {
        ProcessTree::reapEnded();
        return ProcessTree::descendants(getpid()).empty();
    })) << "a web engine process outlived the console";
}

// The environment and the command line cannot weaken the engine: no DevTools
// server opens, and an untrusted certificate is refused, whatever they say.
TEST(ConsoleProgram, TheEnvironmentCannotWeakenTheEngine)
{
    ProcessTree::adoptOrphans();
    FakeCloudService service; // its authority is trusted nowhere here
    const int devTools = freePort();
    // The engine's own switches win over QTWEBENGINE_REMOTE_DEBUGGING, so each is tried alone.
    const std::map<std::string, std::string> environments[] = {
        {{"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(devTools)},
            {"QTWEBENGINE_CHROMIUM_FLAGS", "--ignore-certificate-errors"}},
        {{"QTWEBENGINE_CHROMIUM_FLAGS",
            "--ignore-certificate-errors --no-sandbox --remote-debugging-port=" + std::to_string(devTools)}},
    };
    for (auto environment : environments) {
        TestFolder home;
        TunnelProxy proxy(service.port());
        environment["https_proxy"] = proxy.url();
        Console console(home.path(), environment);

        // Once the engine tried the service, which it does after any DevTools
        // server would have started, and gave up on it or was answered.
        ASSERT_TRUE(within(limit, [&] { return proxy.ended() > 0 || !service.requests().empty(); }));
        ASSERT_FALSE(proxy.targets().empty());
        EXPECT_EQ(proxy.targets().front().rfind("CONNECT app.tessimor.ai:443 ", 0), 0u) << proxy.targets().front();
        EXPECT_TRUE(service.requests().empty()) << "the console took the untrusted certificate";
        EXPECT_FALSE(accepts(devTools)) << "DevTools opened for " << environment.begin()->first;

        console.closeChannel();
        EXPECT_EQ(console.waitForExit(), 0);
    }
}

std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Standard error is what the application shows as the console's log: the
// engine's configuration, written at every start, stays out of it unless the
// user's own logging rules ask for it.
TEST(ConsoleProgram, KeepsTheEnginesConfigurationOffStandardErrorUnlessAskedFor)
{
    ProcessTree::adoptOrphans();
    const std::string dump = "Init Parameters:";
    for (const bool asked : {false, true}) {
        TestFolder home;
        const auto errorLog = home.path() / "stderr.log";
        std::map<std::string, std::string> environment{{"https_proxy", "http://127.0.0.1:9"}};
        if (asked)
            environment["QT_LOGGING_RULES"] = "qt.webenginecontext.info=true";
        Console console(home.path(), environment, std::nullopt, errorLog);
        // Its window is ready once the engine has started for the page.
        ASSERT_EQ(console.reports().size(), 1u);
        console.closeChannel();
        EXPECT_EQ(console.waitForExit(), 0);

        const std::string written = contentOf(errorLog);
        EXPECT_EQ(written.find(dump) != std::string::npos, asked) << written;
        EXPECT_EQ(written.find("Sandboxing disabled by user."), std::string::npos) << written;
    }
}

// Switches the engine would read from the command line end the console at once.
TEST(ConsoleProgram, RefusesAnyArgumentOfItsOwn)
{
    for (const char* argument : {"--remote-debugging-port=9222", "--no-sandbox", "--ignore-certificate-errors"}) {
        const pid_t console = ProcessTree::start({TESSIMOR_CONSOLE_PROGRAM, "--channel", "3", argument});
        EXPECT_EQ(ProcessTree::waitForExit(console, limit), 2) << argument;
    }
}

// The console holds the session cookie: it is not dumpable, so no core file
// holds it and no other process of its user may read its memory. Seen from a
// user other than root, which the test can tell apart.
TEST(ConsoleProgram, IsNotDumpable)
{
    ProcessTree::adoptOrphans();
    TestFolder home;
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chown(home.path().c_str(), nobody, nobody), 0);
    Console console(home.path(), {{"https_proxy", "http://127.0.0.1:9"}}, nobody);

    EXPECT_TRUE(within(limit, [&] { return shownAsNotDumpable(console.pid()); }));
    console.closeChannel();
    console.waitForExit();
}

// tessimor holds the bearer credential: it is not dumpable either.
TEST(TessimorProgram, IsNotDumpable)
{
    ProcessTree::adoptOrphans();
    TestFolder home;
    constexpr uid_t nobody = 65534;
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    for (const auto& folder : {home.path(), runtime})
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    const pid_t tessimor = startAs(nobody, {TESSIMOR_EXECUTABLE},
        withHome(home.path(),
            {{"XDG_RUNTIME_DIR", runtime.string()}, {"https_proxy", "http://127.0.0.1:9"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}));

    EXPECT_TRUE(within(limit, [&] { return shownAsNotDumpable(tessimor); }));
    ProcessTree::kill(tessimor);
    EXPECT_TRUE(within(30s, [] {
        ProcessTree::reapEnded();
        return ProcessTree::descendants(getpid()).empty();
    })) << "the console outlived the application";
}

} // namespace
