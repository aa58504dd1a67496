// tessimor itself as a user meets it, on an X server with a tray host: the
// window, the tray icon and its menu, a second start, quitting and SIGTERM;
// and on one without a tray host, as GNOME's own session is: the window's own
// status line and "Quit Tessimor", the one notification when the window
// closes, and a tray host that starts later. Runs under xvfb-run inside
// with-keyring.sh (a home, XDG folders and D-Bus session of its own), with the
// web engine's only proxy a closed local port, so that nothing reaches the
// network. Every wait polls for what a separate process does, with room to
// spare on a loaded machine. TESSIMOR_UNDER_TEST names another tessimor to
// check (the installed one), instead of the build tree's.
#include "Eventually.h"
#include "ProcessTree.h"
#include "TestFolder.h"
#include "X11Desktop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace tessimor;
using namespace std::chrono_literals;

namespace {

constexpr auto limit = 30s;
const std::string tessimor = [] {
    const char* other = std::getenv("TESSIMOR_UNDER_TEST");
    return std::string(other && *other ? other : TESSIMOR_EXECUTABLE);
}();
const std::string traySelection = "_NET_SYSTEM_TRAY_S0";

pid_t startTrayHost()
{
    return ProcessTree::start({"trayer", "--edge", "bottom", "--align", "right", "--height", "32"});
}

// Where the home window draws the tray's status line and "Quit Tessimor" when
// the desktop has no tray: the right end of its tab bar.
constexpr int standInWidth = 300;
constexpr int standInHeight = 24;

class OnX11Desktop : public testing::Test {
protected:
    void TearDown() override
    {
        for (const pid_t pid : started)
            ProcessTree::kill(pid);
    }

    pid_t startTessimor(const std::map<std::string, std::string>& environment = {})
    {
        auto withDisplay = environment;
        withDisplay.emplace("QT_QPA_PLATFORM", "xcb");
        started.push_back(ProcessTree::start({tessimor}, withDisplay));
        return started.back();
    }

    // The home window of `pid`, when it is on the screen.
    std::optional<X11Desktop::Window> homeWindow(pid_t pid)
    {
        for (const auto& window : desktop.shownWindowsOf(pid))
            if (!window.embedded && !window.overrideRedirect && window.width >= 800 && window.height >= 660)
                return window;
        return std::nullopt;
    }

    int homeWindowCount(pid_t pid)
    {
        const auto windows = desktop.shownWindowsOf(pid);
        return static_cast<int>(std::count_if(windows.begin(), windows.end(),
            [](const auto& window) { return !window.embedded && !window.overrideRedirect && window.width >= 800; }));
    }

    // The icon of `pid` inside the tray host, when it is shown.
    std::optional<X11Desktop::Window> trayIcon(pid_t pid)
    {
        for (const auto& window : desktop.shownWindowsOf(pid))
            if (window.embedded)
                return window;
        return std::nullopt;
    }

    // The tray's menu of `pid`, while it is open: the tallest window the
    // program placed itself (a tooltip may be shown beside it).
    std::optional<X11Desktop::Window> openMenu(pid_t pid)
    {
        std::optional<X11Desktop::Window> menu;
        for (const auto& window : desktop.shownWindowsOf(pid))
            if (window.overrideRedirect && window.height >= 60 && (!menu || window.height > menu->height))
                menu = window;
        return menu;
    }

    std::string describedWindowsOf(pid_t pid)
    {
        std::string text;
        for (const auto& window : desktop.shownWindowsOf(pid))
            text += std::to_string(window.width) + "x" + std::to_string(window.height) + "+" + std::to_string(window.x)
                + "+" + std::to_string(window.y) + (window.embedded ? " embedded" : "")
                + (window.overrideRedirect ? " override-redirect" : "") + "; ";
        return text;
    }

    // The web engine's renderers below `pid`: each shows pages.
    int renderersOf(pid_t pid)
    {
        const auto below = ProcessTree::descendants(pid);
        return static_cast<int>(std::count_if(below.begin(), below.end(), [](pid_t descendant) {
            return ProcessTree::commandLine(descendant).value_or("").find(" --type=renderer ") != std::string::npos;
        }));
    }

