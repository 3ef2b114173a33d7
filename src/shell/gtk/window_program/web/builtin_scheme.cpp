/*
 * Answers page requests for the built-in scheme with bodies that the fetch callback supplies.
 * Registration puts the callback and the policy into one heap object, which WebKit hands back with
 * each request; answer() checks the origin, turns the path into a name and asks for the asset. The
 * reply may come later, so the request is kept referenced until then. Refused requests and unknown
 * names end in the same 404, which carries the policy too.
 */
#include "shell/gtk/window_program/web/builtin_scheme.h"

#include <libsoup/soup.h>

#include <string_view>

#include "base/app_names.h"
#include "base/origin.h"

namespace corvane::gtk {

namespace {

struct BuiltinScheme {
    AssetFetch fetch;
    std::string content_security_policy;
};

// "text/html; charset=utf-8" -> "text/html"
std::string media_type(std::string_view mime) {
    auto end = mime.find(';');
    std::string_view type = mime.substr(0, end);
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    return std::string(type);
}

void respond(WebKitURISchemeRequest* request, const std::string& content_security_policy, int status,
             const char* reason, const BuiltinAsset& asset) {
    // Copies the body, so the stream stays valid after the asset is gone, even if WebKit reads it
    // later.
    GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    // WebKit gets the bare type here and the full value as a header below: "text/plain;
    // charset=utf-8" is passed as "text/plain" first, then whole.
    webkit_uri_scheme_response_set_content_type(response, media_type(asset.mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
    // Takes ownership of the headers, which is why they are not freed with the other objects
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void respond_with(WebKitURISchemeRequest* request, const std::string& content_security_policy,
                  const std::optional<BuiltinAsset>& asset) {
    if (asset) return respond(request, content_security_policy, 200, "OK", *asset);
    respond(request, content_security_policy, 404, "Not Found", BuiltinAsset{"not found", "text/plain; charset=utf-8"});
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto& scheme = *static_cast<const BuiltinScheme*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (origin_of(uri ? uri : "") != BUILTIN_ORIGIN || !path || !scheme.fetch) {
        return respond_with(request, scheme.content_security_policy, std::nullopt);
    }
    // "/index.html" and "//index.html" both become "index.html"; "/" becomes an empty name, which
    // is passed to fetch like any other.
    std::string_view name = path;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // Pairs with the unref in the callback, so fetch has to call back exactly once: without a call
    // the request would stay unanswered and referenced. The callback carries its own copy of the
    // policy and does not need the scheme object.
    g_object_ref(request);
    scheme.fetch(std::string(name),
                 [request, policy = scheme.content_security_policy](std::optional<BuiltinAsset> asset) {
                     respond_with(request, policy, asset);
                     g_object_unref(request);
                 });
}

}  // namespace

void register_builtin_scheme(WebKitWebContext* context, AssetFetch fetch, std::string content_security_policy) {
    // Owned by the registration from here on; the destroy function passed with it deletes it.
    auto* scheme = new BuiltinScheme{std::move(fetch), std::move(content_security_policy)};
    webkit_web_context_register_uri_scheme(context, BUILTIN_SCHEME, answer, scheme,
                                           [](gpointer data) { delete static_cast<BuiltinScheme*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, BUILTIN_SCHEME);
    webkit_security_manager_register_uri_scheme_as_local(security, BUILTIN_SCHEME);
}

}  // namespace corvane::gtk
