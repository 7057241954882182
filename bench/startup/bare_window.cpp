// The reference for the start-up benchmark: the least a program needs to show a page from a
// custom scheme in a WebKitGTK window. Usage: bare_window PAGE_FOLDER PROFILE_FOLDER

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

// The folder that serve reads from, kept in a global because the scheme is registered with no user
// data. main sets it before the page load starts, and it points into argv, which lasts as long as
// the process.
const char* g_pages = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    gchar* contents = nullptr;
    gsize length = 0;
    const std::string file = std::string(g_pages) + path;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream takes over contents and frees it with g_free; the request holds its own
    // reference, so the unref below drops only this function's.
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
    webkit_uri_scheme_request_finish(request, stream, length, "text/html");
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    g_pages = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", argv[2], "base-cache-directory", argv[2], nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // Registered before the load below, which needs serve to answer the bare scheme.
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "bare");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window ends gtk_main, which otherwise would keep running.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