    // Picks the item `downs` steps below the menu's top among those that can
    // be picked: the status line cannot, and neither can the separator. A
    // click in the moments the application is busy building its window can
    // go unanswered; as a user would, the test clicks again.
    void pickFromTrayMenu(pid_t pid, int downs)
    {
        const auto icon = trayIcon(pid);
        ASSERT_TRUE(icon) << "no tray icon";
        ASSERT_TRUE(within(limit,
            [&] {
                desktop.click(*icon, 3);
                return within(3s, [&] { return openMenu(pid).has_value(); });
            }))
            << "the tray menu did not open; shown: " << describedWindowsOf(pid);
        for (int step = 0; step < downs; ++step)
            desktop.press("Down");
        desktop.press("Return");
    }

    static std::string describedProcessesBelow(pid_t pid)
    {
        std::string text;
        for (const pid_t descendant : ProcessTree::descendants(pid))
            text += ProcessTree::commandLine(descendant).value_or("?") + "; ";
        return text;
    }

    // Whether the console's window is in the home window of `pid`.
    bool consoleEmbedded(pid_t pid)
    {
        for (const pid_t console : ProcessTree::descendants(pid))
            for (const auto& window : desktop.shownWindowsOf(console))
                if (window.embedded)
                    return true;
        return false;
    }

    // Whether the window draws anything at the right end of its tab bar,
    // where only the tray's stand-in may be.
    bool drawsTrayStandIn(const X11Desktop::Window& window)
    {
        return desktop.picture(window).coloursIn(window.width - standInWidth, 2, standInWidth, standInHeight) > 1;
    }

    X11Desktop desktop;
    std::vector<pid_t> started;
};

class TessimorUnderXvfb : public OnX11Desktop {
protected:
    static void SetUpTestSuite()
    {
        ProcessTree::adoptOrphans();
        trayHost = startTrayHost();
        X11Desktop desktop;
        ASSERT_TRUE(within(limit, [&] { return desktop.selectionOwned(traySelection); }))
            << "the tray host did not start";
    }

    static void TearDownTestSuite() { ProcessTree::kill(trayHost); }

    static inline pid_t trayHost = 0;
};

TEST_F(TessimorUnderXvfb, ClosingTheWindowLeavesTheTrayAndTheTrayMenuOpensAndQuits)
{
    const pid_t app = startTessimor();
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "no home window";
    ASSERT_TRUE(within(limit, [&] { return trayIcon(app).has_value(); })) << "no tray icon";
    ASSERT_TRUE(within(limit, [&] { return renderersOf(app) > 0; })) << "the console started no renderer";
    EXPECT_FALSE(drawsTrayStandIn(*homeWindow(app))) << "the tray has the status line and Quit";

    desktop.close(*homeWindow(app));
    ASSERT_TRUE(within(limit, [&] { return !homeWindow(app); })) << "the window stayed";
    EXPECT_FALSE(ProcessTree::waitForExit(app, 0ms)) << "closing the window ended the application";
    EXPECT_TRUE(trayIcon(app)) << "closing the window took the tray icon away";
    // The console's process, and with it every web engine process, ends with the window.
    EXPECT_TRUE(within(limit, [&] { return ProcessTree::descendants(app).empty(); }))
        << "a process outlived the window: " << describedProcessesBelow(app);

    pickFromTrayMenu(app, 1); // "Open Tessimor"
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "Open Tessimor showed no window";

    pickFromTrayMenu(app, 2); // "Quit Tessimor"; unpaired, there is no pause item
    EXPECT_EQ(ProcessTree::waitForExit(app, limit), 0);
}

TEST_F(TessimorUnderXvfb, ASecondStartShowsTheWindowOfTheFirstAndOpensNothing)
{
    const pid_t app = startTessimor();
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "no home window";
    desktop.close(*homeWindow(app));
    ASSERT_TRUE(within(limit, [&] { return !homeWindow(app); })) << "the window stayed";

    // A data home of its own shows whether the second start opened any store.
    TestFolder secondDataHome;
    const pid_t second = startTessimor({{"XDG_DATA_HOME", secondDataHome.path().string()}});
    EXPECT_EQ(ProcessTree::waitForExit(second, limit), 0);
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "the second start showed no window";
    EXPECT_TRUE(std::filesystem::is_empty(secondDataHome.path()));

    // With the window shown, one more start brings no second window.
    EXPECT_EQ(ProcessTree::waitForExit(startTessimor(), limit), 0);
    EXPECT_EQ(homeWindowCount(app), 1);

    ::kill(app, SIGTERM);
    EXPECT_EQ(ProcessTree::waitForExit(app, limit), 0);
}

// Two sessions of one user may see different runtime folders (a login and an
// ssh session, say): a start from the other one reaches no instance there,
// and must still not become a second instance on the same data folder.
TEST_F(TessimorUnderXvfb, AStartFromAnotherRuntimeFolderNeverBecomesASecondInstanceOnTheSameDataFolder)
{
    const pid_t app = startTessimor();
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "no home window";
    const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Tessimor";
    // The console's profile, like every folder of the application, is the user's alone.
    ASSERT_TRUE(within(limit, [&] { return std::filesystem::exists(folder / "WebConsole"); }));
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(folder / "WebConsole"), 0700u);
    const auto before = snapshotOf(folder);

