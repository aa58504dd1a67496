#include "Platform/ProcessScriptHost.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

extern char** environ;

namespace tessimor {
namespace {

using Clock = std::chrono::steady_clock;
using Failure = ScriptHost::Failure;

constexpr size_t chunkSize = 64 * 1024;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1)
        : fd_(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Moves a descriptor above the standard streams, so that placing one pipe end
// on the runner's standard input can never overwrite the other end.
UniqueFd aboveStandardStreams(UniqueFd fd)
{
    if (!fd.isOpen() || fd.get() > STDERR_FILENO)
        return fd;
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

std::optional<Pipe> makePipe()
{
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        return std::nullopt;
    Pipe pipe{aboveStandardStreams(UniqueFd(fds[0])), aboveStandardStreams(UniqueFd(fds[1]))};
    if (!pipe.readEnd.isOpen() || !pipe.writeEnd.isOpen())
        return std::nullopt;
    return pipe;
}

// A descriptor that becomes readable when the process ends. Called through
// syscall: the C library's declaration of pidfd_open lacks C linkage on Debian 12.
int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The runner starts in a process group of its own, so that a time-out kills
// whatever it started as well, with no blocked signals and the default SIGPIPE
// action whatever this process does with them. It inherits the environment,
// the two pipes as its standard input and output, standard error, and no
// other descriptor.
bool spawnRunner(const std::filesystem::path& program, int input, int output, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaultSignals;
    sigemptyset(&defaultSignals);
    sigaddset(&defaultSignals, SIGPIPE);
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    const bool prepared = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO) == 0
        && posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0
        && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0
        && posix_spawnattr_setflags(&attributes, flags) == 0 && posix_spawnattr_setpgroup(&attributes, 0) == 0
        && posix_spawnattr_setsigmask(&attributes, &noSignals) == 0
        && posix_spawnattr_setsigdefault(&attributes, &defaultSignals) == 0;
    std::string path = program.string();
    std::array<char*, 2> argv{path.data(), nullptr};
    const bool started = prepared && posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// Blocks SIGPIPE in this thread while it writes to a runner that may have
// stopped reading, and discards the SIGPIPE those writes raised: a closed
// pipe then shows as EPIPE instead of ending the application.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        const sigset_t pipeOnly = onlySigpipe();
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
    }

    ~SigpipeBlock()
    {
        if (!wasPending_) {
            const sigset_t pipeOnly = onlySigpipe();
            const timespec immediately{};
            sigtimedwait(&pipeOnly, nullptr, &immediately);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    static sigset_t onlySigpipe()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        return set;
    }

    sigset_t previous_{};
    bool wasPending_ = false;
};

int waitMilliseconds(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// One started runner. Until it has been reaped, destroying this kills its
// process group and reaps it, so every way out of a call leaves no child.
class RunnerProcess {
public:
    explicit RunnerProcess(const std::filesystem::path& program);
    ~RunnerProcess();
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    bool isWatched() const { return pidFd_.isOpen(); }

    // Writes the request, reads the result and waits for the exit until the deadline.
    ScriptHost::Result exchange(std::string_view request, Clock::time_point deadline);

private:
    void writeSome(std::string_view request);
    void readAvailable();
    std::optional<int> reap();
    void killAndReap();

    pid_t pid_ = -1;
    bool reaped_ = true;
    UniqueFd pidFd_;
    UniqueFd input_;
    UniqueFd output_;
    size_t written_ = 0;
    std::string result_;
    bool resultTooLong_ = false;
};

RunnerProcess::RunnerProcess(const std::filesystem::path& program)
{
    auto inputPipe = makePipe();
    auto outputPipe = makePipe();
    if (!inputPipe || !outputPipe)
        return;
    if (!spawnRunner(program, inputPipe->readEnd.get(), outputPipe->writeEnd.get(), pid_))
        return;
    reaped_ = false;
    input_ = std::move(inputPipe->writeEnd);
    output_ = std::move(outputPipe->readEnd);
    // Without a pidfd the runner is killed before it received a request.
    if (setNonBlocking(input_.get()) && setNonBlocking(output_.get()))
        pidFd_ = UniqueFd(openPidFd(pid_));
}

RunnerProcess::~RunnerProcess()
{
    if (!reaped_)
        killAndReap();
}

ScriptHost::Result RunnerProcess::exchange(std::string_view request, Clock::time_point deadline)
{
    const SigpipeBlock sigpipeBlock;
    bool exited = false;
    while (!exited) {
        if (Clock::now() >= deadline) {
            killAndReap();
            return Failure::timedOut;
        }
        std::array<pollfd, 3> watched{
            {{pidFd_.get(), POLLIN, 0}, {output_.get(), POLLIN, 0}, {input_.get(), POLLOUT, 0}}};
        const int ready = ::poll(watched.data(), watched.size(), waitMilliseconds(deadline));
        if (ready < 0 && errno != EINTR) {
            killAndReap();
            return Failure::error;
        }
        if (watched[2].revents != 0)
            writeSome(request);
        if (watched[1].revents != 0)
            readAvailable();
        exited = watched[0].revents != 0;
    }
    // A child of the runner may still hold standard output open: take what the
    // runner wrote before it ended and stop there.
    readAvailable();
    const auto status = reap();
    if (status && WIFSIGNALED(*status))
        return Failure::killed;
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || resultTooLong_)
        return Failure::error;
    return std::move(result_);
}

// Once the whole request is written, or the runner stopped reading, its
// standard input is closed.
void RunnerProcess::writeSome(std::string_view request)
{
    const size_t length = std::min(request.size() - written_, chunkSize);
    const ssize_t count = ::write(input_.get(), request.data() + written_, length);
    if (count > 0)
        written_ += static_cast<size_t>(count);
    const bool blocked = count < 0 && (errno == EAGAIN || errno == EINTR);
    if (written_ == request.size() || (count <= 0 && !blocked))
        input_.reset();
}

void RunnerProcess::readAvailable()
{
    std::array<char, chunkSize> buffer{};
    while (output_.isOpen()) {
        const ssize_t count = ::read(output_.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN)
            return;
        if (count <= 0) {
            output_.reset();
            return;
        }
        result_.append(buffer.data(), static_cast<size_t>(count));
        if (result_.size() > ProcessScriptHost::resultLimit) {
            resultTooLong_ = true;
            output_.reset();
        }
    }
}

// No status when the runner cannot be waited for (SIGCHLD ignored by this
// process): its outcome is then unknown.
std::optional<int> RunnerProcess::reap()
{
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    reaped_ = true;
    return waited == pid_ ? std::optional(status) : std::nullopt;
}

// The group is killed before the leader is reaped, so its identifier cannot
// have passed to another process group.
void RunnerProcess::killAndReap()
{
    ::kill(-pid_, SIGKILL);
    reap();
}

} // namespace

std::filesystem::path ProcessScriptHost::defaultRunner()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return executable.parent_path() / "tessimor-messages";
}

ProcessScriptHost::ProcessScriptHost(std::filesystem::path runner, std::chrono::milliseconds timeLimit)
    : runner_(std::move(runner))
    , timeLimit_(timeLimit)
{
}

ScriptHost::Result ProcessScriptHost::run(
    std::string_view source, std::string_view handler, const std::vector<std::string>& arguments)
{
    const auto deadline = Clock::now() + timeLimit_;
    std::string request;
    try {
        request = nlohmann::json{{"source", std::string(source)}, {"handler", std::string(handler)},
            {"arguments", arguments}}
                      .dump();
    } catch (const nlohmann::json::type_error&) {
        return Failure::cannotStart; // text that is not UTF-8 has no JSON form
    }
    RunnerProcess runner(runner_);
    if (!runner.isWatched())
        return Failure::cannotStart;
    return runner.exchange(request, deadline);
}

} // namespace tessimor
