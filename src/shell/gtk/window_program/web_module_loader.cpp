#include "shell/gtk/window_program/web_module_loader.h"

#include <sched.h>

#include <system_error>
#include <thread>
#include <utility>

namespace corvane::gtk {

std::shared_ptr<WebModuleLoader> WebModuleLoader::start(
    std::function<const WebModule*(std::string& error)> load,
    std::function<void(const WebModule*, const std::string&)> done) {
    std::shared_ptr<WebModuleLoader> loader(new WebModuleLoader());
    auto work = [loader, load = std::move(load), done = std::move(done)] {
        // Loading lets the main thread and the display server go first when they wake, so the
        // window being opened stays quick to answer. It keeps its fair share of the CPU, though:
        // the main thread waits for locks it holds (the loop's own, when it posts its result, and
        // the dynamic linker's), and a lowered priority left it waiting 100 ms on a busy machine.
        sched_param normal{};
        (void)sched_setscheduler(0, SCHED_BATCH, &normal);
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