    TestFolder otherRuntime;
    const pid_t second = startTessimor({{"XDG_RUNTIME_DIR", otherRuntime.path().string()}});
    EXPECT_EQ(ProcessTree::waitForExit(second, limit), 1);
    EXPECT_TRUE(std::filesystem::is_empty(otherRuntime.path())) << "the second start listened as an instance";
    EXPECT_EQ(snapshotOf(folder), before);
    EXPECT_FALSE(ProcessTree::waitForExit(app, 0ms)) << "the instance ended";

    ::kill(app, SIGTERM);
    EXPECT_EQ(ProcessTree::waitForExit(app, limit), 0);
}

TEST_F(TessimorUnderXvfb, SigtermEndsItCleanly)
{
    const pid_t app = startTessimor();
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value() && trayIcon(app).has_value(); }));

    ::kill(app, SIGTERM);
    EXPECT_EQ(ProcessTree::waitForExit(app, limit), 0);
    // Its web engine processes end with it (orphans come to this process).
    EXPECT_TRUE(within(limit, [&] {
        ProcessTree::reapEnded();
        const auto left = ProcessTree::descendants(getpid());
        return std::all_of(left.begin(), left.end(), [](pid_t pid) { return pid == trayHost; });
    }));

    // The instance it was is free again: the next start is a first one.
    const pid_t next = startTessimor();
    EXPECT_TRUE(within(limit, [&] { return homeWindow(next).has_value(); }));
    ::kill(next, SIGTERM);
    EXPECT_EQ(ProcessTree::waitForExit(next, limit), 0);
}

// The desktop without a tray host, as GNOME's own session is, with a
// notification service (python-dbusmock's) that writes down what it shows.
class TessimorWithoutATray : public OnX11Desktop {
protected:
    static void SetUpTestSuite()
    {
        ProcessTree::adoptOrphans();
        X11Desktop desktop;
        ASSERT_TRUE(within(limit, [&] { return !desktop.selectionOwned(traySelection); }))
            << "a tray host is still running";
    }

    void SetUp() override
    {
        notificationLog = folder.path() / "notifications.log";
        notificationService = ProcessTree::start({"/usr/bin/python3", "-m", "dbusmock", "--session", "--logfile",
            notificationLog.string(), "--template", "notification_daemon"});
        ASSERT_TRUE(within(limit, [&] { return std::filesystem::exists(notificationLog); }))
            << "the notification service did not start";
    }

    void TearDown() override
    {
        OnX11Desktop::TearDown();
        ProcessTree::kill(notificationService);
    }

    // How many notifications with `title` the service was asked to show.
    int notificationsTitled(const std::string& title)
    {
        std::ifstream log(notificationLog);
        int count = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find(" Notify ") != std::string::npos && line.find('"' + title + '"') != std::string::npos)
                ++count;
        return count;
    }

    static void saveScreenshot(const X11Desktop::Picture& picture, const std::string& name)
    {
        std::filesystem::create_directories(TESSIMOR_SCREENSHOT_DIR);
        EXPECT_TRUE(picture.savePng(std::string(TESSIMOR_SCREENSHOT_DIR) + "/" + name + ".png"));
    }

    static inline const std::string keepsRunning = "Tessimor keeps running";
    TestFolder folder;
    std::filesystem::path notificationLog;
    pid_t notificationService = 0;
};

