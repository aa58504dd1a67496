// The URL opener through a stand-in xdg-open on the PATH: its exit status
// tells an application that took the URL from none.
#include "Platform/UrlOpener.h"
#include "TaskResult.h"
#include "TestFolder.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

using namespace tessimor;

namespace {

// Runs with a PATH that holds only `folder`, for as long as it lives.
class OnlyOnPath {
public:
    explicit OnlyOnPath(const std::filesystem::path& folder)
        : saved_(qgetenv("PATH"))
    {
        qputenv("PATH", QByteArray::fromStdString(folder.string()));
    }
    ~OnlyOnPath() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

} // namespace

TEST(XdgUrlOpener, OpenedOnlyWhenXdgOpenSaysAnApplicationTookTheURL)
{
    struct Case {
        const char* exit; // xdg-open's stand-in ends with this; none: there is no xdg-open
        bool opened;
    };
    // xdg-open: 0 done, 1 bad arguments, 3 no tool for it, 4 the tool failed.
    const Case cases[] = {{"0", true}, {"1", false}, {"3", false}, {"4", false}, {nullptr, false}};
    const QString url = QStringLiteral("https://wa.me/4915512345678?text=See%20you%20at%208%3F");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit ? c.exit : "no xdg-open");
        TestFolder folder;
        const auto received = folder.path() / "received";
        if (c.exit) {
            const auto script = folder.path() / "xdg-open";
            std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$*\" > '" << received.string() << "'\nexit " << c.exit
                                  << "\n";
            ::chmod(script.c_str(), 0700);
        }
        OnlyOnPath path(folder.path());
        XdgUrlOpener opener;

        EXPECT_EQ(waitForResult(opener.open(url)), c.opened);
        if (c.exit) {
            std::ifstream file(received);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), url.toStdString());
        }
    }
}
