#pragma once
// Runs the real GTK shell inside a test: the shell owns the main thread while a driver thread
// asks it things and waits, each wait bounded, then ends the loop. Needs a display and a D-Bus
// session (xvfb-run -a dbus-run-session -- ...); without a display the tests skip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/tray_program/gtk_shell.h"
#include "shell/shell.h"

#define SKIP_WITHOUT_DISPLAY()                                                     \
    do {                                                                           \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)"; \
    } while (0)

namespace corvane::testing {

using namespace std::chrono_literals;

inline constexpr const char* TEST_CSP = "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'";

// A private HOME and XDG folders for the whole program, set before GLib reads them, with a
// stand-in "system browser" that only writes down the links it is given.
struct ShellTestEnvironment {
    std::filesystem::path root;
    std::filesystem::path opened_links;

    bool owned = false;  // child processes share their parent's folders

    ShellTestEnvironment() {
        if (const char* shared = std::getenv("CORVANE_SHELL_TEST_ROOT")) {
            root = shared;
        } else {
            std::string pattern = (std::filesystem::temp_directory_path() / "corvane-shell-test-XXXXXX").string();
            root = mkdtemp(pattern.data());
            owned = true;
            setenv("CORVANE_SHELL_TEST_ROOT", root.c_str(), 1);
        }
        for (const char* name : {"home", "data/applications", "config", "cache", "runtime"}) {
            std::filesystem::create_directories(root / name);
        }
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
#ifdef CORVANE_WINDOW_PROGRAM_PATH
        setenv("CORVANE_WINDOW_PROGRAM", CORVANE_WINDOW_PROGRAM_PATH, 1);
#endif

        opened_links = root / "opened-links.txt";
        auto browser = root / "browser.sh";
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_links.string() << "'\n";
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        std::ofstream(root / "data/applications/corvane-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=corvane-test-browser.desktop\n"
               "x-scheme-handler/https=corvane-test-browser.desktop\n";
    }

    ~ShellTestEnvironment() {
        std::error_code ignored;
        if (owned) std::filesystem::remove_all(root, ignored);
    }

    std::vector<std::string> links() const {
        std::vector<std::string> lines;
        std::ifstream in(opened_links);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

inline ShellTestEnvironment& shell_environment() {
    static ShellTestEnvironment environment;
    return environment;
}
inline const bool shell_environment_ready = (shell_environment(), true);

// Waits up to `limit` for `done`, polling.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Some cases need a process of their own (another launch of the app, a missing display). The
// program runs itself with a filter for one "ChildProcess" test and CORVANE_SHELL_CHILD set;
// without it those tests skip. Answers the child's exit status, or -1 when it did not end in time.
inline int run_child(const std::string& test, const std::map<std::string, std::optional<std::string>>& env,
                     const std::filesystem::path& cwd = std::filesystem::current_path(),
                     std::chrono::seconds limit = 60s) {
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=ChildProcess." + test};
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["CORVANE_SHELL_CHILD"] = test;
    for (const auto& [name, value] : env) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> envs;
    for (const auto& [name, value] : variables) envs.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : envs) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string folder = cwd.string();

    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (!eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, limit)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool is_child(const std::string& test) {
    const char* child = std::getenv("CORVANE_SHELL_CHILD");
    return child && test == child;
}

#define CHILD_PROCESS_ONLY(test)                                                    \
    do {                                                                            \
        if (!::corvane::testing::is_child(test)) GTEST_SKIP() << "runs as a child"; \
    } while (0)

// What the shell called back with, in order, from any thread.
class Recorder {
public:
    void add(const std::string& what, nlohmann::json data = nullptr) {
        std::lock_guard lock(mutex_);
        entries_.emplace_back(what, std::move(data));
        changed_.notify_all();
    }

    // The data of the first entry `what`, waiting up to `limit`; nothing when it did not come.
    std::optional<nlohmann::json> wait_for(const std::string& what, std::chrono::milliseconds limit = 15s) {
        std::unique_lock lock(mutex_);
        std::optional<nlohmann::json> found;
        changed_.wait_for(lock, limit, [&] {
            for (auto& [name, data] : entries_) {
                if (name == what) {
                    found = data;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (auto& entry : entries_) out.push_back(entry.first);
        return out;
    }

    std::vector<nlohmann::json> all(const std::string& what) {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> out;
        for (auto& [name, data] : entries_) {
            if (name == what) out.push_back(data);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, nlohmann::json>> entries_;
};

inline std::string mime_for(const std::string& path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    return "text/plain; charset=utf-8";
}

inline std::string page_with_script(const std::string& script, const std::string& body = "") {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"" + script + "\"></script></head><body>" +
           body + "</body></html>";
}

// One run of the real shell with test pages and fake commands:
//   echo    answers its arguments
//   fail    fails with args.text
//   later   answers "late" from another thread a little later
//   report  records args.value under "report:" + args.name
//   burst   emits args.n "burst" events {i}, then answers args.n
// Like the app, it decides itself who may call what: pages of origins outside `allowed_origins`
// and the command "forbidden" are refused before any command runs.
struct ShellRun {
    std::unique_ptr<gtk::GtkShell> shell = std::make_unique<gtk::GtkShell>(Env::from_process().window_program);
    AppConfig config;
    ShellHooks hooks;
    std::map<std::string, std::string> pages;
    std::vector<std::string> allowed_origins{"corvane://localhost"};
    Recorder record;
    std::function<void()> on_startup;  // main thread, before the driver starts
    bool load_page = true;             // the window loads its page at startup, as routing would

    ShellRun() {
        config.product_name = "Corvane";
        config.identifier = "app.corvane.test.p" + std::to_string(getpid());
        config.version = "0.0.1";
        config.main_window = {"main", "Corvane", 1320, 860, 960, 640, "corvane://localhost/index.html"};
        config.assets = [this](std::string_view path) -> std::optional<BuiltinAsset> {
            auto found = pages.find(std::string(path));
            if (found == pages.end()) return std::nullopt;
            return BuiltinAsset{found->second, mime_for(found->first)};
        };
        config.content_security_policy = TEST_CSP;
        config.navigable_origins = {"corvane://localhost"};
        hooks.command = [this](const CommandCall& call, ReplyPtr reply) { return command(call, reply); };
        hooks.run_event = [this](RunEvent event) {
            const char* names[] = {"Ready", "ExitRequested", "Exit"};
            record.add(std::string("run_event ") + names[static_cast<int>(event)]);
        };
        hooks.window_event = [this](WindowEvent) {
            record.add("close main");
            return true;
        };
    }

    bool allowed(const CommandCall& call) {
        record.add("access", {{"window", call.window}, {"origin", call.origin}, {"command", call.name}});
        if (call.name == "forbidden") return false;
        return std::find(allowed_origins.begin(), allowed_origins.end(), call.origin) != allowed_origins.end();
    }

    bool command(const CommandCall& call, const ReplyPtr& reply) {
        if (!allowed(call)) {
            reply->fail("command " + call.name + " not allowed for origin " + call.origin);
            return true;
        }
        record.add("command", {{"window", call.window},
                               {"origin", call.origin},
                               {"name", call.name},
                               {"args", call.args},
                               {"main_thread", shell->on_main_thread()}});
        if (call.name == "echo") {
            reply->ok(call.args);
        } else if (call.name == "fail") {
            reply->fail(call.args.value("text", ""));
        } else if (call.name == "later") {
            std::thread([reply] {
                std::this_thread::sleep_for(100ms);
                reply->ok("late");
            }).detach();
        } else if (call.name == "burst") {
            int count = call.args.value("n", 0);
            for (int i = 0; i < count; ++i) shell->emit("burst", {{"i", i}});
            reply->ok(count);
        } else if (call.name == "report") {
            record.add("report:" + call.args.value("name", ""), call.args.value("value", nlohmann::json()));
            reply->ok(nullptr);
        } else {
            return false;
        }
        return true;
    }

    // Runs the shell until `driver` returns (on a thread of its own), then ends it with code 0.
    int run(const std::function<void()>& driver, std::vector<std::string> argv = {"shell-test"}) {
        std::thread driving;
        auto startup = hooks.startup;
        hooks.startup = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
            record.add("startup");
            if (on_startup) on_startup();
            if (load_page) shell->navigate(config.main_window.url);
            if (startup) {
                if (auto error = startup(args)) return error;
            }
            driving = std::thread([&] {
                driver();
                shell->exit(0);
            });
            return std::nullopt;
        };
        int code = shell->run(config, hooks, argv);
        if (driving.joinable()) driving.join();
        return code;
    }

    // Runs `task` on the main thread and waits for its answer.
    template <typename T>
    std::optional<T> on_main(std::function<T()> task, std::chrono::milliseconds limit = 10s) {
        auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto value = std::make_shared<std::optional<T>>();
        shell->post([=] {
            T result = task();
            std::lock_guard lock(done->first);
            *value = std::move(result);
            done->second.notify_all();
        });
        std::unique_lock lock(done->first);
        done->second.wait_for(lock, limit, [&] { return value->has_value(); });
        return *value;
    }
};

}  // namespace corvane::testing
