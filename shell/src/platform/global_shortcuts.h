#pragma once

#include <compare>
#include <cstdint>
#include <functional>

#include "base/result.h"

namespace cartola::platform {

// The keys the service can register, by their standard key code names.
enum class KeyCode { MediaPlayPause, MediaTrackNext, MediaTrackPrevious, MediaStop };

// Modifier keys that must be held with the key, as a set of bits.
enum Modifier : uint32_t { kNoModifier = 0, kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

struct HotKey {
    KeyCode code = KeyCode::MediaPlayPause;
    uint32_t modifiers = kNoModifier;
    auto operator<=>(const HotKey&) const = default;
};

enum class KeyState { Pressed, Released };

// Called on the main thread for every press and release of a registered hot key. A key held
// down is one press: the keyboard's repeats are not reported.
using HotKeyHandler = std::function<void(const HotKey&, KeyState)>;

// System-wide hot keys: key grabs on the X server's root window (with the lock-key variants,
// so that NumLock or CapsLock does not switch them off), and, for the media keys, a media
// player on the session bus (MPRIS) while any of them is registered, because desktops that
// own the media keys themselves hand them to players that way.
class GlobalShortcuts {
  public:
    virtual ~GlobalShortcuts() = default;
    // Both run on the main thread; called on another thread, they wait for it. Registering a
    // key twice, or unregistering one that is not registered, is refused.
    [[nodiscard]] virtual Result<> register_key(const HotKey& key) = 0;
    [[nodiscard]] virtual Result<> unregister_key(const HotKey& key) = 0;
};

}  // namespace cartola::platform
