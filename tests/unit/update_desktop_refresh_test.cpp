// An update of the per-user install renews its launcher and icons as the new release's installer
// writes them; an update of a bundle elsewhere leaves them alone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/update_signing.h"
#include "update/self_updater.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A release as scripts/release packs it: the stand-in program, the real installer and icons.
std::map<std::string, std::string> release_files() {
    fs::path source = CORVANE_SOURCE_DIR;
    std::map<std::string, std::string> files{
        {"Contents/MacOS/corvane", "#!/bin/sh\necho new\n"},
        {"Contents/Resources/install.sh", read_file(source / "packaging" / "install.sh")},
    };
    // Icons keep their file names and exact bytes, which lets the test compare the installed
    // 48-pixel icon with its source file.
    for (const char* icon : {"corvane.svg", "corvane-48.png", "corvane-128.png", "corvane-256.png"})
        files["Contents/Resources/icons/" + std::string(icon)] = read_file(source / "icons" / icon);
    return files;
}

std::string manifest(const std::string& url, const std::string& signature) {
    // nlohmann::json reads a brace list of string-keyed pairs as an object. The double braces
    // around "linux-x86_64" matter: with one pair fewer, the name and its entry would become a
    // two-element array.
    nlohmann::json entry = {{"url", url}, {"signature", signature}};
    return nlohmann::json{{"version", "1.1.0"}, {"platforms", {{"linux-x86_64", entry}}}}.dump();
}

TEST(DesktopRefresh, AnUpdateOfTheInstalledCopyRenewsItsLauncherAndIcons) {
    testing::TempHome home;
    unsetenv("XDG_DATA_HOME");  // the installer's default: ~/.local/share
    fs::path data = home.path() / ".local" / "share";
    fs::path launcher = data / "applications" / "app.corvane.engine.desktop";
    fs::path icon = data / "icons" / "hicolor" / "48x48" / "apps" / "app.corvane.engine.png";

    testing::SigningKey signer;
    testing::FakeEngine server;
    std::string archive = testing::make_archive(home.path() / "work", "Corvane.app", release_files());
    server.answer("GET", "/Corvane.app.tar.gz", {200, archive, "application/gzip"});
    // The manifest can be built only now, since it carries the running server's address and a
    // signature over the finished archive. The version signed here must stay equal to the one
    // manifest() writes, "1.1.0".
    server.answer(
        "GET", "/update.json",
        {200,
         manifest(server.base() + "/Corvane.app.tar.gz", testing::to_base64(signer.sign_release(archive, "1.1.0"))),
         "application/json"});

    const struct {
        fs::path folder;  // where the updated bundle lives
        bool renewed;
    } cases[] = {
        {data / "corvane", true},
        {home.path() / "Applications", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.folder.string());
        testing::make_installed_bundle(each.folder, "old");
        // What an older release's installer wrote.
        fs::create_directories(launcher.parent_path());
        // Both rounds share one home, so the launcher and icon are made old again each time.
        // Otherwise the second round would find what the first one renewed and fail.
        fs::create_directories(icon.parent_path());
        std::ofstream(launcher) << "[Desktop Entry]\nExec=/where/it/was/corvane\n";
        std::ofstream(icon) << "old icon";

        auto options = testing::updater_options(signer, server.base() + "/update.json");
        // The per-user install is the same in both rounds; only the folder of the bundle differs,
        // so that alone decides whether the launcher is renewed.
        options.user_install = user_install(home.env());
        auto made = Updater::make(options);
        ASSERT_TRUE(made) << made.error();
        auto found = made.value().check();
        // Two layers are tested: the outer one says the check itself worked, the inner one that it
        // found an update.
        ASSERT_TRUE(found && found.value()) << (found ? "no update" : found.error());
        auto installed = made.value().download_and_install(*found.value(), each.folder / "Corvane.app");
        ASSERT_TRUE(installed) << installed.error();
        // Holds in both rounds, so the second cannot pass merely because nothing was installed.
        ASSERT_NE(read_file(each.folder / "Corvane.app/Contents/MacOS/corvane").find("new"), std::string::npos);

        std::string exec = "Exec=\"" + (data / "corvane/Corvane.app/Contents/MacOS/corvane").string() + "\"\n";
        // Comparing with the flag checks both directions: the new Exec line must be there after a
        // per-user update and absent otherwise, when the launcher still says
        // /where/it/was/corvane.
        EXPECT_EQ(read_file(launcher).find(exec) != std::string::npos, each.renewed) << read_file(launcher);
        EXPECT_EQ(read_file(icon) == read_file(fs::path(CORVANE_SOURCE_DIR) / "icons" / "corvane-48.png"),
                  each.renewed);
    }
}

}  // namespace
}  // namespace corvane::update
