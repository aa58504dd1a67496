// A stand-in for tessimor-console that runs no web engine. It takes the
// console's command line, keeps its channel from the processes it starts as
// the console does, and writes the reports in $TESSIMOR_FAKE_CONSOLE_REPORTS
// to the channel as they stand. When $TESSIMOR_FAKE_CONSOLE_FORGED is set, a
// process it starts, as a web engine process would be, first writes that text
// to its inherited standard output and to the channel's descriptor number,
// and it waits for that process. It notes in the file
// $TESSIMOR_FAKE_CONSOLE_LOG its process id and arguments, each request line
// it reads, and "end of input" when the channel ends, which ends it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void writeAll(int descriptor, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count <= 0)
            return;
        written += static_cast<size_t>(count);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* logPath = std::getenv("TESSIMOR_FAKE_CONSOLE_LOG");
    if (!logPath)
        return 2;
    std::ofstream log(logPath, std::ios::app);
    log << "started " << getpid();
    int channel = -1;
    for (int i = 1; i < argc; ++i) {
        log << ' ' << argv[i];
        if (std::string(argv[i]) == "--channel" && i + 1 < argc)
            channel = std::atoi(argv[i + 1]);
    }
    log << std::endl;
    if (channel < 0 || ::fcntl(channel, F_SETFD, FD_CLOEXEC) != 0)
        return 2;

    if (std::getenv("TESSIMOR_FAKE_CONSOLE_FORGED")) {
        const std::string script
            = "printf %s \"$TESSIMOR_FAKE_CONSOLE_FORGED\"; printf %s \"$TESSIMOR_FAKE_CONSOLE_FORGED\" >&"
            + std::to_string(channel);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::waitpid(child, nullptr, 0);
    }
    if (const char* reports = std::getenv("TESSIMOR_FAKE_CONSOLE_REPORTS"))
        writeAll(channel, reports);

    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(channel, buffer, sizeof buffer);
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            log << pending.substr(0, end) << std::endl;
            pending.erase(0, end + 1);
        }
    }
    log << "end of input" << std::endl;
    return 0;
}
