#pragma once
// The app's one window, which shows the built-in pages and the studio, and the pages' events.
// Any thread: changes are carried out on the main thread, in the order they were asked for.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

enum class ActivationPolicy {
    Regular,    // the window has a taskbar entry (a Dock icon on macOS)
    Accessory,  // only the tray item shows
};

class WindowControl {
public:
    virtual ~WindowControl() = default;

    virtual bool window_exists() = 0;
    virtual std::optional<std::string> window_url() = 0;
    // Loads `url` in the window. Answers an error text when there is no window. Which addresses
    // the window may show is the app's to decide (and the window's own, for the page's links).
    virtual std::optional<std::string> navigate(const std::string& url) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    virtual void set_activation_policy(ActivationPolicy policy) = 0;
    // Lets the window's process (and with it the web view's) go while the window is hidden:
    // they are most of the app's memory. The next show starts them again at the window's first
    // page, and the app routes as usual. Nothing happens while the window shows or has no process.
    virtual void release_window() = 0;

    // Delivers a native event to every page; events are delivered in order, in batches.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace corvane
