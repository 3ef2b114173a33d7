#pragma once
// The studio's HTML pages: the dashboard "/", the engine settings "/settings/engine", and the
// pages shown to a browser that is not signed in or asks for something that does not exist.
#include <string>

namespace corvane::devengine {

struct StudioFacts {
    std::string version;
    int port = 0;
};

std::string studio_home_page(const StudioFacts& facts);
std::string engine_settings_page(const StudioFacts& facts);
std::string signed_out_page();
std::string sign_in_failed_page();
std::string not_found_page();

std::string html_escape(const std::string& text);

}  // namespace corvane::devengine
