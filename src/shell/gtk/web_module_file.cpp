// The app's way to the web module: a file of its bundle, loaded once.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "shell/gtk/web_side.h"

namespace corvane::gtk {

const WebModule* load_web_module(const std::string& executable, std::string& error) {
    static std::mutex mutex;
    static const WebModule* loaded = nullptr;
    std::lock_guard lock(mutex);
    if (loaded) return loaded;
    auto file = std::filesystem::path(executable).parent_path().parent_path() / "Frameworks" / "libcorvane-web.so";
    // Never closed: its code runs in callbacks for as long as the process lives.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = std::string("cannot load the web module: ") + (why ? why : file.string());
        return nullptr;
    }
    using Entry = const WebModule* (*)(const char* program_tag);
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "corvane_web_module"));
    if (!entry) {
        error = "the web module has no entry point: " + file.string();
        return nullptr;
    }
    loaded = entry(CORVANE_WEB_MODULE_TAG);
    if (!loaded) error = "the web module is of another version than the program (" + file.string() + ")";
    return loaded;
}

}  // namespace corvane::gtk
