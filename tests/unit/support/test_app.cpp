/*
 * Builds an App on fakes whose time, failures and state a test controls. The clock moves its own
 * time instead of waiting, and launch at login is a flag with optional errors.
 */
#include "support/test_app.h"

namespace corvane::testing {

void FakeClock::sleep_for(std::chrono::milliseconds duration) {
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration);
        now_ += duration;
    }
    // Called after the lock is released, so the callback may use now(), advance() or sleeps().
    if (on_sleep) on_sleep(duration);
}

std::chrono::system_clock::time_point FakeClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

// A preset error leaves `enabled` unchanged.
Result<void> FakeLaunchAtLogin::enable() {
    if (enable_error) return Error{*enable_error};
    enabled = true;
    return {};
}

Result<void> FakeLaunchAtLogin::disable() {
    if (disable_error) return Error{*disable_error};
    enabled = false;
    return {};
}

Result<bool> FakeLaunchAtLogin::is_enabled() {
    ++queries;
    if (query_error) return Error{*query_error};
    return enabled;
}

std::unique_ptr<TestApp> make_test_app(std::string engine_base) {
    auto test = std::make_unique<TestApp>();
    auto launch = std::make_unique<FakeLaunchAtLogin>();
    // The raw pointer is taken before ownership moves to the app, and is valid only while the app
    // lives.
    test->launch_at_login = launch.get();
    UpdaterSettings updater;
    updater.target = "linux";
    updater.arch = "x86_64";
    test->app =
        std::make_unique<App>(test->shell, test->clock, "0.4.60", std::move(engine_base), updater, std::move(launch));
    return test;
}

}  // namespace corvane::testing
