#include "x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace cartola::testing {

namespace {

// Windows come and go while the test looks at them; a request about one that just went away
// fails, and that is no reason to end the test process (Xlib's default).
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

X11Session::X11Session(const std::string& display) {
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
            auto* longs = reinterpret_cast<unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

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
        if (XGetWindowProperty(m_display, window, net_name, 0, 4096, False, utf8, &type, &format,
                               &items, &remaining, &data) == Success &&
            data != nullptr) {
            top.title.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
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

void X11Session::close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
}

std::optional<std::pair<int, int>> X11Session::minimum_size(unsigned long window) {
    XSizeHints hints{};
    long supplied = 0;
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
        i += 2 + static_cast<size_t>(width) * static_cast<size_t>(height);
    }
    return sizes;
}

std::optional<uint32_t> X11Session::pixel(unsigned long window, int x, int y) {
    XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return std::nullopt;
    }
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<uint32_t>(value & 0xFFFFFF);
}

}  // namespace cartola::testing
