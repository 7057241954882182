#pragma once

#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/app.h"
#include "platform/gobject_ptr.h"
#include "platform/thread_pool.h"
#include "platform/tray.h"

namespace cartola::platform {

class WebViewWindow;

// The application's own record behind every App handle. Lives until the process ends.
class AppCore : public std::enable_shared_from_this<AppCore> {
  public:
    explicit AppCore(Context context) : m_context(std::move(context)) {}

    Context m_context;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_managed;
    SetupStep m_setup;
    CommandHandler m_handler;
    RunEventHandler m_on_event;
    ThreadPool m_pool;
    AppHotKeyHandler m_hot_key_handler;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;

    // Main thread only from here on.
    GObjectPtr<WebKitWebContext> m_web_context;
    std::vector<std::unique_ptr<WebViewWindow>> m_windows;
    std::vector<std::unique_ptr<TrayIcon>> m_trays;
    std::optional<int> m_exit_code;
    bool m_exiting = false;

    // The web context is made with the first window, from that window's profile folder.
    WebKitWebContext* web_context_for(const WindowOptions& options);

    void handle_invocation(App& app, Invocation& call);
    void send_event(const std::string& event, const std::string& payload_json,
                    const std::string* only_label);
    void window_closed(WebViewWindow* window);
    void request_exit(int code);
    App handle() { return App(shared_from_this()); }
};

}  // namespace cartola::platform
