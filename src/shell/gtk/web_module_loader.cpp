#include "shell/gtk/web_module_loader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

namespace corvane::gtk {

constexpr int LOADER_NICENESS = 10;

std::shared_ptr<WebModuleLoader> WebModuleLoader::start(
    std::function<const WebModule*(std::string& error)> load,
    std::function<void(const WebModule*, const std::string&)> done) {
    std::shared_ptr<WebModuleLoader> loader(new WebModuleLoader());
    auto work = [loader, load = std::move(load), done = std::move(done)] {
        // Loading yields to the main thread and the display server: the window being opened
        // meanwhile stays quick to answer, on a machine with few cores too.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LOADER_NICENESS);
        std::string error;
        const WebModule* module = load(error);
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
