// The engine's service as the setup script makes it: its files' places and its background mode.
#include "jobs/engine_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace corvane {
namespace {

// The value must match as a whole and start its line: "process2" and a leading blank both give
// false. The line feed at the end of the file may be missing. When two service lines are present,
// the first one decides.
TEST(EngineService, TheScriptsSettingsSayWhetherTheEngineRunsAsABackgroundProcess) {
    const std::pair<const char*, bool> cases[] = {
        {"service=process\n", true},
        {"version=1.0\nservice=process", true},
        {"service=systemd\n", false},
        {"service=process2\n", false},
        {" service=process\n", false},
        {"service=systemd\nservice=process\n", false},  // the first word counts, as in the script
        {"", false},
    };
    for (const auto& [text, background] : cases) EXPECT_EQ(says_background_process(text), background) << text;
}

TEST(EngineService, TheUnitAndItsDropInLiveInTheUsersConfigFolderAndTheModeFollowsTheFile) {
    testing::TempDir dir;
    Env env;
    env.config_home = (dir.path() / "config").string();
    auto service = engine_service(env, dir.path() / ".corvane");
    auto units = dir.path() / "config" / "systemd" / "user";
    EXPECT_EQ(service.unit, "corvane-engine.service");
    EXPECT_EQ(service.unit_file, units / "corvane-engine.service");
    EXPECT_EQ(service.drop_in, units / "corvane-engine.service.d" / "10-processor-limit.conf");
    EXPECT_FALSE(service.runs_as_process()) << "no settings: the manager runs it";
    std::filesystem::create_directories(dir.path() / ".corvane");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(dir.path() / ".corvane" / "settings") << "service=process\n";
    // The same service object answers false, true and false as the file comes and goes, so the
    // mode has to be looked up on each call; a value kept from construction would fail here.
    EXPECT_TRUE(service.runs_as_process());
    std::filesystem::remove(dir.path() / ".corvane" / "settings");
    EXPECT_FALSE(service.runs_as_process()) << "a removed file is noticed";
}

}  // namespace
}  // namespace corvane
