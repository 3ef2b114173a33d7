#pragma once
// Opens a link with the system's default application, without waiting for it. Only web and
// mail links are handed on: a page must not get a local file or program opened.
#include <string>

namespace corvane::gtk {

bool opens_externally(const std::string& url);
// Main thread.
void open_externally(const std::string& url);

}  // namespace corvane::gtk
