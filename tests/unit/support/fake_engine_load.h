#pragma once
// An engine load whose heat a test sets and that records the limits it is asked to hold.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/engine_load.h"

namespace corvane::testing {

class FakeEngineLoad : public EngineLoad {
public:
    void watch(std::function<void(std::optional<std::string>)> changed) override { tell = std::move(changed); }
    void set_limit(int at_login, int now) override { limits.emplace_back(at_login, now); }
    void release(int at_login) override { released = at_login; }
    void before_install(int at_login) override { installs.push_back(at_login); }
    // Answers at once.
    void read_heat(std::function<void(const HeatReading&)> done) override {
        ++reads;
        done(heat);
    }

    std::function<void(std::optional<std::string>)> tell;
    HeatReading heat;  // nothing known until a test says
    int reads = 0;
    std::vector<std::pair<int, int>> limits;  // (at login, now) of every call
    std::optional<int> released;
    std::vector<int> installs;  // the limit of every before_install
};

}  // namespace corvane::testing
