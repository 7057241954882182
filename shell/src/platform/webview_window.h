#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/gobject_ptr.h"

namespace cartola::platform {

class AppCore;

// A GTK window holding one WebKit web view that shows a page of the page protocol. The view's
// main frame shows nothing else: a navigation of it elsewhere (a link, a script, a redirect, a
// drop) is refused. The page's script dialogs show nothing. When the view's process ends the
// page is loaded again, unless it ended soon after such a reload as well; then the window
// says why the page is gone.
class WebViewWindow : public Window {
  public:
    WebViewWindow(AppCore& core, const WindowOptions& options, WebKitWebContext* context);
    ~WebViewWindow() override;

    const std::string& label() const override { return m_label; }
    Result<bool> is_visible() const override;
    Result<bool> is_minimized() const override;
    void unminimize() override;
    void show() override;
    void focus() override;
    void hide() override;

    WebKitWebView* web_view() const { return m_web_view.get(); }

  private:
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                     gpointer self);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self);
    void load_page();
    void show_page_gone(std::string_view reason);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);

    AppCore& m_core;
    std::string m_label;
    GtkWidget* m_window = nullptr;  // owned by GTK's list of toplevels until destroyed
    // A reference of our own, so that the view outlives its place in the window.
    GObjectPtr<WebKitWebView> m_web_view;
    bool m_minimized = false;
    std::string m_page_address;
    std::function<void(std::string_view)> m_log;
    // When the page was last loaded again after its process ended.
    std::optional<std::chrono::steady_clock::time_point> m_reloaded_at;
    bool m_page_gone = false;
};

}  // namespace cartola::platform
