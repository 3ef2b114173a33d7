#include "shell/gtk/window_program/driver_warmer.h"

#include <sched.h>

#include <system_error>
#include <thread>
#include <utility>

namespace corvane::gtk {

std::shared_ptr<DriverWarmer> DriverWarmer::start(std::function<void()> warm, std::function<void()> done) {
    std::shared_ptr<DriverWarmer> warmer(new DriverWarmer());
    auto work = [warmer, warm = std::move(warm), done = std::move(done)] {
        // Loading lets the main thread and the display server go first when they wake, so the
        // window being opened stays quick to answer. It keeps its fair share of the CPU, though:
        // the main thread waits for locks it holds (the loop's own, when it posts its result, and
        // the dynamic linker's), and a lowered priority left it waiting 100 ms on a busy machine.
        sched_param normal{};
        (void)sched_setscheduler(0, SCHED_BATCH, &normal);
        warm();
        warmer->finish();
        done();
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        warmer->finish();
        done();
    }
    return warmer;
}

void DriverWarmer::finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    finished_.notify_all();
}

bool DriverWarmer::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [this] { return done_; });
}

}  // namespace corvane::gtk