TEST_F(TessimorWithoutATray, TheWindowOffersQuitAndClosingItNotifiesOnceARun)
{
    const pid_t app = startTessimor();
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "no home window";
    ASSERT_TRUE(within(limit, [&] { return drawsTrayStandIn(*homeWindow(app)); }))
        << "the window shows neither the status line nor Quit";
    ASSERT_TRUE(within(limit, [&] { return consoleEmbedded(app); })) << "the console's window is not in the window";
    // Its header, below the tab bar, is drawn once the console has painted.
    EXPECT_TRUE(within(limit, [&] { return desktop.picture(*homeWindow(app)).coloursIn(0, 40, 800, 40) > 1; }));
    // The Mac connection tab (the second, left of the middle of the tab bar) for the picture.
    desktop.click(*homeWindow(app), 1, 170, standInHeight / 2 + 2);
    EXPECT_TRUE(within(limit, [&] { return desktop.picture(*homeWindow(app)).coloursIn(0, 100, 800, 200) > 1; }))
        << "the Mac connection tab did not show";
    saveScreenshot(desktop.picture(*homeWindow(app)), "without-tray");

    desktop.close(*homeWindow(app));
    ASSERT_TRUE(within(limit, [&] { return !homeWindow(app); })) << "the window stayed";
    EXPECT_TRUE(within(limit, [&] { return notificationsTitled(keepsRunning) == 1; }))
        << "no notification that Tessimor keeps running";
    EXPECT_FALSE(ProcessTree::waitForExit(app, 0ms)) << "closing the window ended the application";

    // Running tessimor again is the way back; the next close tells nothing new.
    EXPECT_EQ(ProcessTree::waitForExit(startTessimor(), limit), 0);
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "a second start showed no window";
    desktop.close(*homeWindow(app));
    ASSERT_TRUE(within(limit, [&] { return !homeWindow(app); })) << "the window stayed";

    EXPECT_EQ(ProcessTree::waitForExit(startTessimor(), limit), 0);
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "a third start showed no window";
    const auto window = *homeWindow(app);
    // "Quit Tessimor" at the right end of the tab bar.
    desktop.click(window, 1, window.width - 60, standInHeight / 2 + 2);
    EXPECT_EQ(ProcessTree::waitForExit(app, limit), 0) << "Quit Tessimor did not end the application";
    EXPECT_EQ(notificationsTitled(keepsRunning), 1);
}

// A tray host that starts later takes the status line and Quit over, hands
// them back when it ends, and takes them again when it starts once more.
TEST_F(TessimorWithoutATray, TheWindowFollowsATrayHostThatStartsAndEndsLater)
{
    const pid_t app = startTessimor();
    ASSERT_TRUE(within(limit, [&] { return homeWindow(app).has_value(); })) << "no home window";
    ASSERT_TRUE(within(limit, [&] { return drawsTrayStandIn(*homeWindow(app)); }));

    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        const pid_t trayHost = startTrayHost();
        started.push_back(trayHost);
        ASSERT_TRUE(within(limit, [&] { return trayIcon(app).has_value(); })) << "no tray icon once the tray host ran";
        EXPECT_TRUE(within(limit, [&] { return !drawsTrayStandIn(*homeWindow(app)); }))
            << "the window kept the tray's status line and Quit";
        if (round == std::string("second"))
            break;
        ProcessTree::kill(trayHost);
        ASSERT_TRUE(within(limit, [&] { return !desktop.selectionOwned(traySelection); }));
        EXPECT_TRUE(within(limit, [&] { return drawsTrayStandIn(*homeWindow(app)); }))
            << "the tray ended and the window did not take Quit back";
    }

    pickFromTrayMenu(app, 2); // "Quit Tessimor"
    EXPECT_EQ(ProcessTree::waitForExit(app, limit), 0);
    EXPECT_EQ(notificationsTitled(keepsRunning), 0) << "the window stayed open throughout";
}

} // namespace
