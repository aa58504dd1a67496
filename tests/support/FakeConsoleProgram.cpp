// A stand-in for tessimor-console that runs no web engine: it writes the
// reports in $TESSIMOR_FAKE_CONSOLE_REPORTS to standard output as they stand,
// then notes in the file $TESSIMOR_FAKE_CONSOLE_LOG its process id and
// arguments, each request line it reads, and "end of input" when its input
// ends, which ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const char* logPath = std::getenv("TESSIMOR_FAKE_CONSOLE_LOG");
    if (!logPath)
        return 2;
    std::ofstream log(logPath, std::ios::app);
    log << "started " << getpid();
    for (int i = 1; i < argc; ++i)
        log << ' ' << argv[i];
    log << std::endl;
    if (const char* reports = std::getenv("TESSIMOR_FAKE_CONSOLE_REPORTS")) {
        std::fputs(reports, stdout);
        std::fflush(stdout);
    }
    std::string line;
    while (std::getline(std::cin, line))
        log << line << std::endl;
    log << "end of input" << std::endl;
    return 0;
}
