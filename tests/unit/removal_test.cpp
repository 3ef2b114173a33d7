// Deleting the app bundle once the app has gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/user_install.h"
#include "base/child_process.h"
#include "lib/removal.h"
#include "support/fake_shell.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_bundle(const fs::path& bundle) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::create_directories(bundle / "Contents" / "Resources" / "resources");
    std::ofstream(bundle / "Contents" / "MacOS" / "corvane") << "program";
    std::ofstream(bundle / "Contents" / "Resources" / "resources" / "node-setup.sh") << "script";
    return bundle / "Contents" / "MacOS" / "corvane";
}

bool gone_within(const fs::path& path, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Makes a folder the working directory for the life of the object.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST(Removal, TheBundleIsDeletedOnlyAfterTheAppHasGone) {
    testing::TempDir dir;
    InFolder in_dir(dir.path());  // where a pasted-in command would leave its trace
    // A name full of shell syntax: the path must reach rm as one plain argument.
    fs::path bundle = dir.path() / "My $(touch injected) `touch ticks`; rm -rf keep; \"'.app";
    make_bundle(bundle);
    fs::create_directories(dir.path() / "keep");

    auto stand_in = spawn_child({"/bin/sleep", "30"}, {});
    ASSERT_TRUE(stand_in.ok()) << stand_in.error();
    pid_t app_pid = stand_in.value().pid;
    auto started = start_bundle_removal(app_pid, bundle.string());
    ASSERT_TRUE(started.ok()) << started.error();

    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(fs::exists(bundle / "Contents" / "MacOS" / "corvane")) << "deleted while the app still ran";

    kill(app_pid, SIGTERM);
    reap(app_pid);
    EXPECT_TRUE(gone_within(bundle, 5s));
    EXPECT_TRUE(fs::exists(dir.path() / "keep"));
    EXPECT_FALSE(fs::exists(dir.path() / "injected"));
    EXPECT_FALSE(fs::exists(dir.path() / "ticks"));
}

TEST(Removal, RemoveAppAndQuitDeletesTheRunningAppsBundleAfterItExits) {
    testing::TempDir dir;
    fs::path bundle = dir.path() / "Corvane.app";
    fs::path executable = make_bundle(bundle);
    fs::create_directories(dir.path() / "Corvane.app.bak");

    // The child plays the app: it asks for the removal and exits as the shell would make it.
    pid_t app_pid = fork();
    ASSERT_GE(app_pid, 0);
    if (app_pid == 0) {
        testing::FakeShell shell;
        shell.executable = executable.string();
        SystemClock clock;
        App app(shell, clock, "0.4.60", "", UpdaterSettings{}, nullptr);
        auto removed = remove_app_and_quit(app);
        bool asked_to_exit = shell.calls() == std::vector<std::string>{"exit 0"};
        _exit(removed.ok() && asked_to_exit && fs::exists(bundle) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(app_pid, &status, 0), app_pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "remove_app_and_quit failed, did not ask to exit, or deleted before the exit";

    EXPECT_TRUE(gone_within(bundle, 5s));
    EXPECT_TRUE(fs::exists(dir.path() / "Corvane.app.bak"));
}

// The XDG data folder set for the life of the object.
class DataHome {
public:
    explicit DataHome(const fs::path& folder) {
        if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataHome() {
        if (saved_)
            setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    std::optional<std::string> saved_;
};

// A release bundle with the real installer and icons, as a user downloads it.
fs::path make_release(const fs::path& release) {
    make_bundle(release);
    fs::permissions(release / "Contents" / "MacOS" / "corvane", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(release / "Contents" / "Resources" / "icons");
    fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "packaging" / "install.sh",
                  release / "Contents" / "Resources" / "install.sh");
    for (const char* icon : {"corvane.svg", "corvane-48.png", "corvane-128.png", "corvane-256.png"})
        fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "icons" / icon,
                      release / "Contents" / "Resources" / "icons" / icon);
    return release / "Contents" / "MacOS" / "corvane";
}

// Removing everything takes exactly what install.sh made, whichever copy asks: the installed one,
// or another (a downloaded release, a build tree) that then goes too.
TEST(Removal, EverythingTheInstallerMadeGoesWhicheverCopyRemovesIt) {
    const struct {
        const char* running;  // which copy asks
        bool foreign_file;    // the install folder holds something the installer did not make
    } cases[] = {{"installed", false}, {"downloaded", false}, {"installed", true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.running) + (each.foreign_file ? ", with a foreign file" : ""));
        testing::TempHome home;
        DataHome data(home.path() / "data $HOME 'x' %");
        fs::path download = home.path() / "Downloads" / "Corvane.app";
        fs::path downloaded_program = make_release(download);
        std::string install =
            "bash '" + (download / "Contents" / "Resources" / "install.sh").string() + "' --no-start >/dev/null";
        ASSERT_EQ(std::system(install.c_str()), 0);

        auto user = user_install(Env::from_process());  // as install.sh sees it
        ASSERT_TRUE(user);
        fs::path installed_program = user->bundle / "Contents" / "MacOS" / "corvane";
        ASSERT_TRUE(fs::exists(installed_program));
        ASSERT_EQ(user->desktop_entries.front(),
                  home.path() / "data $HOME 'x' %" / "applications" / "app.corvane.engine.desktop");
        for (const auto& entry : user->desktop_entries)
            ASSERT_TRUE(fs::exists(entry)) << entry << " is not what install.sh writes";
        // Copies that never finished: the installer's staging folder, the updater's download.
        fs::create_directories(user->folder / ".Corvane.app.new-Ab12Cd" / "Corvane.app");
        std::ofstream(user->folder / ".Corvane.app.download-Ef34Gh") << "partial";
        if (each.foreign_file) std::ofstream(user->folder / "notes.txt") << "mine";
        // What other apps keep beside them.
        fs::path other_launcher = user->desktop_entries.front().parent_path() / "other.desktop";
        fs::path other_icon = home.path() / "data $HOME 'x' %" / "icons" / "hicolor" / "48x48" / "apps" / "other.png";
        std::ofstream(other_launcher) << "[Desktop Entry]\n";
        std::ofstream(other_icon) << "png";

        bool from_installed = std::string(each.running) == "installed";
        pid_t app_pid = fork();
        ASSERT_GE(app_pid, 0);
        if (app_pid == 0) {
            testing::FakeShell shell;
            shell.executable = (from_installed ? installed_program : downloaded_program).string();
            SystemClock clock;
            App app(shell, clock, "0.4.60", "", UpdaterSettings{}, nullptr);
            _exit(remove_app_and_quit(app).ok() && fs::exists(user->desktop_entries.front()) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(app_pid, &status, 0), app_pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        // The launcher and icons go last but for the folder.
        for (const auto& entry : user->desktop_entries) EXPECT_TRUE(gone_within(entry, 5s)) << entry;
        if (each.foreign_file) {
            std::this_thread::sleep_for(200ms);  // the folder's turn
            EXPECT_TRUE(fs::exists(user->folder / "notes.txt"));
            EXPECT_EQ(std::distance(fs::directory_iterator(user->folder), fs::directory_iterator()), 1)
                << "the bundle or a leftover stays";
        } else {
            EXPECT_TRUE(gone_within(user->folder, 1s)) << "the emptied install folder stays";
        }
        EXPECT_TRUE(fs::exists(other_launcher));
        EXPECT_TRUE(fs::exists(other_icon));
        // The copy that asked goes; a downloaded release that did not ask is not the app.
        EXPECT_EQ(gone_within(download, from_installed ? 0ms : 5s), !from_installed);
    }
}

TEST(Removal, AProgramOutsideAnAppBundleIsRefusedAndTheAppKeepsRunning) {
    testing::TempDir dir;
    fs::path wrong_case = dir.path() / "X.App";
    fs::path backup = dir.path() / "X.app.bak";
    fs::path hidden = dir.path() / ".app";
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "could not find the path of the running program"},
        {"corvane", "no app bundle"},
        {"/corvane", "no app bundle"},
        {"/usr/corvane", "no app bundle"},
        {"/usr/bin/corvane", "not an app bundle: /"},
        {"/opt/X\xff.app/Contents/MacOS/corvane", "not an app bundle: /opt/X\xEF\xBF\xBD.app"},
        {make_bundle(wrong_case).string(), "not an app bundle: " + wrong_case.string()},
        {make_bundle(backup).string(), "not an app bundle: " + backup.string()},
        {make_bundle(hidden).string(), "not an app bundle: " + hidden.string()},
        {(dir.path() / "X.app" / "MacOS" / "corvane").string(), "not an app bundle: " + dir.path().string()},
    };
    for (const auto& [executable, text] : cases) {
        testing::FakeShell shell;
        shell.executable = executable;
        SystemClock clock;
        App app(shell, clock, "0.4.60", "", UpdaterSettings{}, nullptr);
        auto removed = remove_app_and_quit(app);
        ASSERT_FALSE(removed.ok()) << text;
        EXPECT_EQ(removed.error(), text);
        EXPECT_TRUE(shell.calls().empty()) << "the app must keep running";
    }
}

}  // namespace
}  // namespace corvane
