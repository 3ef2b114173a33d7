/*
 * Checks a link's scheme against a short list and starts the launch without blocking; the check
 * runs again inside the launch, so callers need not ask first.
 */
#include "shell/gtk/shared/external_opener.h"

#include <gio/gio.h>

#include <string_view>

namespace corvane::gtk {

bool opens_externally(const std::string& url) {
    // The scheme comes back in lower case, so HTTPS passes as https.
    const char* scheme = g_uri_peek_scheme(url.c_str());
    if (!scheme) return false;
    std::string_view name = scheme;
    return name == "http" || name == "https" || name == "mailto";
}

void open_externally(const std::string& url) {
    if (!opens_externally(url)) return;
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            g_app_info_launch_default_for_uri_finish(result, nullptr);  // nothing to tell anyone
        },
        nullptr);
}

}  // namespace corvane::gtk
