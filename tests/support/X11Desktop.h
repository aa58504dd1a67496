#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct _XDisplay;

namespace tessimor {

// The X server of a test (Xvfb), seen and driven as a user would: the windows
// a process shows, closing one as a window manager's close button does, and
// the pointer and keyboard through the XTEST extension.
class X11Desktop {
public:
    struct Window {
        unsigned long id = 0;
        int x = 0; // on the screen
        int y = 0;
        int width = 0;
        int height = 0;
        // Placed inside a window of another program, as a tray host does with
        // the icons it shows.
        bool embedded = false;
        // Placed by the program itself, as menus and tooltips are.
        bool overrideRedirect = false;
    };

    // Connects to $DISPLAY; throws when there is none.
    X11Desktop();
    ~X11Desktop();

    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // Every window of `pid` (by _NET_WM_PID) that is on the screen now.
    std::vector<Window> shownWindowsOf(pid_t pid);

    // Whether a program owns the selection named `selection`, as a tray host
    // owns "_NET_SYSTEM_TRAY_S0".
    bool selectionOwned(const std::string& selection);

    // Asks the window's program to close it (WM_DELETE_WINDOW).
    void close(const Window& window);
    // Presses and releases `button` over the centre of the window.
    void click(const Window& window, unsigned int button);
    // Presses and releases the key of the keysym named `key` ("Down", "Return").
    void press(const std::string& key);

private:
    _XDisplay* display_;
};

} // namespace tessimor
