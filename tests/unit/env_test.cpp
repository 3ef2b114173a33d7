// The environment read once at start: the timing knobs' parsing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/env.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;

// Checks the parsing twice: directly through milliseconds_in with a table of texts, and through
// Env::from_process with real process variables, which are set, read once and removed before the
// checks.
TEST(Env, AKnobIsAPlainNumberOfMillisecondsInItsRange) {
    struct Case {
        const char* text;
        std::optional<milliseconds> read;
    };
    const Case cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},     {"250", milliseconds(250)},
        {"1", milliseconds(1)},  {"0", std::nullopt},    {"1000", milliseconds(1000)},
        {"1001", std::nullopt},  {"-5", std::nullopt},   {"12ms", std::nullopt},
        {"2.5", std::nullopt},   {"0x10", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    // Both ends belong to the range: 1 and 1000 are read, while 0 and 1001 give nullopt and are
    // not clamped.
    for (const auto& c : cases) EXPECT_EQ(milliseconds_in(c.text, 1, 1000), c.read) << (c.text ? c.text : "unset");
    EXPECT_EQ(milliseconds_in("0", 0, 1000), milliseconds(0)) << "a knob whose range starts at zero";
}

TEST(Env, EachKnobFromTheProcessHasItsOwnRange) {
    setenv("CORVANE_LIFT_DELAY_MS", "0", 1);
    setenv("CORVANE_IDLE_MINUTE_MS", "86400001", 1);  // more than a day
    setenv("CORVANE_COOLING_STEP_MS", "0", 1);        // cooling's range starts at 1 ms
    setenv("CORVANE_WINDOW_RELEASE_MS", "4000", 1);
    Env env = Env::from_process();
    // Removed before the checks, so later tests in this process do not see them; env keeps what it
    // read.
    unsetenv("CORVANE_LIFT_DELAY_MS");
    unsetenv("CORVANE_IDLE_MINUTE_MS");
    unsetenv("CORVANE_COOLING_STEP_MS");
    unsetenv("CORVANE_WINDOW_RELEASE_MS");
    EXPECT_EQ(env.lift_delay, milliseconds(0));
    // A day is 24 * 60 * 60 * 1000 = 86400000 ms, so the value set above is one past it.
    EXPECT_EQ(env.idle_minute, std::nullopt);
    EXPECT_EQ(env.cooling_step, std::nullopt);
    EXPECT_EQ(env.window_release_grace, milliseconds(4000));
    const char* home = std::getenv("HOME");
    EXPECT_EQ(env.home, home ? std::optional<std::string>(home) : std::nullopt);
}

}  // namespace
}  // namespace corvane
