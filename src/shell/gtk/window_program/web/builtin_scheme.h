#pragma once
// Serves the built-in pages at corvane://localhost/ with the content security policy as a
// response header. Other paths and hosts answer 404.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/window_program/web_side.h"

namespace corvane::gtk {

// Registers the scheme on `context` as secure and local: pages of other schemes cannot load
// or navigate to it. Each request is answered once `fetch` has the file.
void register_builtin_scheme(WebKitWebContext* context, AssetFetch fetch, std::string content_security_policy);

}  // namespace corvane::gtk
