/*
 * Keeps a log of what the app asks of the shell and lets a test read it back or wait for it.
 * Calls, events, notifications and menu states go into containers guarded by mutex_, and each
 * addition signals changed_. The two wait functions sleep on that signal, so a test thread can
 * follow work done on another thread. The query functions return copies made under the lock, which
 * stay valid while recording goes on.
 */
#include "support/fake_shell.h"

#include <chrono>

namespace corvane::testing {

int FakeShell::run(const AppConfig&, ShellHooks given, const std::vector<std::string>&) {
    hooks = std::move(given);
    return 0;
}

// mutex_ is not held while the task runs, so the task may itself call recording methods of this
// shell.
void FakeShell::post(std::function<void()> task) {
    task();
}

bool FakeShell::window_exists() {
    return has_main_window;
}

std::optional<std::string> FakeShell::window_url() {
    std::lock_guard lock(mutex_);
    if (!has_main_window) return std::nullopt;
    return current_url;
}

// Returns an error text on failure and nothing on success. Without a window, neither current_url
// nor the call log changes.
std::optional<std::string> FakeShell::navigate(const std::string& url) {
    if (!window_exists()) return std::string("no window");
    {
        // The inner block releases mutex_ before record() takes it again; the mutex is not
        // recursive, so holding it across that call would deadlock.
        std::lock_guard lock(mutex_);
        current_url = url;
    }
    record("navigate main " + url);
    return std::nullopt;
}

void FakeShell::set_activation_policy(ActivationPolicy policy) {
    record(policy == ActivationPolicy::Regular ? "policy regular" : "policy accessory");
}

void FakeShell::emit(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
}

// A preset tray_error makes creation fail and leaves an earlier `tray` as it was.
std::optional<std::string> FakeShell::create_tray(const TrayDefinition& definition) {
    if (tray_error) return tray_error;
    std::lock_guard lock(mutex_);
    tray = definition;
    return std::nullopt;
}

void FakeShell::change_menu(const std::string& id, const MenuChange& change) {
    std::lock_guard lock(mutex_);
    // A field that is not set in `change` leaves the item's earlier state alone. Texts are
    // appended, while the three flags overwrite their last value.
    if (change.text) menu_texts_.emplace_back(id, *change.text);
    if (change.checked) checked_[id] = *change.checked;
    if (change.enabled) enabled_[id] = *change.enabled;
    if (change.visible) visible_[id] = *change.visible;
    changed_.notify_all();
}

void FakeShell::set_window_menu(const std::vector<MenuItemDefinition>& items) {
    std::lock_guard lock(mutex_);
    window_menu = items;
}

void FakeShell::check_tray_host(std::chrono::milliseconds wait, std::function<void(bool shown)> answer) {
    record("check_tray_host " + std::to_string(wait.count()));
    answer(tray_host_shown);
}

void FakeShell::notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    notifications_.emplace_back(title, body);
    changed_.notify_all();
}

void FakeShell::notify_tagged(const std::string& tag, const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    notifications_.emplace_back(title, body);
    // A tag shown again no longer counts as withdrawn: withdrawing "a" and then notifying with "a"
    // leaves withdrawn() without it, however often it had been withdrawn.
    std::erase(withdrawn_, tag);
    changed_.notify_all();
}

void FakeShell::withdraw_notification(const std::string& tag) {
    std::lock_guard lock(mutex_);
    withdrawn_.push_back(tag);
    changed_.notify_all();
}

std::vector<std::string> FakeShell::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool FakeShell::wait_for_call(const std::string& call, double seconds) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first sleep, so a call recorded earlier counts at once.
    // The whole text must match, and a timeout gives false.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        for (const auto& made : calls_)
            if (made == call) return true;
        return false;
    });
}

std::vector<FakeShell::Event> FakeShell::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::pair<std::string, std::string>> FakeShell::notifications() {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::vector<std::string> FakeShell::withdrawn() {
    std::lock_guard lock(mutex_);
    return withdrawn_;
}

bool FakeShell::wait_for_notifications(std::size_t count, double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return notifications_.size() >= count; });
}

std::string FakeShell::menu_text(const std::string& id) {
    std::lock_guard lock(mutex_);
    // The search runs from the newest change back, so the last text set wins. Without one, the
    // text from the tray definition is used, and an id found in neither gives "".
    for (auto it = menu_texts_.rbegin(); it != menu_texts_.rend(); ++it)
        if (it->first == id) return it->second;
    if (tray)
        for (const auto& item : tray->menu)
            if (item.id == id) return item.text;
    return {};
}

namespace {
// Keeps "never set" (nothing) apart from "set to false". It takes no lock itself; the callers hold
// mutex_ while it reads their map.
std::optional<bool> last_state(const std::map<std::string, bool>& states, const std::string& id) {
    auto found = states.find(id);
    if (found == states.end()) return std::nullopt;
    return found->second;
}
}  // namespace

std::optional<bool> FakeShell::menu_checked(const std::string& id) {
    std::lock_guard lock(mutex_);
    return last_state(checked_, id);
}

std::optional<bool> FakeShell::menu_enabled(const std::string& id) {
    std::lock_guard lock(mutex_);
    return last_state(enabled_, id);
}

std::optional<bool> FakeShell::menu_visible(const std::string& id) {
    std::lock_guard lock(mutex_);
    return last_state(visible_, id);
}

// Takes mutex_ itself, so callers must not hold it.
void FakeShell::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

}  // namespace corvane::testing
