// The disk fills up while an update is written: during the download, or while the new bundle is
// unpacked beside the old one. The check fails with a text, the installed bundle is the old one,
// and nothing is left beside it. A file that may not grow (a limit on file size) stands in for a
// full disk in some cases; a small tmpfs of its own, in a private mount namespace, is the real one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/disk_full.h"
#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/update_signing.h"
#include "update/installer.h"
#include "update/self_updater.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::DiskFullAt;
using testing::read_file;

class UpdateOnAFullDisk : public ::testing::Test {
protected:
    // Serves a signed archive of a bundle whose program is `program_bytes` long.
    std::string serve_bundle(std::size_t program_bytes) {
        std::string program = "#!/bin/sh\necho new\n";
        program.resize(program_bytes, '#');
        std::string archive = testing::make_archive(
            dir.path(), "Corvane.app",
            {{"Contents/MacOS/corvane", program}, {"Contents/Resources/resources/node-setup.sh", "# new\n"}});
        server.answer("GET", "/Corvane.app.tar.gz", {200, archive, "application/gzip"});
        nlohmann::json entry = {{"url", server.base() + "/Corvane.app.tar.gz"},
                                {"signature", testing::to_base64(signer.sign_release(archive, "1.1.0"))}};
        server.answer("GET", "/update.json",
                      {200, nlohmann::json{{"version", "1.1.0"}, {"platforms", {{"linux-x86_64", entry}}}}.dump()});
        return archive;
    }

    Updater updater() {
        auto made = Updater::make(testing::updater_options(signer, server.base() + "/update.json"));
        EXPECT_TRUE(made) << made.error();
        return std::move(made.value());
    }

    void expect_old_bundle_alone() {
        EXPECT_NE(read_file(program).find("old"), std::string::npos);
        EXPECT_EQ(std::distance(fs::directory_iterator(program_dir()), fs::directory_iterator()), 1)
            << "no download or half-unpacked bundle is left beside the app";
    }

    fs::path program_dir() const { return dir.path() / "Applications"; }
    fs::path bundle() const { return program_dir() / "Corvane.app"; }

    testing::TempDir dir;
    testing::SigningKey signer;
    testing::FakeEngine server;
    fs::path program = testing::make_installed_bundle(dir.path() / "Applications", "old");
};

TEST_F(UpdateOnAFullDisk, TheDownloadCannotBeWritten) {
    std::string archive = serve_bundle(64);
    Updater made = updater();
    auto found = made.check();
    ASSERT_TRUE(found && found.value()) << (found ? "no update" : found.error());
    {
        DiskFullAt full(archive.size() / 2);
        auto installed = made.download_and_install(*found.value(), bundle());
        ASSERT_FALSE(installed.ok());
        EXPECT_FALSE(installed.error().empty());
    }
    expect_old_bundle_alone();
}

TEST_F(UpdateOnAFullDisk, TheNewBundleCannotBeUnpacked) {
    // The archive fits; its program, 256 KiB of compressible text, does not.
    std::string archive = serve_bundle(256 * 1024);
    ASSERT_LT(archive.size(), 64u * 1024);
    Updater made = updater();
    auto found = made.check();
    ASSERT_TRUE(found && found.value()) << (found ? "no update" : found.error());
    {
        DiskFullAt full(64 * 1024);
        auto installed = made.download_and_install(*found.value(), bundle());
        ASSERT_FALSE(installed.ok());
        EXPECT_FALSE(installed.error().empty());
    }
    expect_old_bundle_alone();

    auto retried = updater().download_and_install(*found.value(), bundle());
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_NE(read_file(program).find("new"), std::string::npos) << "with room again the same update installs";
}

