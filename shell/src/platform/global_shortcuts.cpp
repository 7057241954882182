#include <glib.h>

#include <future>

#include "platform/global_shortcut_backends.h"
#include "platform/main_thread.h"

namespace cartola::platform {
namespace {

// Runs `work` on the main thread and gives its result; at once when called there.
Result<> on_main_thread(const std::function<Result<>()>& work) {
    if (g_main_context_is_owner(g_main_context_default())) {
        return work();
    }
    std::promise<Result<>> done;
    auto result = done.get_future();
    post_to_main([&] { done.set_value(work()); });
    return result.get();
}

class ShortcutService final : public GlobalShortcuts {
  public:
    explicit ShortcutService(HotKeyHandler handler)
        : m_handler(std::move(handler)),
          m_grabs([this](const HotKey& key, KeyState state) { deliver(key, state); }),
          m_player([this](KeyCode code) { press_from_player(code); }) {}

    Result<> register_key(const HotKey& key) override {
        return on_main_thread([&]() -> Result<> {
            if (m_registered.contains(key)) {
                return fail("the key is registered already");
            }
            auto grabbed = m_grabs.grab(key);
            // A desktop that holds the media keys itself hands them to media players, so a
            // media key alone is registered even where the X server refuses the grab.
            if (!grabbed && key.modifiers != kNoModifier) {
                return grabbed;
            }
            m_registered.insert(key);
            update_player();
            return {};
        });
    }

    Result<> unregister_key(const HotKey& key) override {
        return on_main_thread([&]() -> Result<> {
            if (!m_registered.erase(key)) {
                return fail("the key is not registered");
            }
            m_grabs.ungrab(key);
            update_player();
            return {};
        });
    }

  private:
    void deliver(const HotKey& key, KeyState state) {
        if (m_registered.contains(key)) {
            m_handler(key, state);
        }
    }

    // A player's call is a whole key press: the press, then the release.
    void press_from_player(KeyCode code) {
        const HotKey key{code, kNoModifier};
        deliver(key, KeyState::Pressed);
        deliver(key, KeyState::Released);
    }

    void update_player() {
        bool any = false;
        for (const auto& key : m_registered) {
            any = any || key.modifiers == kNoModifier;
        }
        m_player.offer(any);
    }

    HotKeyHandler m_handler;
    std::set<HotKey> m_registered;
    X11KeyGrabs m_grabs;
    MprisPlayer m_player;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts(HotKeyHandler handler) {
    return std::make_unique<ShortcutService>(std::move(handler));
}

}  // namespace cartola::platform
