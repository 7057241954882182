#include <gio/gunixfdlist.h>

#include <atomic>
#include <map>

#include "platform/app_core.h"
#include "platform/call_arguments.h"
#include "platform/main_thread.h"
#include "platform/page_protocol.h"
#include "platform/web_extension/bridge_protocol.h"
#include "platform/webview_window.h"

namespace cartola::platform {
namespace {

bool is_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

// The file answers whose read the page's process has not reported yet, by the number the
// report names. Main thread only.
struct PendingReads {
    uint64_t next = 1;
    std::map<uint64_t, FileReadDone> waiting;
};

PendingReads& pending_reads() {
    static PendingReads reads;
    return reads;
}

// A refusal travels as a JSON string, so that a text holding NUL characters arrives whole; an
// invalid UTF-8 sequence in it becomes U+FFFD.
std::string refusal_json(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

WebKitUserMessage* new_reply(unsigned kind, const std::string& json_text, uint64_t size = 0,
                             uint64_t read = 0, GUnixFDList* fds = nullptr) {
    GVariant* params = g_variant_new(bridge::kReplySignature, kind, json_text.c_str(),
                                     static_cast<guint64>(size), static_cast<guint64>(read));
    return fds != nullptr ? webkit_user_message_new_with_fd_list(bridge::kReplyMessage, params, fds)
                          : webkit_user_message_new(bridge::kReplyMessage, params);
}

// The page's process has read a file answer: the read's own callback records a whole read
// and logs a failed one; the reply to a failed one tells the page's process the refusal.
void answer_read_report(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kReadDoneSignature))) {
        webkit_user_message_send_reply(
            message, new_reply(bridge::kReplyRefusal, refusal_json("malformed report")));
        return;
    }
    guint64 number = 0;
    gboolean whole = FALSE;
    const char* failure = nullptr;
    g_variant_get(params, "(tb&s)", &number, &whole, &failure);
    auto& waiting = pending_reads().waiting;
    const auto found = waiting.find(number);
    if (found == waiting.end()) {
        webkit_user_message_send_reply(
            message, new_reply(bridge::kReplyRefusal, refusal_json("no such read")));
        return;
    }
    const FileReadDone done = std::move(found->second);
    waiting.erase(found);
    const Result<> answer = done(whole ? Result<>() : fail(failure));
    // The page already has the bytes of a whole read; only a failed one waits for its refusal.
    if (!whole) {
        webkit_user_message_send_reply(
            message, new_reply(bridge::kReplyRefusal,
                               refusal_json(answer ? std::string(failure) : answer.error().text)));
    }
}

// Answers one page call by replying to its message. Replies go out on the main thread, as
// WebKit wants; the message itself is only ever touched there.
class MessageResponder : public Responder {
  public:
    explicit MessageResponder(WebKitUserMessage* message)
        : m_message(GObjectPtr<WebKitUserMessage>::share(message)) {}

    ~MessageResponder() override {
        // A call must never leave the page waiting for ever.
        if (!m_answered.load()) {
            send(Answer{bridge::kReplyRefusal, refusal_json("the command gave no answer")});
        } else if (m_message) {
            release_on_main(std::move(m_message));
        }
    }

