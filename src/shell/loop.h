#pragma once
// The event loop on the main thread, and the running program around it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct AppConfig;
struct ShellHooks;

class Loop {
public:
    virtual ~Loop() = default;

    // Builds the app and runs the event loop on the calling thread until the app exits.
    // Answers the exit code, or the error that kept the app from being built.
    virtual int run(const AppConfig& config, ShellHooks hooks, const std::vector<std::string>& argv) = 0;
    // Runs `task` on the main thread. Any thread.
    virtual void post(std::function<void()> task) = 0;

    // The running program and the resource folder of its bundle (Contents/Resources).
    virtual std::optional<std::string> executable_path() = 0;
    virtual std::optional<std::string> resource_dir() = 0;

    // Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // Ends the event loop and starts the program at `executable` again with the same arguments.
    virtual void restart(const std::string& executable) = 0;
    // The same with no arguments, so that the program started shows its window.
    virtual void restart_shown(const std::string& executable) = 0;
};

}  // namespace corvane
