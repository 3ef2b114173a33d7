#include "shell/gtk/gl_driver_warmup.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <system_error>
#include <thread>
#include <utility>

namespace corvane::gtk {
namespace {

void load_driver() {
    // A display of no window system: it loads the same driver as WebKit's (every driver of the
    // system's GL library is one file) without a connection of its own to the display server.
    // It stays open: WebKit may be given this very display, and the driver must stay loaded until
    // WebKit's own display holds it.
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY) (void)eglInitialize(display, nullptr, nullptr);
    eglReleaseThread();
}

}  // namespace

std::shared_ptr<GlDriverWarmup> GlDriverWarmup::start(std::function<void()> done) {
    std::shared_ptr<GlDriverWarmup> warmup(new GlDriverWarmup());
    try {
        std::thread([warmup, done = std::move(done)] {
            load_driver();
            warmup->finish();
            done();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: WebKit loads the driver itself.
        warmup->finish();
        done();
    }
    return warmup;
}

void GlDriverWarmup::finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    finished_.notify_all();
}

bool GlDriverWarmup::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [this] { return done_; });
}

}  // namespace corvane::gtk
