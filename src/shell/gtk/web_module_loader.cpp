#include "shell/gtk/web_module_loader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

namespace corvane::gtk {

// Below the main thread, well above the engine: the engine runs at niceness 19 with idle CPU and
// IO scheduling, so a busy engine never holds up loading the window's pages, while the user's own
// programs (niceness 0) still come first.
constexpr int LOADER_NICENESS = 10;

std::shared_ptr<WebModuleLoader> WebModuleLoader::start(
    std::string executable, std::function<void(const WebModule*, const std::string&)> done) {
    std::shared_ptr<WebModuleLoader> loader(new WebModuleLoader());
    auto work = [loader, executable = std::move(executable), done = std::move(done)] {
        // Loading yields to the main thread and the display server: the window being opened
        // meanwhile stays quick to answer, on a machine with few cores too.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LOADER_NICENESS);
        std::string error;
        const WebModule* module = load_web_module(executable, error);
        if (module) module->warm_gl_driver();
        loader->finish();
        done(module, error);
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        loader->finish();
        done(nullptr, "no thread to load the web module on");
    }
    return loader;
}

void WebModuleLoader::finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    finished_.notify_all();
}

bool WebModuleLoader::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [this] { return done_; });
}

}  // namespace corvane::gtk
