#include "ui/media_keys.h"

#include <array>
#include <string>

namespace cartola {
namespace {

struct MediaKey {
    platform::KeyCode code;
    const char* word;
};

// In the order of registration.
constexpr std::array<MediaKey, 4> kMediaKeys{{
    {platform::KeyCode::MediaPlayPause, "toggle"},
    {platform::KeyCode::MediaTrackNext, "next"},
    {platform::KeyCode::MediaTrackPrevious, "prev"},
    {platform::KeyCode::MediaStop, "stop"},
}};

}  // namespace

void set_media_keys(const platform::App& app, MediaKeys keys) {
    platform::GlobalShortcuts* service = app.global_shortcuts();
    if (service == nullptr) {
        return;
    }
    for (const auto& key : kMediaKeys) {
        const platform::HotKey hot_key{key.code, platform::kNoModifier};
        // A key held by another program, registered already or not registered is no concern
        // of the caller's or the page's.
        (void)(keys == MediaKeys::On ? service->register_key(hot_key)
                                     : service->unregister_key(hot_key));
    }
}

void on_media_key(platform::App& app, const platform::HotKey& key, platform::KeyState state) {
    if (state != platform::KeyState::Pressed) {
        return;
    }
    for (const auto& media_key : kMediaKeys) {
        if (media_key.code == key.code) {
            (void)emit_media_event(app, media_key.word);
            return;
        }
    }
}

Result<> emit_media_event(const platform::App& app, std::string_view word) {
    app.emit("rt-media", std::string(word));
    return {};
}

}  // namespace cartola
