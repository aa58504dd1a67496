#include "X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace tessimor {
namespace {

// Ignores the errors of windows that went away while being looked at.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

std::vector<::Window> childrenOf(Display* display, ::Window parent)
{
    ::Window root = 0;
    ::Window parentOfParent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count))
        return {};
    std::vector<::Window> found(children, children + count);
    if (children)
        XFree(children);
    return found;
}

// The window's _NET_WM_PID, or -1.
pid_t processOf(Display* display, ::Window window)
{
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1 && format == 32)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

} // namespace

X11Desktop::X11Desktop()
    : display_(XOpenDisplay(nullptr))
{
    if (!display_)
        throw std::runtime_error("cannot connect to the X server of $DISPLAY");
    XSetErrorHandler(ignoreErrors);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
}

X11Desktop::~X11Desktop()
{
    XCloseDisplay(display_);
}

std::vector<X11Desktop::Window> X11Desktop::shownWindowsOf(pid_t pid)
{
    std::vector<Window> shown;
    const ::Window root = DefaultRootWindow(display_);
    // Every window, each with the process of the top-level window it is in.
    std::vector<std::pair<::Window, pid_t>> next;
    for (const ::Window topLevel : childrenOf(display_, root))
        next.emplace_back(topLevel, processOf(display_, topLevel));
    while (!next.empty()) {
        const auto [window, topLevelProcess] = next.back();
        next.pop_back();
        for (const ::Window child : childrenOf(display_, window))
            next.emplace_back(child, topLevelProcess);
        if (processOf(display_, window) != pid)
            continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
            continue;
        int x = 0;
        int y = 0;
        ::Window unused = 0;
        XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &unused);
        shown.push_back({window, x, y, attributes.width, attributes.height, topLevelProcess != pid,
            attributes.override_redirect != False});
    }
    return shown;
}

bool X11Desktop::selectionOwned(const std::string& selection)
{
    return XGetSelectionOwner(display_, XInternAtom(display_, selection.c_str(), False)) != None;
}

void X11Desktop::close(const Window& window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window.id, False, NoEventMask, &event);
    XSync(display_, False);
}

// As a hand does: the pointer comes in from beside the window, and the button
// is held for a moment.
void X11Desktop::click(const Window& window, unsigned int button)
{
    constexpr unsigned long step = 50; // milliseconds
    XTestFakeMotionEvent(display_, -1, window.x - 1, window.y - 1, CurrentTime);
    XTestFakeMotionEvent(display_, -1, window.x + window.width / 2, window.y + window.height / 2, step);
    XTestFakeButtonEvent(display_, button, True, step);
    XTestFakeButtonEvent(display_, button, False, step);
    XSync(display_, False);
}

void X11Desktop::press(const std::string& key)
{
    const KeySym symbol = XStringToKeysym(key.c_str());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
    if (code == 0)
        throw std::runtime_error("no key for " + key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

} // namespace tessimor