// The child, in its own mount namespace with a 4 MiB tmpfs at CORVANE_FULL_DISK_DIR: the app is
// installed there, and an update that does not fit is offered, one whose download does not fit
// or one whose unpacked bundle does not.
TEST(FullDiskChild, Update) {
    const char* folder = std::getenv("CORVANE_FULL_DISK_DIR");
    const char* which = std::getenv("CORVANE_FULL_DISK_CASE");
    if (!folder || !which) GTEST_SKIP() << "run by UpdateOnAFullTmpfs";
    fs::path programs = fs::path(folder) / "Applications";
    fs::path program = testing::make_installed_bundle(programs, "old");
    struct statvfs before {};
    ASSERT_EQ(statvfs(folder, &before), 0);

    testing::TempDir work;  // outside the tmpfs
    std::string content;
    if (std::string(which) == "download") {
        std::mt19937 random(7);  // 6 MiB that do not compress
        for (int i = 0; i < 6 * 1024 * 1024; ++i) content += static_cast<char>(random());
    } else {
        content.assign(8 * 1024 * 1024, '#');  // a small archive that unpacks to 8 MiB
    }
    std::string archive = testing::make_archive(work.path(), "Corvane.app", {{"Contents/MacOS/corvane", content}});
    testing::SigningKey signer;
    testing::FakeEngine server;
    server.answer("GET", "/Corvane.app.tar.gz", {200, archive, "application/gzip"});
    nlohmann::json entry = {{"url", server.base() + "/Corvane.app.tar.gz"},
                            {"signature", testing::to_base64(signer.sign_release(archive, "1.1.0"))}};
    server.answer("GET", "/update.json",
                  {200, nlohmann::json{{"version", "1.1.0"}, {"platforms", {{"linux-x86_64", entry}}}}.dump()});
    auto updater = Updater::make(testing::updater_options(signer, server.base() + "/update.json"));
    ASSERT_TRUE(updater) << updater.error();
    auto found = updater.value().check();
    ASSERT_TRUE(found && found.value()) << (found ? "no update" : found.error());

    auto installed = updater.value().download_and_install(*found.value(), programs / "Corvane.app");
    ASSERT_FALSE(installed.ok());
    const std::string start = "There is not enough free disk space for the update (";
    ASSERT_EQ(installed.error().rfind(start, 0), 0u) << installed.error();
    int needed_mb = std::atoi(installed.error().c_str() + start.size());
    EXPECT_EQ(installed.error(), start + std::to_string(needed_mb) + " MB needed)");
    EXPECT_GE(needed_mb, std::string(which) == "download" ? 6 : 8) << "at least what did not fit";

    EXPECT_EQ(read_file(program), "#!/bin/sh\necho old\n");
    std::vector<std::string> names;
    for (const auto& each : fs::directory_iterator(programs)) names.push_back(each.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Corvane.app"}) << "nothing left beside the app";
    struct statvfs after {};
    ASSERT_EQ(statvfs(folder, &after), 0);
    EXPECT_EQ(after.f_bfree, before.f_bfree) << "the space the update took is free again";
}

class UpdateOnAFullTmpfs : public ::testing::TestWithParam<const char*> {};

TEST_P(UpdateOnAFullTmpfs, SaysHowMuchItNeedsAndLeavesNothingBehind) {
    testing::TempDir mount_point;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Root makes the mount in a namespace of its own; anyone else as root of a user namespace.
    std::string unshare = geteuid() == 0 ? "unshare -m --propagation private" : "unshare -r -m --propagation private";
    if (std::system((unshare + " true 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot make a mount namespace";
    std::string command = "CORVANE_FULL_DISK_DIR='" + mount_point.path().string() +
                          "' CORVANE_FULL_DISK_CASE=" + GetParam() + " " + unshare +
                          " sh -c 'mount -t tmpfs -o size=4m tmpfs \"$0\" && exec \"$1\" " +
                          "--gtest_filter=FullDiskChild.Update' '" + mount_point.path().string() + "' '" + self + "'";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed; run it alone to see why";
}

INSTANTIATE_TEST_SUITE_P(Steps, UpdateOnAFullTmpfs, ::testing::Values("download", "unpack"));

}  // namespace
}  // namespace corvane::update
