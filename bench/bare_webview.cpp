// The reference for the app's memory: a bare WebKitGTK window showing one page, with the same
// web view settings as the app's window (no hardware acceleration, document-viewer cache model).
//   bare_webview [--hide-after SECONDS] [--page FILE]
// --page loads that HTML file (the setup page, say) instead of the one-line page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* const PAGE =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body><h1>One page</h1><p>A bare web view for reference.</p></body></html>";

gboolean hide_window(gpointer window) {
    gtk_widget_hide(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    const char* page_file = nullptr;
    guint hide_after = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--hide-after") == 0) hide_after = static_cast<guint>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--page") == 0) page_file = argv[i + 1];
    }
    if (page_file) {
        gchar* uri = g_filename_to_uri(page_file, nullptr, nullptr);
        webkit_web_view_load_uri(view, uri);
        g_free(uri);
    } else {
        webkit_web_view_load_html(view, PAGE, "about:blank");
    }
    gtk_widget_show_all(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (hide_after > 0) g_timeout_add_seconds(hide_after, hide_window, window);
    gtk_main();
    return 0;
}
