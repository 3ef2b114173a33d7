#include "shell/gtk/origin.h"

#include <glib.h>

#include <algorithm>

namespace corvane::gtk {

namespace {

int default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return -1;
}

}  // namespace

std::string origin_of(std::string_view uri) {
    std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return "null";
    std::string scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    int port = g_uri_get_port(parsed);
    std::string origin = "null";
    if (host && *host) {
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return g_ascii_tolower(c); });
        gchar* lower_host = g_ascii_strdown(host, -1);
        std::string name = lower_host;
        if (name.find(':') != std::string::npos) name = "[" + name + "]";  // an IPv6 address
        origin = scheme + "://" + name;
        g_free(lower_host);
        if (port != -1 && port != default_port(scheme)) origin += ":" + std::to_string(port);
    }
    g_uri_unref(parsed);
    return origin;
}

bool origin_listed(std::string_view origin, const std::vector<std::string>& origins) {
    return origin != "null" && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

}  // namespace corvane::gtk
