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

// The address up to where its path, query or fragment begins. Only these parts decide the
// origin: the rest (a sign-in code placed exactly as the engine sent it, "%" and all) is not
// this check's to refuse.
std::string_view scheme_and_authority(std::string_view uri) {
    auto scheme_end = uri.find(':');
    if (scheme_end == std::string_view::npos || uri.substr(scheme_end, 3) != "://") return uri;
    return uri.substr(0, uri.find_first_of("/?#", scheme_end + 3));
}

}  // namespace

std::string origin_of(std::string_view uri) {
    std::string text(scheme_and_authority(uri));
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
