#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/app.h"
#include "platform/global_shortcuts.h"

namespace cartola {

// Registers (on) or unregisters (off) Play/Pause, Next, Previous and Stop, in that order, as
// global keys. A key that fails is left as it is, silently, and the next is still tried.
enum class MediaKeys { Off, On };
void set_media_keys(const platform::App& app, MediaKeys keys);

// The global-shortcut service's handler: a press of a media key sends its word to the page
// ("toggle", "next", "prev", "stop"); releases and other keys do nothing.
void on_media_key(platform::App& app, const platform::HotKey& key, platform::KeyState state);

// Sends "rt-media" with the word as a JSON string to the page.
Result<> emit_media_event(const platform::App& app, std::string_view word);

}  // namespace cartola