    void resolve(const nlohmann::json& value) override {
        resolve_json_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    void resolve_json_text(std::string json_text) override {
        send(Answer{bridge::kReplyJson, std::move(json_text)});
    }
    void resolve_file(UniqueFd file, uint64_t size, FileReadDone done) override {
        send(Answer{bridge::kReplyFile, std::string(), std::move(file), size, std::move(done)});
    }
    void reject(std::string text) override {
        send(Answer{bridge::kReplyRefusal, refusal_json(text)});
    }

  private:
    struct Answer {
        unsigned kind;
        std::string json_text;
        UniqueFd file = UniqueFd();
        uint64_t size = 0;
        FileReadDone done = nullptr;
    };

    static void release_on_main(GObjectPtr<WebKitUserMessage> message) {
        if (is_main_thread()) {
            return;
        }
        auto* raw = message.release();
        post_to_main([raw] { g_object_unref(raw); });
    }

    void send(Answer answer) {
        if (m_answered.exchange(true)) {
            return;
        }
        auto message = std::move(m_message);
        auto deliver = [message = std::move(message),
                        answer = std::make_shared<Answer>(std::move(answer))]() {
            WebKitUserMessage* reply;
            if (answer->kind == bridge::kReplyFile) {
                PendingReads& reads = pending_reads();
                const uint64_t number = reads.next++;
                reads.waiting.emplace(number, std::move(answer->done));
                GObjectPtr<GUnixFDList> fds =
                    GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(nullptr, 0));
                // The list keeps its own duplicate; ours closes with `answer`.
                g_unix_fd_list_append(fds.get(), answer->file.get(), nullptr);
                reply =
                    new_reply(bridge::kReplyFile, std::string(), answer->size, number, fds.get());
            } else {
                reply = new_reply(answer->kind, answer->json_text);
            }
            webkit_user_message_send_reply(message.get(), reply);
        };
        if (is_main_thread()) {
            deliver();
        } else {
            post_to_main(std::move(deliver));
        }
    }

    GObjectPtr<WebKitUserMessage> m_message;
    std::atomic<bool> m_answered{false};
};

// What the web process reported of the calling document, from a call's parameters.
DocumentReport document_of_call(GVariant* params) {
    DocumentReport document;
    const char* address = nullptr;
    gboolean current = FALSE;
    gboolean main_frame = FALSE;
    GVariantIter* ancestors = nullptr;
    g_variant_get_child(params, 2, "&s", &address);
    g_variant_get_child(params, 3, "b", &current);
    g_variant_get_child(params, 4, "b", &main_frame);
    g_variant_get_child(params, 5, "as", &ancestors);
    document.address = address;
    document.current = current != FALSE;
    document.main_frame = main_frame != FALSE;
    const char* origin = nullptr;
    while (g_variant_iter_next(ancestors, "&s", &origin)) {
        document.ancestor_origins.emplace_back(origin);
    }
    g_variant_iter_free(ancestors);
    return document;
}

// A page whose process ends again this soon after it was loaded again is not loaded a third
// time: something in it or in the system ends it every time, and loading it in a loop would
// only keep the machine busy.
constexpr auto kReloadGrace = std::chrono::seconds(30);

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it used more memory than it may";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "it was ended on purpose";
    }
    return "for a reason not known";
}

}  // namespace

WebViewWindow::WebViewWindow(AppCore& core, const WindowOptions& options, WebKitWebContext* context)
    : m_core(core),
      m_label(options.label),
      m_page_address(std::string(kPageOrigin) + "/" + options.page),
      m_log(options.log) {
    GObjectPtr<WebKitWebsitePolicies> policies =
        GObjectPtr<WebKitWebsitePolicies>::adopt(webkit_website_policies_new_with_policies(
            "autoplay",
            options.autoplay == Autoplay::Allow ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY,
            nullptr));
    m_web_view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "website-policies", policies.get(), nullptr))));
    WebKitWebView* view = m_web_view.get();
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_media_playback_requires_user_gesture(settings,
                                                             options.autoplay != Autoplay::Allow);
    // Every document the view shows is loaded afresh and gets a script interface of its own.
    // A document brought back from the back-forward cache would come back without one, with
    // only the interface of its first showing, which counts as left over.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), options.width, options.height);
    // The minimum is the content's: GTK turns the web view's request into the window's hints.
    gtk_widget_set_size_request(GTK_WIDGET(view), options.min_width, options.min_height);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(view));
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

    load_page();
    gtk_widget_show_all(m_window);
}

WebViewWindow::~WebViewWindow() {
    g_signal_handlers_disconnect_by_data(m_web_view.get(), this);
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

void WebViewWindow::load_page() {
    webkit_web_view_load_uri(m_web_view.get(), m_page_address.c_str());
}

gboolean WebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
    // The engine asks about a navigation before it knows which frame's it is; a frame's own
    // navigations are the page's business. The main frame's response is where the engine
    // says it is the main frame's, after every redirect, whatever started the navigation.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        return FALSE;
    }
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const char* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    if (uri != nullptr && is_page_address(uri)) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebViewWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    // A document that came without a response (about:blank from a frame's script, for one)
    // never met the policy above; the main frame goes back to the page at once.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_page_address(uri)) {
        window->load_page();
    }
}

