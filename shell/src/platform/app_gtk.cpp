#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include "platform/app_core.h"
#include "platform/crash.h"
#include "platform/gdk_image.h"
#include "platform/global_shortcut_backends.h"
#include "platform/main_thread.h"
#include "platform/page_protocol.h"
#include "platform/process.h"
#include "platform/web_extension/bridge_protocol.h"
#include "platform/webview_window.h"

namespace cartola::platform {
namespace {

void serve_page_file(WebKitURISchemeRequest* request, gpointer core_pointer) {
    auto* core = static_cast<AppCore*>(core_pointer);
    PageResponse response =
        serve_page_request(*core->m_context.assets, webkit_uri_scheme_request_get_uri(request));
    auto* body = new std::string(std::move(response.body));
    GObjectPtr<GInputStream> stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
            body->data(), static_cast<gssize>(body->size()), nullptr));
    // The stream reads straight from the string, which lives as long as the stream does.
    g_object_set_data_full(G_OBJECT(stream.get()), "body", body,
                           [](gpointer data) { delete static_cast<std::string*>(data); });
    GObjectPtr<WebKitURISchemeResponse> reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void load_web_extension(WebKitWebContext* context, gpointer) {
    auto exe = executable_path();
    if (!exe) {
        return;
    }
    const auto folder = exe->parent_path() / CARTOLA_BRIDGE_FOLDER;
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

// The framework's own command set, of which only the event commands exist here.
bool handle_framework_command(AppCore& core, Invocation& call) {
    const auto& args = call.args;
    auto text_arg = [&](const char* name) -> const std::string* {
        auto it = args.find(name);
        return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    if (call.command == "plugin:event|listen") {
        const std::string* event = text_arg("event");
        auto handler = args.find("handler");
        if (event == nullptr || handler == args.end() || !handler->is_number_unsigned()) {
            call.responder->reject("listen needs an event name and a handler id");
            return true;
        }
        call.responder->resolve(*handler);
        return true;
    }
    if (call.command == "plugin:event|unlisten") {
        call.responder->resolve(nullptr);
        return true;
    }
    if (call.command == "plugin:event|emit" || call.command == "plugin:event|emit_to") {
        const std::string* event = text_arg("event");
        const bool targeted = call.command == "plugin:event|emit_to";
        const std::string* target = targeted ? text_arg("target") : nullptr;
        if (event == nullptr || (targeted && target == nullptr)) {
            call.responder->reject("emit needs an event name" +
                                   std::string(targeted ? " and a target label" : ""));
            return true;
        }
        auto payload = args.find("payload");
        const std::string payload_text =
            payload == args.end()
                ? "null"
                : payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        core.send_event(*event, payload_text, target);
        call.responder->resolve(nullptr);
        return true;
    }
    return false;
}

}  // namespace

WebKitWebContext* AppCore::web_context_for(const WindowOptions& options) {
    if (m_web_context) {
        return m_web_context.get();
    }
    const std::string data = options.profile_folder.string();
    const std::string cache = (options.profile_folder / "cache").string();
    GObjectPtr<WebKitWebsiteDataManager> manager =
        GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    m_web_context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitWebContext* context = m_web_context.get();
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(load_web_extension), nullptr);
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return context;
}

void AppCore::handle_invocation(App& app, Invocation& call) {
    const CallDecision decision = decide_call(m_context.acl, call.command, call.origin);
    switch (decision.route) {
        case Route::Refused:
            call.responder->reject(decision.refusal);
            return;
        case Route::Framework:
            if (!handle_framework_command(*this, call)) {
                call.responder->reject("Command " + call.command + " not found");
            }
            return;
        case Route::Application:
            if (!m_handler || !m_handler(app, call)) {
                call.responder->reject("Command " + call.command + " not found");
            }
            return;
    }
}

void AppCore::send_event(const std::string& event, const std::string& payload_json,
                         const std::string* only_label) {
    for (const auto& window : m_windows) {
        if (only_label != nullptr && window->label() != *only_label) {
            continue;
        }
        WebKitUserMessage* message = webkit_user_message_new(
            bridge::kEventMessage, g_variant_new("(ss)", event.c_str(), payload_json.c_str()));
        // A page that is not listening yet simply misses the event.
        webkit_web_view_send_message_to_page(window->web_view(), message, nullptr, nullptr,
                                             nullptr);
    }
}

void AppCore::window_closed(WebViewWindow* window) {
    // The GTK window is already destroyed; only our record of it goes.
    std::erase_if(m_windows, [&](const auto& owned) { return owned.get() == window; });
    if (m_windows.empty() && !m_exiting) {
        request_exit(0);
    }
}

void AppCore::request_exit(int code) {
    if (m_exiting) {
        return;
    }
    m_exiting = true;
    m_exit_code = code;
    App app = handle();
    // The exit request is never refused; Exit follows it at once.
    if (m_on_event) {
        m_on_event(app, RunEvent::ExitRequested);
        m_on_event(app, RunEvent::Exit);
    }
    gtk_main_quit();
}

AppCore* app_core_of(const App& app) {
    return app.m_core.get();
}

const Context& App::context() const {
    return m_core->m_context;
}

void* App::managed(std::type_index type) const {
    auto it = m_core->m_managed.find(type);
    if (it == m_core->m_managed.end()) {
        fatal(std::string("no managed state of type ") + type.name());
    }
    return it->second.get();
}

void App::emit(std::string_view event, const nlohmann::json& payload) const {
    emit_json_text(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void App::emit_json_text(std::string_view event, std::string payload_json) const {
    post_to_main([core = m_core, event = std::string(event), payload = std::move(payload_json)] {
        core->send_event(event, payload, nullptr);
    });
}

Result<Window*> App::create_window(const WindowOptions& options) const {
    if (window(options.label) != nullptr) {
        return fail("a window labelled " + options.label + " already exists");
    }
    WebKitWebContext* context = m_core->web_context_for(options);
    auto window = std::make_unique<WebViewWindow>(*m_core, options, context);
    Window* created = window.get();
    m_core->m_windows.push_back(std::move(window));
    return created;
}

Window* App::window(std::string_view label) const {
    for (const auto& window : m_core->m_windows) {
        if (window->label() == label) {
            return window.get();
        }
    }
    return nullptr;
}

void App::exit(int code) const {
    post_to_main([core = m_core, code] { core->request_exit(code); });
}

ThreadPool& App::blocking_pool() const {
    return m_core->m_pool;
}

GlobalShortcuts* App::global_shortcuts() const {
    return m_core->m_shortcuts.get();
}

AppBuilder::AppBuilder(Context context)
    : m_pending(std::make_unique<AppCore>(std::move(context))) {}

AppBuilder::~AppBuilder() = default;

void AppBuilder::add_managed(std::type_index type, std::shared_ptr<void> state) {
    m_pending->m_managed[type] = std::move(state);
}

AppBuilder& AppBuilder::setup(SetupStep step) {
    m_pending->m_setup = std::move(step);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    m_pending->m_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::global_shortcuts(AppHotKeyHandler handler) {
    m_pending->m_hot_key_handler = std::move(handler);
    return *this;
}

Result<App> AppBuilder::build() {
    if (!m_pending) {
        return fail("the application was built already");
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("cannot open the display");
    }
    if (!m_pending->m_context.assets) {
        return fail("the context has no page files");
    }
    g_set_prgname("cartola");
    g_set_application_name(m_pending->m_context.identity.product_name.c_str());
    if (const auto& icon = m_pending->m_context.default_window_icon) {
        GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from(*icon);
        gtk_window_set_default_icon(pixbuf.get());
    }
    m_core = std::shared_ptr<AppCore>(m_pending.release());
    if (m_core->m_hot_key_handler) {
        // The core lives until the process ends, so the service may hold on to it.
        AppCore* core = m_core.get();
        m_core->m_shortcuts = make_global_shortcuts([core](const HotKey& key, KeyState state) {
            App app = core->handle();
            core->m_hot_key_handler(app, key, state);
        });
    }
    return App(m_core);
}

int run(App app, RunEventHandler on_event) {
    struct Start {
        App app;
    };
    auto* start = new Start{app};
    app_core_of(app)->m_on_event = std::move(on_event);
    // The setup step runs on the event loop's first turn, on the main thread.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* start = static_cast<Start*>(data);
            AppCore* core = app_core_of(start->app);
            if (core->m_setup) {
                if (auto done = core->m_setup(start->app); !done) {
                    fatal("Failed to setup app: " + done.error().text);
                }
            }
            if (core->m_on_event) {
                core->m_on_event(start->app, RunEvent::Ready);
            }
            return G_SOURCE_REMOVE;
        },
        start, [](gpointer data) { delete static_cast<Start*>(data); });
    // A logout or a shutdown sends SIGTERM or SIGHUP, Ctrl+C in a terminal SIGINT: each ends
    // the program as closing its window does, so the run's last work is done and logged
    // instead of lost. GLib turns the signal into an event of the loop, where the ordinary
    // exit request may run.
    guint signal_sources[3];
    size_t added = 0;
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        signal_sources[added++] = g_unix_signal_add(
            signal_number,
            [](gpointer core) -> gboolean {
                static_cast<AppCore*>(core)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            app_core_of(app));
    }
    gtk_main();
    for (size_t i = 0; i < added; ++i) {
        g_source_remove(signal_sources[i]);
    }
    return app_core_of(app)->m_exit_code.value_or(0);
}

}  // namespace cartola::platform
