/*
 * Drives and inspects an X server for tests. It finds the viewable windows of a process, clicks
 * and types through the XTEST extension, checks whether a selection has an owner, asks windows to
 * close, and captures a window's screen area into a Picture that can count colours or be saved as
 * a PNG. The constructor opens one display connection that serves every call, and the destructor
 * closes it. The error handler installed for the whole process ignores X errors, so a window that
 * vanishes mid-query yields empty or default results. Input methods end with XSync, so their
 * events have reached the server before the method returns.
 */
#include "X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

namespace tessimor {
namespace {

// Ignores the errors of windows that went away while being looked at.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Xlib ignores this return value; installing any handler replaces the default one, which ends
    // the process on an error.
    return 0;
}

std::vector<::Window> childrenOf(Display* display, ::Window parent)
{
    ::Window root = 0;
    ::Window parentOfParent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // A window that is already gone makes the query fail, and it counts as having no children.
    if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count))
        return {};
    std::vector<::Window> found(children, children + count);
    // Xlib allocates the array, and it is null when there are no children.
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
    // Only a single 32-bit item is accepted, and Xlib hands format-32 data back as longs, hence
    // the read through unsigned long.
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1 && format == 32)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    // Freed even when the type or format did not match.
    if (data)
        XFree(data);
    return pid;
}

} // namespace

X11Desktop::X11Desktop()
    : display_(XOpenDisplay(nullptr))
{
    // A null display name makes Xlib use $DISPLAY.
    if (!display_)
        throw std::runtime_error("cannot connect to the X server of $DISPLAY");
    XSetErrorHandler(ignoreErrors);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // click, press and pressTogether all depend on XTEST.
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
    // Only top-level windows are tagged with their own process; descendants inherit that tag
    // below.
    for (const ::Window topLevel : childrenOf(display_, root))
        next.emplace_back(topLevel, processOf(display_, topLevel));
    while (!next.empty()) {
        const auto [window, topLevelProcess] = next.back();
        next.pop_back();
        // Children are queued before the process check, so windows of the process nested inside
        // another process's window are still found.
        for (const ::Window child : childrenOf(display_, window))
            next.emplace_back(child, topLevelProcess);
        if (processOf(display_, window) != pid)
            continue;
        XWindowAttributes attributes;
        // IsViewable requires the window and all its ancestors to be mapped.
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
            continue;
        int x = 0;
        int y = 0;
        ::Window unused = 0;
        // Root coordinates, which picture reads the root window at and click adds offsets to.
        XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &unused);
        // The first flag is true when the window lies inside a top-level window of another
        // process, or of none (-1); the second marks override-redirect windows.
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
    // WM_DELETE_WINDOW under WM_PROTOCOLS asks the client to close the window itself; the client
    // decides.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window.id, False, NoEventMask, &event);
    XSync(display_, False);
}

// As a hand does: the pointer comes in from beside the window, and the button
// is held for a moment.
void X11Desktop::click(const Window& window, unsigned int button)
{
    // For a 200 by 100 window, this clicks at (100, 50).
    click(window, button, window.width / 2, window.height / 2);
}

void X11Desktop::click(const Window& window, unsigned int button, int x, int y)
{
    constexpr unsigned long step = 50; // milliseconds
    // Screen -1 means the current screen; starting one pixel above and left of the window makes
    // the pointer cross into it.
    XTestFakeMotionEvent(display_, -1, window.x - 1, window.y - 1, CurrentTime);
    XTestFakeMotionEvent(display_, -1, window.x + x, window.y + y, step);
    // Each delay of step counts from the previous event, so the button stays down for 50
    // milliseconds.
    XTestFakeButtonEvent(display_, button, True, step);
    XTestFakeButtonEvent(display_, button, False, step);
    XSync(display_, False);
}

void X11Desktop::press(const std::string& key)
{
    pressTogether({key});
}

void X11Desktop::pressTogether(const std::vector<std::string>& keys)
{
    std::vector<KeyCode> codes;
    for (const auto& key : keys) {
        // Names are keysym names such as "Return" or "Control_L"; a name with no keycode in the
        // current map throws.
        const KeySym symbol = XStringToKeysym(key.c_str());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
        if (code == 0)
            throw std::runtime_error("no key for " + key);
        codes.push_back(code);
    }
    // Keys go down in the order given and up in reverse, so for {"Control_L", "c"} Control is held
    // around the c.
    for (const KeyCode code : codes)
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    XSync(display_, False);
}

X11Desktop::Picture X11Desktop::picture(const Window& window)
{
    Picture picture;
    // Reading the root window captures what is on screen in the window's rectangle, including
    // anything covering it; a failed read leaves the picture empty.
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), window.x, window.y,
        static_cast<unsigned int>(window.width), static_cast<unsigned int>(window.height), AllPlanes, ZPixmap);
    if (!image)
        return picture;
    // Each channel scaled to eight bits, whatever the visual's masks.
    const auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
        if (mask == 0)
            return 0;
        int shift = 0;
        // For a 16-bit red mask 0xF800: shift 11, maximum 31, so a red value of 16 gives 16 * 255
        // / 31 = 131.
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long maximum = mask >> shift;
        return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / maximum);
    };
    picture.width = window.width;
    picture.height = window.height;
    picture.pixels.reserve(static_cast<size_t>(window.width * window.height));
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Pixels are stored as 0xRRGGBB, row by row.
            picture.pixels.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8
                | channel(pixel, image->blue_mask));
        }
    XDestroyImage(image);
    return picture;
}

size_t X11Desktop::Picture::coloursIn(int left, int top, int rectangleWidth, int rectangleHeight) const
{
    std::set<uint32_t> colours;
    // The rectangle is clipped to the picture, so a rectangle entirely outside it counts 0
    // colours.
    for (int y = std::max(top, 0); y < std::min(top + rectangleHeight, height); ++y)
        for (int x = std::max(left, 0); x < std::min(left + rectangleWidth, width); ++x)
            colours.insert(at(x, y));
    return colours.size();
}

bool X11Desktop::Picture::savePng(const std::string& path) const
{
    // Rows of RGB bytes, each after its filter byte (0: none), compressed whole.
    std::vector<unsigned char> rows;
    // Each row is one filter byte plus three bytes a pixel, so a row two pixels wide takes 7
    // bytes.
    rows.reserve(static_cast<size_t>(height * (1 + width * 3)));
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = at(x, y);
            rows.insert(rows.end(),
                {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                    static_cast<unsigned char>(pixel)});
        }
    }
    // compressBound gives the worst-case size, and compress2 then lowers packedSize to the real
    // one.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::ofstream file(path, std::ios::binary);
    const auto bigEndian = [](uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    // A PNG chunk is the data length, then the type and data, then a CRC-32 over type and data.
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string typed = type + data;
        const auto checksum = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
        file << bigEndian(static_cast<uint32_t>(data.size())) << typed << bigEndian(checksum);
    };
    // The fixed PNG file signature.
    file << "\x89PNG\r\n\x1a\n";
    // Eight bits a channel, RGB, the standard compression, filter and no interlace.
    chunk("IHDR",
        bigEndian(static_cast<uint32_t>(width)) + bigEndian(static_cast<uint32_t>(height))
            + std::string("\x08\x02\0\0\0", 5));
    chunk("IDAT", std::string(packed.begin(), packed.end()));
    chunk("IEND", {});
    // True when the stream opened and no write has failed so far.
    return static_cast<bool>(file);
}

} // namespace tessimor
