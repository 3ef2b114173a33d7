/*
 * Copies the environment variables the app uses into an Env, so later code works on that value.
 * Numbers outside their range count as unset, and folder lookups accept absolute paths only.
 */
#include "base/env.h"

#include <cstdlib>

namespace corvane {
namespace {

constexpr long long DAY_MS = 86'400'000;
constexpr long long HOUR_MS = 3'600'000;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::chrono::milliseconds> milliseconds_in(const char* text, long long least, long long most) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    long long number = std::strtoll(text, &end, 10);
    // "5s" fails because end stops at the "s". A number too big for long long comes back clamped
    // to the type's limit, which the range check refuses for the bounds used here.
    if (*end != '\0' || number < least || number > most) return std::nullopt;
    return std::chrono::milliseconds(number);
}

Env Env::from_process() {
    Env env;
    env.home = variable("HOME");
    env.config_home = variable("XDG_CONFIG_HOME");
    env.data_home = variable("XDG_DATA_HOME");
    env.runtime_dir = variable("XDG_RUNTIME_DIR");
    // An unset variable is an empty optional, which never equals the text, so the result is false.
    env.engine_as_process = variable("CORVANE_SERVICE_MANAGER") == "process";
    env.sys_root = variable("CORVANE_SYS_ROOT");
    env.window_program = variable("CORVANE_WINDOW_PROGRAM");
    env.lift_delay = milliseconds_in(std::getenv("CORVANE_LIFT_DELAY_MS"), 0, DAY_MS);
    env.idle_minute = milliseconds_in(std::getenv("CORVANE_IDLE_MINUTE_MS"), 0, DAY_MS);
    env.cooling_step = milliseconds_in(std::getenv("CORVANE_COOLING_STEP_MS"), 1, HOUR_MS);
    env.window_release_grace = milliseconds_in(std::getenv("CORVANE_WINDOW_RELEASE_MS"), 1, DAY_MS);
    return env;
}

std::optional<std::string> Env::config_folder() const {
    // A relative or empty value is passed over: "conf" with HOME "/home/a" gives
    // "/home/a/.config".
    if (config_home && config_home->starts_with('/')) return *config_home;
    if (home && home->starts_with('/')) return *home + "/.config";
    return std::nullopt;
}

}  // namespace corvane
