#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/app.h"
#include "platform/gobject_ptr.h"

namespace cartola::platform {

class AppCore;

// A GTK window holding one WebKit web view that shows a page of the page protocol.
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

    WebKitWebView* web_view() const { return m_web_view; }

  private:
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);

    AppCore& m_core;
    std::string m_label;
    GtkWidget* m_window = nullptr;  // owned by GTK's list of toplevels until destroyed
    WebKitWebView* m_web_view = nullptr;
    bool m_minimized = false;
};

}  // namespace cartola::platform
