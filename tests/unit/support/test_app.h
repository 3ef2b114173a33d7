#pragma once
// An app handle over a fake shell, a clock that never sleeps and a launch-at-login stand-in.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "support/fake_shell.h"

namespace corvane::testing {

// Records every sleep and returns at once, the time of day moved on by the sleep. `on_sleep`
// lets a test act at each sleep.
class FakeClock : public Clock {
public:
    void sleep_for(std::chrono::milliseconds duration) override;
    std::chrono::system_clock::time_point now() override;
    void advance(std::chrono::milliseconds duration);
    std::vector<std::chrono::milliseconds> sleeps();
    std::function<void(std::chrono::milliseconds)> on_sleep;

private:
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
    // A fixed start, 2026-12-16 12:00:00 UTC, so texts built from the time are the same every run.
    std::chrono::system_clock::time_point now_{std::chrono::seconds(1797422400)};
};

// Launch at login kept in memory; each step can be made to fail.
class FakeLaunchAtLogin : public LaunchAtLogin {
public:
    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

    bool enabled = false;
    std::optional<std::string> enable_error, disable_error, query_error;
    int queries = 0;
};

struct TestApp {
    FakeShell shell;
    FakeClock clock;
    FakeLaunchAtLogin* launch_at_login = nullptr;  // owned by app
    std::unique_ptr<App> app;
};

// An app whose engine is at `engine_base`.
std::unique_ptr<TestApp> make_test_app(std::string engine_base = "http://127.0.0.1:9");

}  // namespace corvane::testing
