/*
 * Implements the process helpers with POSIX spawn and wait calls and by reading the text files
 * under /proc. start builds a complete environment and spawns through a PATH search, and
 * waitForExit polls without blocking. descendants takes one snapshot of /proc, maps each parent to
 * its children without zombies, and walks that map breadth first. The memory and context-switch
 * readers take values from "Name: value" lines and give 0 once the file is gone. Orphaned helpers
 * become children that kill and reapEnded can reap only after adoptOrphans has run.
 */
#include "ProcessTree.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// The environment of this process, copied as the base for each program that start launches.
extern char** environ;

namespace tessimor::ProcessTree {
namespace {

// The pause between non-blocking waitpid checks: a limit of 1000 ms gives about 50 checks.
constexpr auto pollInterval = std::chrono::milliseconds(20);

std::optional<pid_t> number(const std::string& text)
{
    // Only names made entirely of digits are process or thread ids, so /proc entries such as
    // "self" give nothing, and so does an empty string.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(text));
}

// The parent and state fields of /proc/PID/stat; the name before them may
// hold spaces and parentheses, so the fields are read after its last ')'.
std::optional<std::pair<pid_t, char>> parentAndState(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // For "12 (a) b) S 1 …", the last ')' leaves " S 1 …", which reads as state 'S' and parent 1.
    const auto end = line.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(end + 1));
    char state = '?';
    pid_t parent = 0;
    fields >> state >> parent;
    return std::pair(parent, state);
}

// The value of a "Name:   value kB" line of a status file, or 0.
long statusField(const std::filesystem::path& status, const std::string& field)
{
    std::ifstream file(status);
    std::string line;
    while (std::getline(file, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

int statusOf(int waited)
{
    // An exit with code 3 gives 3, and death by SIGKILL (9) gives 137.
    return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
}

} // namespace

void adoptOrphans()
{
    // This works only on Linux. Orphaned descendants are then re-parented to this process instead
    // of init, so waitpid here can reap them.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw std::runtime_error("cannot become the reaper of orphaned descendants");
}

pid_t start(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment)
{
    // Entries without '=' are dropped. Because the map sorts by name, the new program's
    // environment is in name order.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value.empty())
            variables.erase(name);
        else
            variables[name] = value;
    }
    // envp points into these strings, so they must stay alive until posix_spawnp has returned.
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables)
        texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // argv needs non-const char pointers, which the copies provide through data().
    std::vector<std::string> argumentCopies = arguments;
    std::vector<char*> argv;
    for (auto& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]. It reports failure by its return value, not errno,
    // which is why strerror takes `failed`.
    const int failed = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    if (failed != 0)
        throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(failed));
    return pid;
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int waited = 0;
        // waitpid returns 0 while the process still runs, and the pid once it has ended.
        const pid_t ended = waitpid(pid, &waited, WNOHANG);
        if (ended == pid)
            return statusOf(waited);
        // An interrupted wait is retried. Any other error, such as a pid that is not our child,
        // throws.
        if (ended < 0 && errno != EINTR)
            throw std::runtime_error("cannot wait for process " + std::to_string(pid));
        // The deadline is checked after a poll, so a limit of zero still checks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(pollInterval);
    }
}

void kill(pid_t pid)
{
    // The kill succeeds only while the process exists, a zombie included. Only then does the
    // blocking waitpid reap it.
    if (::kill(pid, SIGKILL) == 0)
        waitpid(pid, nullptr, 0);
}

void reapEnded()
{
    // waitpid(-1) takes any child. The loop stops at 0, when children are still running, or at -1,
    // when no children are left.
    while (waitpid(-1, nullptr, WNOHANG) > 0) { }
}

std::vector<pid_t> descendants(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    // A process that ends between the listing and the read of its stat file gives nothing and is
    // skipped. Zombies are left out of the map.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto pid = number(entry.path().filename().string());
        if (!pid)
            continue;
        const auto stat = parentAndState(*pid);
        if (stat && stat->second != 'Z')
            children[stat->first].push_back(*pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next{root};
    // `seen` adds each pid to the result once. The result lists children first, then
    // grandchildren.
    std::set<pid_t> seen{root};
    while (!next.empty()) {
        std::vector<pid_t> level;
        for (const pid_t parent : next)
            for (const pid_t child : children[parent])
                if (seen.insert(child).second) {
                    found.push_back(child);
                    level.push_back(child);
                }
        next = std::move(level);
    }
    return found;
}

std::optional<std::string> name(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    return text;
}

std::optional<std::string> commandLine(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    if (!file)
        return std::nullopt;
    // The arguments in cmdline are each ended by a NUL, so "a\0b\0" becomes "a b ".
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

long residentKiB(pid_t pid)
{
    // Gives 0 when the VmRSS line is missing or the file cannot be opened.
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

long proportionalKiB(pid_t pid)
{
    return statusField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss");
}

std::map<pid_t, long> contextSwitches(pid_t pid)
{
    std::map<pid_t, long> switches;
    std::error_code gone;
    // The error_code overload turns a vanished pid into an empty map instead of an exception. Each
    // thread's value is the sum of its two counters.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
        const auto thread = number(task.path().filename().string());
        if (thread)
            switches[*thread] = statusField(task.path() / "status", "voluntary_ctxt_switches")
                + statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
    }
    return switches;
}

} // namespace tessimor::ProcessTree
