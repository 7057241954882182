/*
 * Grabs hot keys on the X root window and reports their presses and releases. grab() translates a
 * key to a keycode and modifier mask, grabs it once per lock-key combination and records it in
 * m_grabs. Key events then arrive through a GDK filter, which looks them up in m_grabs and uses
 * m_held to drop auto-repeats. On a display that is not X11 the pointers stay null, no filter is
 * installed and each grab is refused.
 */
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "platform/global_shortcut_backends.h"

namespace cartola::platform {
namespace {

KeySym keysym_of(KeyCode code) {
    switch (code) {
        case KeyCode::MediaPlayPause:
            return XF86XK_AudioPlay;
        case KeyCode::MediaTrackNext:
            return XF86XK_AudioNext;
        case KeyCode::MediaTrackPrevious:
            return XF86XK_AudioPrev;
        case KeyCode::MediaStop:
            return XF86XK_AudioStop;
    }
    return NoSymbol;
}

// Alt and Super are taken as Mod1 and Mod4, their usual places. For example kControl | kAlt (2 |
// 4) becomes ControlMask | Mod1Mask (4 | 8 = 12).
unsigned int x_modifiers(uint32_t modifiers) {
    unsigned int mask = 0;
    mask |= (modifiers & kShift) ? ShiftMask : 0;
    mask |= (modifiers & kControl) ? ControlMask : 0;
    mask |= (modifiers & kAlt) ? Mod1Mask : 0;
    mask |= (modifiers & kSuper) ? Mod4Mask : 0;
    return mask;
}

// The bits compared when an event arrives; lock keys and pointer buttons are left out. Control
// with CapsLock and a NumLock on Mod2 gives state 4 + 2 + 16 = 22, which this mask reduces to 4.
constexpr unsigned int kMatchedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The modifier bit that NumLock sets on this keyboard (usually Mod2); 0 when it has none.
unsigned int num_lock_mask(Display* display) {
    // `::KeyCode` is Xlib's type, not this namespace's enum.
    const ::KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned int mask = 0;
    // Unused slots of the map hold 0, so a keyboard without NumLock must not be searched for
    // keycode 0.
    if (map != nullptr && num_lock != 0) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                // The map is eight rows of max_keypermod keycodes. With four per row, Mod2 is row
                // 4, slots 16 to 19, and a match there gives 1 << 4 = 16, which is Mod2Mask.
                if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) {
                    mask = 1u << modifier;
                }
            }
        }
    }
    if (map != nullptr) {
        XFreeModifiermap(map);
    }
    return mask;
}

}  // namespace

X11KeyGrabs::X11KeyGrabs(HotKeyHandler on_key) : m_on_key(std::move(on_key)) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return;
    }
    m_display = display;
    m_xdisplay = gdk_x11_display_get_xdisplay(display);
    m_root = DefaultRootWindow(m_xdisplay);
    // The keyboard's auto-repeat then sends further presses without releases between them, so
    // a held key can be told from a key pressed again.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_xdisplay, True, &supported);
    // A null window makes this a filter for every event GDK receives. It holds `this`, so the
    // destructor has to remove it.
    gdk_window_add_filter(nullptr, &X11KeyGrabs::filter, this);
}

X11KeyGrabs::~X11KeyGrabs() {
    if (m_display != nullptr) {
        gdk_window_remove_filter(nullptr, &X11KeyGrabs::filter, this);
    }
}

Result<> X11KeyGrabs::grab(const HotKey& key) {
    if (m_xdisplay == nullptr) {
        return fail("global keys need an X11 display");
    }
    const ::KeyCode keycode = XKeysymToKeycode(m_xdisplay, keysym_of(key.code));
    if (keycode == 0) {
        return fail("the keyboard has no such key");
    }
    // The keycode and NumLock bit are stored with the grab, so that ungrabbing names the same
    // combinations even if the keyboard mapping has changed since.
    const Grab grab{keycode, x_modifiers(key.modifiers), num_lock_mask(m_xdisplay)};
    // Untrapped, an X error from a refused grab would end the program through GDK's error handler.
    gdk_x11_display_error_trap_push(m_display);
    for (const unsigned int lock :
         {0u, static_cast<unsigned int>(LockMask), grab.num_lock, LockMask | grab.num_lock}) {
        // X matches a grab's modifiers exactly, hence one grab per lock state: Control with
        // NumLock on Mod2 takes masks 4, 6, 20 and 22. Without a NumLock bit the masks merely
        // repeat. Passing False for owner_events has events reported on the root window, which
        // on_x_event relies on.
        XGrabKey(m_xdisplay, keycode, grab.modifiers | lock, m_root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    // An X error here means another program holds the key (BadAccess).
    if (gdk_x11_display_error_trap_pop(m_display) != 0) {
        // Some of the combinations may have been granted before one was refused, so all are
        // released.
        ungrab_variants(grab);
        return fail("another program holds the key");
    }
    m_grabs[key] = grab;
    return {};
}

void X11KeyGrabs::ungrab(const HotKey& key) {
    auto it = m_grabs.find(key);
    if (it == m_grabs.end()) {
        // Normal for a media key that the service registered although its grab was refused.
        return;
    }
    ungrab_variants(it->second);
    m_grabs.erase(it);
    // If the key is down at this moment, a leftover entry would make its first press after a new
    // grab look like auto-repeat.
    m_held.erase(key);
}

void X11KeyGrabs::ungrab_variants(const Grab& grab) {
    gdk_x11_display_error_trap_push(m_display);
    for (const unsigned int lock :
         {0u, static_cast<unsigned int>(LockMask), grab.num_lock, LockMask | grab.num_lock}) {
        XUngrabKey(m_xdisplay, grab.keycode, grab.modifiers | lock, m_root);
    }
    gdk_x11_display_error_trap_pop_ignored(m_display);
}

GdkFilterReturn X11KeyGrabs::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    return static_cast<X11KeyGrabs*>(self)->on_x_event(xevent);
}

GdkFilterReturn X11KeyGrabs::on_x_event(void* xevent) {
    auto* event = static_cast<XEvent*>(xevent);
    // The type is tested first because XEvent is a union and xkey is valid only for key events.
    // Events on other windows are ordinary typing and go on to GDK.
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != m_root) {
        return GDK_FILTER_CONTINUE;
    }
    for (const auto& [key, grab] : m_grabs) {
        if (grab.keycode != event->xkey.keycode ||
            (event->xkey.state & kMatchedModifiers) != grab.modifiers) {
            continue;
        }
        // Copied: the handler may register or unregister keys, which changes m_grabs.
        const HotKey fired = key;
        if (event->type == KeyPress) {
            // A press of a key already down is the keyboard's auto-repeat.
            if (m_held.insert(fired).second) {
                m_on_key(fired, KeyState::Pressed);
            }
        } else if (m_held.erase(fired) != 0) {
            m_on_key(fired, KeyState::Released);
        }
        // Returning right after the handler also avoids using the loop's iterator, which a change
        // to m_grabs may have invalidated.
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace cartola::platform
