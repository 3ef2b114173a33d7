// The home folder missing, on a file system that refuses writes, or on a full disk: the menu
// says what the file system shows, the logs panel says the logs are not there yet, launch at
// login answers what it could not do, and nothing is left half written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/launch_at_login.h"
#include "lib/logs.h"
#include "support/disk_full.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "tray/engine_client.h"
#include "tray/menu.h"
#include "tray/pause_flag.h"
#include "tray/status_poller.h"

namespace corvane {
namespace {

using testing::DiskFullAt;

namespace fs = std::filesystem;

const std::string PROGRAM = "/opt/Corvane.app/Contents/MacOS/corvane";
const nlohmann::json NO_LOGS = {{"setup", "(no node-setup.log yet)"}, {"engine", "(no engine.log yet)"}};

// XDG_CONFIG_HOME unset for one test, so launch at login writes under HOME.
class NoXdgConfig {
public:
    NoXdgConfig() {
        if (const char* config = std::getenv("XDG_CONFIG_HOME")) config_ = config;
        unsetenv("XDG_CONFIG_HOME");
    }
    ~NoXdgConfig() {
        if (config_) setenv("XDG_CONFIG_HOME", config_->c_str(), 1);
    }

private:
    std::optional<std::string> config_;
};

// HOME set to `home` for one test; the old one comes back afterwards.
class HomeAt {
public:
    explicit HomeAt(const std::string& home) { setenv("HOME", home.c_str(), 1); }

private:
    testing::TempHome restores_home_;
    NoXdgConfig no_config_;
};

TEST(HomeFaults, AHomeThatDoesNotExistIsReadAsEmptyAndNeverCreated) {
    std::string missing = (fs::temp_directory_path() / ("corvane-no-home-" + std::to_string(getpid()))).string();
    HomeAt home(missing);
    auto test = testing::make_test_app();  // no engine listens there

    EXPECT_EQ(read_logs(test->app->env, std::nullopt).value(), NO_LOGS);
    EXPECT_EQ(tray::token(test->app->env), "");

    tray::handle_menu_event(*test->app, "pause");
    EXPECT_FALSE(tray::paused(test->app->env));
    EXPECT_EQ(test->shell.menu_text("pause"), "Pause new jobs");
    tray::poll_status(*test->app);
    EXPECT_EQ(test->shell.menu_text("status"), "Corvane: engine not running");

    auto registration = make_xdg_autostart(PROGRAM, test->app->env);
    auto enabled = registration->is_enabled();
    ASSERT_TRUE(enabled.ok()) << enabled.error();
    EXPECT_FALSE(enabled.value());
    EXPECT_FALSE(fs::exists(missing)) << "reading must not create the home folder";
}

TEST(HomeFaults, AHomeOnAFileSystemThatRefusesWritesAnswersWhatCouldNotBeDone) {
    // sysfs takes no new files or folders from anyone, root included.
    HomeAt home("/sys");
    auto test = testing::make_test_app();

    tray::handle_menu_event(*test->app, "pause");
    EXPECT_FALSE(tray::paused(test->app->env));
    EXPECT_EQ(test->shell.menu_text("pause"), "Pause new jobs");
    EXPECT_EQ(read_logs(test->app->env, std::nullopt).value(), NO_LOGS);

    auto registration = make_xdg_autostart(PROGRAM, test->app->env);
    auto enabled = registration->enable();
    ASSERT_FALSE(enabled.ok());
    const std::string prefix = "could not write ~/.config/autostart/Corvane.desktop: ";
    EXPECT_EQ(enabled.error().rfind(prefix, 0), 0u) << enabled.error();
    EXPECT_GT(enabled.error().size(), prefix.size()) << "the system's reason follows";
    EXPECT_FALSE(registration->is_enabled().value());
}

TEST(HomeFaults, OnAFullDiskPausingStillTakesEffectAndLaunchAtLoginLeavesNoPartialEntry) {
    testing::TempHome home;
    NoXdgConfig no_config;
    home.corvane();
    auto test = testing::make_test_app();
    auto registration = make_xdg_autostart(PROGRAM, test->app->env);
    fs::path autostart = home.path() / ".config" / "autostart";
    fs::create_directories(autostart);
    {
        DiskFullAt full(0);

        // The flag's existence is the whole state: an empty flag pauses as well as a full one.
        tray::handle_menu_event(*test->app, "pause");
        EXPECT_TRUE(tray::paused(test->app->env));
        EXPECT_EQ(test->shell.menu_text("pause"), "Resume new jobs");
        tray::handle_menu_event(*test->app, "pause");
        EXPECT_FALSE(tray::paused(test->app->env));
        EXPECT_EQ(test->shell.menu_text("pause"), "Pause new jobs");

        auto enabled = registration->enable();
        ASSERT_FALSE(enabled.ok());
        EXPECT_EQ(enabled.error(), "could not write ~/.config/autostart/Corvane.desktop: File too large");
    }
    EXPECT_FALSE(registration->is_enabled().value());
    EXPECT_TRUE(fs::is_empty(autostart)) << "neither the entry nor a scratch file is left behind";

    ASSERT_TRUE(registration->enable().ok()) << "with room again it works";
    EXPECT_TRUE(registration->is_enabled().value());
}

}  // namespace
}  // namespace corvane
