// The disk fills up while an update is written: during the download, or while the new bundle is
// unpacked beside the old one. The check fails with a text, the installed bundle is the old one,
// and nothing is left beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/disk_full.h"
#include "support/fake_engine.h"
#include "support/temp_home.h"
#include "support/update_signing.h"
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

}  // namespace
}  // namespace corvane::update
