/*
 * Looks at and drives another process's windows as a separate X client. Windows are found through
 * the process id they publish in _NET_WM_PID, and the ids found are then passed to the methods
 * that read properties and pixels or send input. Requests are buffered and errors arrive later, so
 * the code calls XSync where an earlier request must have taken effect. Failed requests are
 * ignored through a process-wide error handler, and callers see them as empty results. Only
 * can_grab_key() swaps that handler, for a moment, to learn whether a request failed.
 */
#include "x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <thread>

#include <functional>
#include <stdexcept>

namespace cartola::testing {

namespace {

// Windows come and go while the test looks at them; a request about one that just went away
// fails, and that is no reason to end the test process (Xlib's default).
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// A global, because Xlib's error handler is a plain function with no argument for the caller's own
// data.
int g_last_x_error = 0;

int record_x_error(Display*, XErrorEvent* error) {
    g_last_x_error = error->error_code;
    return 0;
}

// Searches the window tree depth first and gives the first viewable window that carries the given
// property and passes `owned`. The whole tree is walked because a tray takes an icon's window into
// its own, so the icon need not be a direct child of the root.
std::optional<unsigned long> find_tray_icon(X11Session& session, Display* display,
                                            unsigned long window, pid_t pid, Atom xembed_info,
                                            const std::function<bool(unsigned long)>& owned) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, xembed_info, 0, 2, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        // Only the presence of the property counts; its content is freed unread. A window that has
        // it but fails the next test is still searched for children.
        XFree(data);
        if (owned(window) && session.viewable(window)) {
            return window;
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int child_count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &child_count)) {
        return std::nullopt;
    }
    std::optional<unsigned long> found;
    // The loop ends at the first match, and the child list is freed below whether or not there was
    // one.
    for (unsigned int i = 0; i < child_count && !found; ++i) {
        found = find_tray_icon(session, display, children[i], pid, xembed_info, owned);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

X11Session::X11Session(const std::string& display) {
    // Set before the first request and for the whole process, not just this connection. It covers
    // failed requests only: losing the server still ends the process.
    XSetErrorHandler(ignore_x_errors);
    m_display = XOpenDisplay(display.c_str());
    if (m_display == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
}

X11Session::~X11Session() {
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
    }
}

// Gives the items of any 32-bit property, so it serves for atoms and icon data as well as numbers.
// A missing property, another format or a window that has gone gives an empty list.
std::vector<unsigned long> X11Session::cardinal_property(unsigned long window, const char* name) {
    std::vector<unsigned long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(m_display, name, False);
    if (XGetWindowProperty(m_display, window, atom, 0, 1 << 24, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            // Xlib hands out 32-bit items as an array of longs, which are 8 bytes each on 64-bit
            // Linux, so the data must not be read as uint32_t.
            auto* longs = reinterpret_cast<unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

// Looks only at direct children of the root, which is where a program's top windows are while no
// window manager puts them into frames. Unmapped windows are left out, and so are those without
// _NET_WM_PID.
std::vector<X11Session::TopWindow> X11Session::windows_of(pid_t pid) {
    std::vector<TopWindow> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync(m_display, False);
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) {
        return found;
    }
    const Atom dialog_type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(m_display, "_NET_WM_NAME", False);
    for (unsigned int i = 0; i < count; ++i) {
        const Window window = children[i];
        const auto owner = cardinal_property(window, "_NET_WM_PID");
        if (owner.empty() || static_cast<pid_t>(owner[0]) != pid) {
            continue;
        }
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        TopWindow top;
        top.id = window;
        top.width = attributes.width;
        top.height = attributes.height;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        // The length counts 4-byte units, so up to 16384 bytes of title are read. A name of
        // another type than UTF8_STRING yields no items and leaves the title empty.
        if (XGetWindowProperty(m_display, window, net_name, 0, 4096, False, utf8, &type, &format,
                               &items, &remaining, &data) == Success &&
            data != nullptr) {
            top.title.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        // The property may list several types in order of preference; one dialog entry among them
        // is enough.
        for (unsigned long kind : cardinal_property(window, "_NET_WM_WINDOW_TYPE")) {
            top.dialog = top.dialog || kind == dialog_type;
        }
        found.push_back(top);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Asks as a window manager's close button would, so the program runs its own closing steps and may
// take its time. Nothing here waits for the window to go.
void X11Session::close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    // The event would otherwise stay in Xlib's buffer until a later request sent it.
    XFlush(m_display);
}

std::optional<std::pair<int, int>> X11Session::minimum_size(unsigned long window) {
    XSizeHints hints{};
    long supplied = 0;
    // The minimum fields mean something only when PMinSize is set.
    if (!XGetWMNormalHints(m_display, window, &hints, &supplied) || !(hints.flags & PMinSize)) {
        return std::nullopt;
    }
    return std::pair{hints.min_width, hints.min_height};
}

std::vector<std::pair<int, int>> X11Session::icon_sizes(unsigned long window) {
    // _NET_WM_ICON holds width, height and width × height pixels, image after image.
    const auto values = cardinal_property(window, "_NET_WM_ICON");
    std::vector<std::pair<int, int>> sizes;
    for (size_t i = 0; i + 2 <= values.size();) {
        const auto width = static_cast<int>(values[i]);
        const auto height = static_cast<int>(values[i + 1]);
        sizes.emplace_back(width, height);
        // Steps over the two size values and the pixels. With a 16 × 16 image first, the next one
        // starts at 2 + 256 = 258.
        i += 2 + static_cast<size_t>(width) * static_cast<size_t>(height);
    }
    return sizes;
}

std::optional<uint32_t> X11Session::pixel(unsigned long window, int x, int y) {
    XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    // The request fails if the window is not viewable or the point lies outside it.
    if (image == nullptr) {
        return std::nullopt;
    }
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Keeps the low 24 bits, so that the top byte of a 32-bit pixel does not disturb comparisons.
    return static_cast<uint32_t>(value & 0xFFFFFF);
}

std::vector<X11Session::IconImage> X11Session::icon_images(unsigned long window) {
    const auto values = cardinal_property(window, "_NET_WM_ICON");
    std::vector<IconImage> images;
    for (size_t i = 0; i + 2 <= values.size();) {
        IconImage image;
        image.width = static_cast<int>(values[i]);
        image.height = static_cast<int>(values[i + 1]);
        const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
        // The second bound stops at the end of the property: an image cut short gets fewer pixels
        // than width × height.
        for (size_t p = 0; p < count && i + 2 + p < values.size(); ++p) {
            image.argb.push_back(static_cast<uint32_t>(values[i + 2 + p]));
        }
        i += 2 + count;
        images.push_back(std::move(image));
    }
    return images;
}

bool X11Session::viewable(unsigned long window) {
    XWindowAttributes attributes{};
    XSync(m_display, False);
    // IsViewable means that the window and all its ancestors are mapped, so an icon inside a
    // hidden tray does not count.
    return XGetWindowAttributes(m_display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

std::optional<unsigned long> X11Session::tray_icon_of(pid_t pid) {
    XSync(m_display, False);
    const Atom xembed_info = XInternAtom(m_display, "_XEMBED_INFO", False);
    return find_tray_icon(*this, m_display, DefaultRootWindow(m_display), pid, xembed_info,
                          [&](unsigned long window) {
                              const auto owner = cardinal_property(window, "_NET_WM_PID");
                              return !owner.empty() && static_cast<pid_t>(owner[0]) == pid;
                          });
}

void X11Session::click(unsigned long window, unsigned int button) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, window, &attributes)) {
        return;
    }
    // Without a source window the four zeros are unused, and the target is relative to the window:
    // 24 × 24 pixels gives (12, 12). The click goes to whatever lies on top at that point.
    XWarpPointer(m_display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the press is sent at
    // once.
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XSync(m_display, False);
}

void X11Session::move_pointer(int x, int y) {
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
    XSync(m_display, False);
}

void X11Session::press_key(const char* keysym_name, std::chrono::milliseconds hold) {
    // Names are written without the XK_ prefix, such as "F11". An unknown name and a key missing
    // from the keyboard map both end as keycode 0. Only the key itself is pressed, without Shift.
    const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysym_name));
    if (keycode == 0) {
        throw std::runtime_error(std::string("no key for ") + keysym_name);
    }
    XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(hold);
    XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
    XSync(m_display, False);
}

// Tells whether the key with exactly these modifiers is free, by trying to grab it on the root
// window. The server refuses when another client already holds that combination.
bool X11Session::can_grab_key(const char* keysym_name, unsigned int modifiers) {
    const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysym_name));
    const Window root = DefaultRootWindow(m_display);
    // Brings in errors of earlier requests while the old handler is still set, so that they are
    // not taken for a failed grab.
    XSync(m_display, False);
    g_last_x_error = 0;
    XSetErrorHandler(record_x_error);
    XGrabKey(m_display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    // XGrabKey has no reply; a refusal reaches the handler only during this round trip.
    XSync(m_display, False);
    const bool grabbed = g_last_x_error == 0;
    if (grabbed) {
        // Released at once, so that the check does not keep the key from the program under test.
        XUngrabKey(m_display, keycode, modifiers, root);
        XSync(m_display, False);
    }
    XSetErrorHandler(ignore_x_errors);
    return grabbed;
}

}  // namespace cartola::testing
