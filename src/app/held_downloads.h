#pragma once
// Updates that wait for a connection that is not metered before they download: the app update
// found by an automatic check, and the engine sync's models. The status line says so while one
// waits; a check for updates that the user asks for lets both go at once. Any thread.
#include <cstdint>
#include <mutex>
#include <string>

namespace corvane {

class HeldDownloads {
public:
    // An app update of `version` waits. True when that is news (not this version already), so
    // it is announced once.
    bool hold_app_update(const std::string& version) {
        std::lock_guard lock(mutex_);
        bool news = app_version_ != version;
        app_version_ = version;
        return news;
    }
    // The app update no longer waits: installed, gone from the hosts, or the check failed.
    void release_app_update() {
        std::lock_guard lock(mutex_);
        app_version_.clear();
    }
    bool app_update_held() const {
        std::lock_guard lock(mutex_);
        return !app_version_.empty();
    }

    void set_engine_update_held(bool held) {
        std::lock_guard lock(mutex_);
        engine_ = held;
    }

    // Whether a download waits; the status line's note.
    bool any() const {
        std::lock_guard lock(mutex_);
        return engine_ || !app_version_.empty();
    }

    // The user asked for updates: what waits may download now.
    void user_asked() {
        std::lock_guard lock(mutex_);
        ++asked_;
    }
    // How often the user asked so far; a wait that sees it grow ends.
    std::uint64_t times_asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::string app_version_;
    bool engine_ = false;
    std::uint64_t asked_ = 0;
};

}  // namespace corvane
