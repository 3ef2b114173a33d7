#pragma once
// What the app takes from its process environment, read once at start and kept on the App, so that
// nothing below reads a variable again and tests set these fields instead of the variables.
// Variables that configure a child process or the toolkit's own process stay where they are used.
#include <chrono>
#include <optional>
#include <string>

namespace corvane {

struct Env {
    // As set; nothing when unset. Each user decides what it accepts (absolute, UTF-8, not empty).
    std::optional<std::string> home;         // HOME
    std::optional<std::string> config_home;  // XDG_CONFIG_HOME
    std::optional<std::string> data_home;    // XDG_DATA_HOME
    // XDG_RUNTIME_DIR: where the user manager listens; unset, no user manager is reached.
    std::optional<std::string> runtime_dir;
    // CORVANE_SERVICE_MANAGER=process: the engine runs as a background process, as the setup
    // script's does without a user manager (tests).
    bool engine_as_process = false;
    std::optional<std::string> sys_root;        // CORVANE_SYS_ROOT: stands for /sys (tests' sensors)
    std::optional<std::string> window_program;  // CORVANE_WINDOW_PROGRAM: another window program

    // Timings that tests and benchmarks shorten; nothing keeps the owner's default. A value that
    // is not a plain number of milliseconds in the knob's range counts as unset.
    std::optional<std::chrono::milliseconds> lift_delay;   // CORVANE_LIFT_DELAY_MS, 0 to a day
    std::optional<std::chrono::milliseconds> idle_minute;  // CORVANE_IDLE_MINUTE_MS, 0 to a day
    // CORVANE_COOLING_STEP_MS, 1 ms to an hour: both of cooling's steps.
    std::optional<std::chrono::milliseconds> cooling_step;
    // CORVANE_WINDOW_RELEASE_MS, from 1 ms; the owner keeps its default when this is longer.
    std::optional<std::chrono::milliseconds> window_release_grace;

    // The variables of this process.
    static Env from_process();

    // The user's configuration folder: an absolute XDG_CONFIG_HOME (a relative one is ignored),
    // else ~/.config under an absolute HOME; nothing when neither is set so.
    std::optional<std::string> config_folder() const;
};

// `text` as a whole number of milliseconds within [least, most]; nothing otherwise.
std::optional<std::chrono::milliseconds> milliseconds_in(const char* text, long long least, long long most);

}  // namespace corvane
