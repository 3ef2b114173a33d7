#pragma once
// What other threads may read about the main window: whether it exists and its address.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::gtk {

class WindowState {
public:
    explicit WindowState(std::string label) : label_(std::move(label)) {}

    const std::string& label() const { return label_; }

    bool alive() const {
        std::lock_guard lock(mutex_);
        return alive_;
    }
    std::optional<std::string> url() const {
        std::lock_guard lock(mutex_);
        if (!alive_) return std::nullopt;
        return url_;
    }

    void set_alive(bool alive) {
        std::lock_guard lock(mutex_);
        alive_ = alive;
    }
    void set_url(std::optional<std::string> url) {
        {
            std::lock_guard lock(mutex_);
            if (url_ == url) return;
            url_ = url;
        }
        if (url_changed_) url_changed_(url);
    }
    // Hears every change of the address, on the thread that made it. Set before any change.
    void on_url_changed(std::function<void(const std::optional<std::string>& url)> listener) {
        url_changed_ = std::move(listener);
    }

private:
    const std::string label_;
    mutable std::mutex mutex_;
    bool alive_ = false;
    std::optional<std::string> url_;
    std::function<void(const std::optional<std::string>&)> url_changed_;
};

}  // namespace corvane::gtk
