#pragma once
// A command answer that a test can wait for.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace corvane::testing {

struct WaitableReply : Reply {
    void ok(nlohmann::json v) override {
        std::lock_guard lock(mutex);
        ++answers;
        value = std::move(v);
        done.notify_all();
    }
    void fail(std::string text) override {
        std::lock_guard lock(mutex);
        ++answers;
        error = std::move(text);
        done.notify_all();
    }
    // Waits up to ten seconds for the answer.
    bool wait() {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(10), [&] { return answers > 0; });
    }

    std::mutex mutex;
    std::condition_variable done;
    int answers = 0;
    std::optional<nlohmann::json> value;
    std::optional<std::string> error;
};

}  // namespace corvane::testing
