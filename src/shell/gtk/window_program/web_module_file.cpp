// The window program's way to the web module: a file of its bundle, loaded once.
#include <gmodule.h>

#include <filesystem>
#include <mutex>

#include "shell/gtk/window_program/web_side.h"

namespace corvane::gtk {

const WebModule* load_web_module(const std::string& executable, std::string& error) {
    static std::mutex mutex;
    static const WebModule* loaded = nullptr;
    std::lock_guard lock(mutex);
    if (loaded) return loaded;
    auto file = std::filesystem::path(executable).parent_path().parent_path() / "Frameworks" / "libcorvane-web.so";
    // Through GModule, whose lock is taken before the dynamic linker's: the toolkit looks up
    // symbols on the main thread meanwhile in that order, and a library of WebKit's opens GModule
    // from its constructor, under the linker's lock. Loaded with plain dlopen, the two threads
    // waited on each other for good. Never closed: its code runs in callbacks for as long as the
    // process lives.
    GModule* module = g_module_open(file.c_str(), static_cast<GModuleFlags>(G_MODULE_BIND_LOCAL));
    if (!module) {
        const char* why = g_module_error();
        error = std::string("cannot load the web module: ") + (why ? why : file.string());
        return nullptr;
    }
    g_module_make_resident(module);
    using Entry = const WebModule* (*)(const char* program_tag);
    gpointer symbol = nullptr;
    if (!g_module_symbol(module, "corvane_web_module", &symbol) || !symbol) {
        error = "the web module has no entry point: " + file.string();
        return nullptr;
    }
    loaded = reinterpret_cast<Entry>(symbol)(CORVANE_WEB_MODULE_TAG);
    if (!loaded) error = "the web module is of another version than the program (" + file.string() + ")";
    return loaded;
}

}  // namespace corvane::gtk
