#pragma once

#include <sys/types.h>

#include <cstdint>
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

    // What a window shows, as a screenshot has it.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<uint32_t> pixels; // 0xRRGGBB, row by row from the top left

        uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
        // How many colours the rectangle holds: one where nothing is drawn on the background.
        size_t coloursIn(int x, int y, int width, int height) const;
        // Writes a PNG file; answers whether it could.
        bool savePng(const std::string& path) const;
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
    // The same over the point `x`, `y` of the window.
    void click(const Window& window, unsigned int button, int x, int y);
    // Presses and releases the key of the keysym named `key` ("Down", "Return").
    void press(const std::string& key);
    // Presses the keys in order ("Control_L", "q") and releases them in reverse.
    void pressTogether(const std::vector<std::string>& keys);

    // The screen's pixels where the window is, its children's and those of
    // anything over it included.
    Picture picture(const Window& window);

private:
    _XDisplay* display_;
};

} // namespace tessimor
