/*
 * Keeps the window's liveness and address behind one mutex, so that readers on any thread get
 * copies, not references to data that may change.
 */
#pragma once
// What other threads may read about the main window: whether it exists and its address.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::gtk {

class WindowState {
public:
    explicit WindowState(std::string label) : label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    // The label is const and needs no lock; alive() takes it, and only when the label matches.
    bool is(std::string_view label) const { return label == label_ && alive(); }

    bool alive() const {
        std::lock_guard lock(mutex_);
        return alive_;
    }
    std::optional<std::string> url() const {
        std::lock_guard lock(mutex_);
        // set_alive(false) leaves url_ as it was, so this check keeps a gone window's last address
        // from being answered.
        if (!alive_) return std::nullopt;
        return url_;
    }

    void set_alive(bool alive) {
        std::lock_guard lock(mutex_);
        alive_ = alive;
    }
    void set_url(std::optional<std::string> url) {
        std::lock_guard lock(mutex_);
        url_ = std::move(url);
    }

private:
    const std::string label_;
    mutable std::mutex mutex_;
    bool alive_ = false;
    std::optional<std::string> url_;
};

}  // namespace corvane::gtk
