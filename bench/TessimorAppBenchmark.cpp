// tessimor itself, paired against the fake cloud service, on an X server:
// how soon its window is on the screen, and what it costs while it runs.
// Runs under xvfb-run inside scripts/with-fake-cloud.sh (bench/app-benchmark.sh
// does both), where every start pairs again through the console page.
//
// - FirstWindow: from starting the process to its home window being mapped,
//   one start per iteration (the console page may still be loading then).
// - Footprint: resident memory (VmRSS, and the proportional share that does
//   not count shared pages twice) summed over the whole process tree with
//   the window open and the console page loaded, and ten seconds after the
//   window was closed, with the number of processes, of web engine processes
//   and of renderers among them at each point; then the context switches of
//   every thread of the tree over a minute of idling with the window closed,
//   each a time a thread woke up or was taken off the processor. Threads that
//   end within that minute are not counted.
#include "ProcessTree.h"
#include "X11Desktop.h"

#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessimor::bench {
namespace {

using namespace std::chrono_literals;
using Stopwatch = std::chrono::steady_clock;

constexpr auto limit = 60s;
constexpr auto settleAfterPage = 5s;
constexpr auto afterClosing = 10s;
constexpr auto idleSpan = 60s;
const std::string tessimor = TESSIMOR_EXECUTABLE;

template <typename Condition>
void await(std::chrono::milliseconds time, const std::string& what, Condition condition)
{
    const auto deadline = Stopwatch::now() + time;
    while (!condition()) {
        if (Stopwatch::now() >= deadline)
            throw std::runtime_error("timed out waiting for " + what);
        std::this_thread::sleep_for(5ms);
    }
}

// Lines of the service's log that contain `text`.
size_t logged(const std::string& text)
{
    std::ifstream file(std::getenv("TESSIMOR_FAKE_CLOUD_LOG"));
    size_t count = 0;
    std::string line;
    while (std::getline(file, line))
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

std::optional<X11Desktop::Window> homeWindow(X11Desktop& desktop, pid_t pid)
{
    for (const auto& window : desktop.shownWindowsOf(pid))
        if (!window.embedded && !window.overrideRedirect && window.width >= 800)
            return window;
    return std::nullopt;
}

struct TreeMemory {
    double residentMB = 0;
    double proportionalMB = 0;
    int processes = 0;
    int webEngineProcesses = 0;
    int renderers = 0;
};

TreeMemory memoryOf(pid_t root)
{
    TreeMemory memory;
    auto below = ProcessTree::descendants(root);
    below.insert(below.begin(), root);
    for (const pid_t pid : below) {
        memory.residentMB += static_cast<double>(ProcessTree::residentKiB(pid)) / 1024;
        memory.proportionalMB += static_cast<double>(ProcessTree::proportionalKiB(pid)) / 1024;
        memory.processes += 1;
        if (ProcessTree::name(pid).value_or("").starts_with("QtWebEngine"))
            memory.webEngineProcesses += 1;
        if (ProcessTree::commandLine(pid).value_or("").find(" --type=renderer ") != std::string::npos)
            memory.renderers += 1;
    }
    return memory;
}

std::map<pid_t, long> treeContextSwitches(pid_t root)
{
    auto switches = ProcessTree::contextSwitches(root);
    for (const pid_t pid : ProcessTree::descendants(root))
        switches.merge(ProcessTree::contextSwitches(pid));
    return switches;
}

pid_t startTessimor()
{
    return ProcessTree::start({tessimor}, {{"QT_QPA_PLATFORM", "xcb"}});
}

void quit(pid_t pid)
{
    ::kill(pid, SIGTERM);
    if (ProcessTree::waitForExit(pid, limit) != 0)
        throw std::runtime_error("tessimor did not end cleanly on SIGTERM");
}

// Once before the measurements: the first start pairs through the console page.
void pair()
{
    const pid_t app = startTessimor();
    await(limit, "the first pairing", [] { return logged("\"action\":\"status\"") > 0; });
    quit(app);
}

void FirstWindow(benchmark::State& state)
{
    X11Desktop desktop;
    for (auto _ : state) {
        const auto started = Stopwatch::now();
        const pid_t app = startTessimor();
        await(limit, "the home window", [&] { return homeWindow(desktop, app).has_value(); });
        state.SetIterationTime(std::chrono::duration<double>(Stopwatch::now() - started).count());
        quit(app);
    }
}
BENCHMARK(FirstWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void Footprint(benchmark::State& state)
{
    X11Desktop desktop;
    for (auto _ : state) {
        const size_t pagesBefore = logged("\"path\":\"/twin/verovovir\"");
        const pid_t app = startTessimor();
        await(limit, "the console page", [&] { return logged("\"path\":\"/twin/verovovir\"") > pagesBefore; });
        std::this_thread::sleep_for(settleAfterPage);
        const TreeMemory open = memoryOf(app);

        desktop.close(*homeWindow(desktop, app));
        await(limit, "the window to close", [&] { return !homeWindow(desktop, app); });
        std::this_thread::sleep_for(afterClosing);
        const TreeMemory closed = memoryOf(app);

        const auto before = treeContextSwitches(app);
        std::this_thread::sleep_for(idleSpan);
        const auto after = treeContextSwitches(app);
        long wakeUps = 0;
        for (const auto& [thread, count] : after)
            wakeUps += count - (before.contains(thread) ? before.at(thread) : 0);
        quit(app);

        state.counters["openMB"] = open.residentMB;
        state.counters["openPssMB"] = open.proportionalMB;
        state.counters["openProcesses"] = open.processes;
        state.counters["openWebEngineProcesses"] = open.webEngineProcesses;
        state.counters["openRenderers"] = open.renderers;
        state.counters["closedMB"] = closed.residentMB;
        state.counters["closedPssMB"] = closed.proportionalMB;
        state.counters["closedProcesses"] = closed.processes;
        state.counters["closedWebEngineProcesses"] = closed.webEngineProcesses;
        state.counters["closedRenderers"] = closed.renderers;
        state.counters["idleWakeUpsPerMinute"]
            = static_cast<double>(wakeUps) * 60 / std::chrono::duration<double>(idleSpan).count();
    }
}
BENCHMARK(Footprint)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace tessimor::bench

int main(int argc, char** argv)
{
    if (!std::getenv("TESSIMOR_FAKE_CLOUD_LOG") || !std::getenv("DISPLAY")) {
        std::cerr << "Run through bench/app-benchmark.sh: it needs the fake cloud's namespace and an X server.\n";
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    tessimor::ProcessTree::adoptOrphans();
    tessimor::bench::pair();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
