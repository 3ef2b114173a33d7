// The web module linked into the program, for tests of the shell: nothing to load.
#include "shell/gtk/window_program/web_side.h"

extern "C" const corvane::gtk::WebModule* corvane_web_module(const char* program_tag);

namespace corvane::gtk {

const WebModule* load_web_module(const std::string&, std::string&) {
    return corvane_web_module(CORVANE_WEB_MODULE_TAG);
}

}  // namespace corvane::gtk
