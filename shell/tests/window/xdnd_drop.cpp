// The dragging side of XDND (freedesktop.org's drag-and-drop protocol, version 5), enough for
// one drop of text onto another client's window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <functional>

#include "x11_session.h"

namespace cartola::testing {
namespace {

// Interning with False as the last argument creates an atom that no client has named yet, so a
// missing XDND client does not leave None here.
struct XdndAtoms {
    explicit XdndAtoms(Display* display)
        : aware(XInternAtom(display, "XdndAware", False)),
          enter(XInternAtom(display, "XdndEnter", False)),
          position(XInternAtom(display, "XdndPosition", False)),
          status(XInternAtom(display, "XdndStatus", False)),
          leave(XInternAtom(display, "XdndLeave", False)),
          drop(XInternAtom(display, "XdndDrop", False)),
          finished(XInternAtom(display, "XdndFinished", False)),
          selection(XInternAtom(display, "XdndSelection", False)),
          copy(XInternAtom(display, "XdndActionCopy", False)),
          uri_list(XInternAtom(display, "text/uri-list", False)),
          plain(XInternAtom(display, "text/plain", False)) {}
    Atom aware, enter, position, status, leave, drop, finished, selection, copy, uri_list, plain;
};

// Handles this client's events until `done` says so or `deadline` passes.
bool pump_until(Display* display, std::chrono::milliseconds deadline,
                const std::function<bool(XEvent&)>& done) {
    // The end is fixed once, so a stream of unrelated events cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        // Xlib's queue is drained before polling, because events it has already read no longer
        // make the socket readable.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // An event that `done` turns down is gone, so the callback must do its work on each
            // event it sees, not just on the one it waits for.
            if (done(event)) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Each sleep is capped at 100 ms: with 250 ms left and no traffic, it polls for about 100,
        // 100 and 50.
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

}  // namespace

X11Session::DropOutcome X11Session::drop_text(unsigned long window, const std::string& uri_list,
                                              std::chrono::milliseconds deadline) {
    DropOutcome outcome;
    const XdndAtoms atoms(m_display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Stays 0 when the property is missing or has another shape, which then counts as not aware.
    long version = 0;
    if (XGetWindowProperty(m_display, window, atoms.aware, 0, 1, False, XA_ATOM, &type, &format,
                           &count, &remaining, &data) == Success &&
        data != nullptr) {
        if (count == 1 && format == 32) {
            // Xlib returns format 32 items as longs, even where a long has 64 bits, so a 32-bit
            // read would be the wrong type.
            version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    outcome.aware = version >= 3;
    if (!outcome.aware) {
        return outcome;
    }
    // Both sides speak the lower version: a target offering 4 gets 4, one offering 6 gets 5.
    version = std::min(version, 5L);

    const Window root = DefaultRootWindow(m_display);
    // Never mapped: it only owns the selection and gives the target an address for its answers.
    const Window source = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
    // Ownership comes before the first message, since the target may ask for the data while the
    // drag is still over it.
    XSetSelectionOwner(m_display, atoms.selection, source, CurrentTime);
    auto send = [&](Atom message, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = m_display;
        event.xclient.window = window;
        event.xclient.message_type = message;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    };
    auto is_answer = [&](const XEvent& event, Atom message) {
        return event.type == ClientMessage && event.xclient.message_type == message &&
               event.xclient.window == source;
    };
    // Answers the target's requests for the dragged data.
    auto serve_data = [&](XEvent& event) {
        if (event.type != SelectionRequest ||
            event.xselectionrequest.selection != atoms.selection) {
            return;
        }
        XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = m_display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // None tells the requestor it was refused, and it stays so for targets other than the two
        // text types.
        reply.xselection.property = None;
        if (request.target == atoms.uri_list || request.target == atoms.plain) {
            // A requestor that names no property gets the data under the target's own atom.
            const Atom property = request.property != None ? request.property : request.target;
            // The property must be in place before the notify below, which tells the requestor to
            // read it.
            XChangeProperty(m_display, request.requestor, property, request.target, 8,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uri_list.data()),
                            static_cast<int>(uri_list.size()));
            reply.xselection.property = property;
            outcome.data_taken = true;
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
    };

    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    // XDND positions are in root coordinates, so the window's middle is translated first.
    XTranslateCoordinates(m_display, window, root, attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);
    // The version sits in the top byte, 5 giving 0x05000000; the clear lowest bit says the message
    // itself lists all the types.
    send(atoms.enter, version << 24, static_cast<long>(atoms.uri_list),
         static_cast<long>(atoms.plain), None);
    // x goes in the high 16 bits and y in the low: (400, 300) becomes 0x0190012C.
    send(atoms.position, 0, (static_cast<long>(x) << 16) | y, CurrentTime,
         static_cast<long>(atoms.copy));
    pump_until(m_display, deadline, [&](XEvent& event) {
        serve_data(event);
        if (!is_answer(event, atoms.status)) {
            return false;
        }
        // Bit 0 is the target's consent. Without a status before the deadline, `accepted` stays
        // false and the drag ends with a leave.
        outcome.accepted = (event.xclient.data.l[1] & 1) != 0;
        return true;
    });
    if (outcome.accepted) {
        send(atoms.drop, 0, CurrentTime, 0, 0);
        // The target usually asks for the data after the drop, so requests are served while
        // waiting for its finish.
        outcome.finished = pump_until(m_display, deadline, [&](XEvent& event) {
            serve_data(event);
            return is_answer(event, atoms.finished);
        });
    } else {
        send(atoms.leave, 0, 0, 0, 0);
    }
    // Destroying the owner also gives up the selection, so this waits until the exchange is over.
    XDestroyWindow(m_display, source);
    XFlush(m_display);
    return outcome;
}

}  // namespace cartola::testing