gboolean WebViewWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    // Nothing is shown and the page goes on at once: a confirmation counts as refused, a
    // prompt as cancelled (null), and a page asking to stay when it is left is left.
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        default:
            break;
    }
    return TRUE;
}

void WebViewWindow::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    if (window->m_window == nullptr || window->m_page_gone) {
        return;
    }
    const std::string reason_text = termination_text(reason);
    const auto now = std::chrono::steady_clock::now();
    if (window->m_reloaded_at && now - *window->m_reloaded_at < kReloadGrace) {
        if (window->m_log) {
            window->m_log("the page's process ended (" + reason_text +
                          ") again soon after the page was loaded again; not loading it again");
        }
        window->show_page_gone(reason_text);
        return;
    }
    if (window->m_log) {
        window->m_log("the page's process ended (" + reason_text + "); loading the page again");
    }
    window->m_reloaded_at = now;
    window->load_page();
}

void WebViewWindow::show_page_gone(std::string_view reason) {
    m_page_gone = true;
    // A label of the window's own rather than a page: showing a page would start the very
    // process that keeps ending.
    gtk_container_remove(GTK_CONTAINER(m_window), GTK_WIDGET(m_web_view.get()));
    const std::string text = "Cartola's page stopped working: its process ended, " +
                             std::string(reason) +
                             ".\n\nClose Cartola and start it again to get the page back.";
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_container_add(GTK_CONTAINER(m_window), label);
    gtk_widget_show(label);
}

Result<bool> WebViewWindow::is_visible() const {
    if (m_window == nullptr) {
        return fail("the window is gone");
    }
    return gtk_widget_get_visible(m_window) != FALSE;
}

Result<bool> WebViewWindow::is_minimized() const {
    if (m_window == nullptr) {
        return fail("the window is gone");
    }
    return m_minimized;
}

void WebViewWindow::unminimize() {
    if (m_window != nullptr) {
        gtk_window_deiconify(GTK_WINDOW(m_window));
    }
}

void WebViewWindow::show() {
    if (m_window != nullptr) {
        gtk_widget_show(m_window);
    }
}

void WebViewWindow::focus() {
    if (m_window != nullptr) {
        gtk_window_present(GTK_WINDOW(m_window));
    }
}

void WebViewWindow::hide() {
    if (m_window != nullptr) {
        gtk_widget_hide(m_window);
    }
}

gboolean WebViewWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<WebViewWindow*>(self)->m_minimized =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void WebViewWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    window->m_window = nullptr;
    window->m_core.window_closed(window);
}

gboolean WebViewWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kReadDoneMessage) == 0) {
        answer_read_report(message);
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kInvokeMessage) != 0) {
        return FALSE;
    }
    auto responder = std::make_shared<MessageResponder>(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kInvokeParameters))) {
        responder->reject("malformed call");
        return TRUE;
    }
    const char* key = nullptr;
    const char* args_text = nullptr;
    g_variant_get_child(params, 0, "&s", &key);
    g_variant_get_child(params, 1, "&s", &args_text);
    const DocumentReport document = document_of_call(params);

    Invocation call;
    call.command = key;
    call.responder = responder;
    call.origin.window_label = window->m_label;
    call.origin.webview_label = window->m_label;
    call.origin.url = document.address;
    call.origin.local = is_local_document(document);
    call.args = parse_call_arguments(args_text);
    if (call.args.is_discarded()) {
        responder->reject("the arguments of " + call.command + " are not valid JSON");
        return TRUE;
    }
    if (call.args.is_null()) {
        call.args = nlohmann::json::object();
    }
    if (!call.args.is_object()) {
        responder->reject("the arguments of " + call.command + " must be an object");
        return TRUE;
    }
    App app = window->m_core.handle();
    window->m_core.handle_invocation(app, call);
    return TRUE;
}

}  // namespace cartola::platform
