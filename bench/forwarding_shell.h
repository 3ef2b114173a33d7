/*
 * Implements the whole Shell interface by handing each call to another shell, so that a subclass
 * has to override just the answer it wants to change. An override is seen by code that calls
 * through the wrapper. The inner shell does not know of the wrapper, so calls it makes on itself
 * still get its own answers. No state is kept here beyond the reference to the inner shell.
 */
#pragma once
// A shell that passes everything to another one, for benches that change one answer of it.
#include "shell/shell.h"

namespace corvane::bench {

class ForwardingShell : public Shell {
public:
    // The inner shell is borrowed, not owned: it must outlive this object, and destroying the
    // wrapper leaves it running.
    explicit ForwardingShell(Shell& inner) : inner_(inner) {}

    int run(const AppConfig& c, ShellHooks h, const std::vector<std::string>& a) override {
        // A named parameter is an lvalue, so without the move the hooks and the callbacks they
        // hold would be copied on the way through.
        return inner_.run(c, std::move(h), a);
    }
    void post(std::function<void()> task) override { inner_.post(std::move(task)); }
    bool window_exists() override { return inner_.window_exists(); }
    std::optional<std::string> window_url() override { return inner_.window_url(); }
    std::optional<std::string> navigate(const std::string& url) override { return inner_.navigate(url); }
    void show() override { inner_.show(); }
    void hide() override { inner_.hide(); }
    void unminimize() override { inner_.unminimize(); }
    void focus() override { inner_.focus(); }
    void set_activation_policy(ActivationPolicy policy) override { inner_.set_activation_policy(policy); }
    void release_window() override { inner_.release_window(); }
    void emit(const std::string& event, const nlohmann::json& payload) override { inner_.emit(event, payload); }
    std::optional<std::string> create_tray(const TrayDefinition& tray) override { return inner_.create_tray(tray); }
    void change_menu(const std::string& id, const MenuChange& change) override { inner_.change_menu(id, change); }
    void set_window_menu(const std::vector<MenuItemDefinition>& items) override { inner_.set_window_menu(items); }
    void check_tray_host(std::chrono::milliseconds wait, std::function<void(bool)> answer) override {
        inner_.check_tray_host(wait, std::move(answer));
    }
    void notify(const std::string& title, const std::string& body) override { inner_.notify(title, body); }
    void notify_tagged(const std::string& tag, const std::string& title, const std::string& body) override {
        inner_.notify_tagged(tag, title, body);
    }
    void withdraw_notification(const std::string& tag) override { inner_.withdraw_notification(tag); }
    std::optional<std::string> executable_path() override { return inner_.executable_path(); }
    std::optional<std::string> resource_dir() override { return inner_.resource_dir(); }
    void exit(int code) override { inner_.exit(code); }
    void restart(const std::string& executable) override { inner_.restart(executable); }
    void restart_shown(const std::string& executable) override { inner_.restart_shown(executable); }

private:
    // Being a reference, it is bound once and cannot be pointed at another shell later.
    Shell& inner_;
};

}  // namespace corvane::bench
