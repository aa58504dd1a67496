#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessimor {

// Programs a test or benchmark starts as a user would, and what Linux tells
// about them and their descendants through /proc.
namespace ProcessTree {

// Makes this process the reaper of every orphan among its descendants, so that
// helper processes a started program leaves behind stay visible as ours.
void adoptOrphans();

// Starts `arguments` with this process's environment, changed by `environment`
// (an empty value removes the variable). Throws when it cannot be started.
pid_t start(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {});

// The exit status of `pid` once it ended within `limit`: its exit code, or 128
// plus the signal that ended it. Nothing when it is still running.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit);

// Ends `pid` with SIGKILL if it is still running and reaps it.
void kill(pid_t pid);

// Reaps every ended child, so that no zombie is counted as running.
void reapEnded();

// Every running process below `root`, nearest first.
std::vector<pid_t> descendants(pid_t root);

// The name the kernel shows for `pid` ("QtWebEngineProc" for the engine's
// helpers: names are cut at 15 characters), or nothing once it is gone.
std::optional<std::string> name(pid_t pid);

// The arguments `pid` was started with, each followed by a space, or nothing
// once it is gone.
std::optional<std::string> commandLine(pid_t pid);

// Resident memory of `pid` in KiB, or 0 once it is gone.
long residentKiB(pid_t pid);
// Its proportional share of resident memory (each page shared by n processes
// counts 1/n), in KiB, or 0 once it is gone: these add up over processes.
long proportionalKiB(pid_t pid);

// Voluntary and involuntary context switches of each running thread of
// `pid`, by thread id: each is a time the thread went to sleep or was taken
// off the processor.
std::map<pid_t, long> contextSwitches(pid_t pid);

} // namespace ProcessTree

} // namespace tessimor
