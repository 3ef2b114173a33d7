#include "update/installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_home.h"
#include "support/update_signing.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class Installer : public ::testing::Test {
protected:
    void SetUp() override { program = testing::make_installed_bundle(dir.path() / "Applications", "old"); }

    fs::path bundle() const { return dir.path() / "Applications" / "Corvane.app"; }
    fs::path write_archive(const std::string& bytes) {
        fs::path file = dir.path() / ("update-" + std::to_string(++archives) + ".tar.gz");
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    // An archive made by tar from the files under `root`, named as given (-P keeps absolute
    // names and "..").
    fs::path tar_of(const fs::path& root, const std::string& names) {
        fs::path file = dir.path() / ("crafted-" + std::to_string(++archives) + ".tar.gz");
        std::string command = "cd '" + root.string() + "' && tar -cPzf '" + file.string() + "' " + names;
        EXPECT_EQ(std::system(command.c_str()), 0);
        return file;
    }
    void expect_untouched() {
        EXPECT_EQ(read_file(program), "#!/bin/sh\necho old\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(bundle().parent_path()), fs::directory_iterator()), 1);
    }

    testing::TempDir dir;
    fs::path program;
    int archives = 0;
};

TEST_F(Installer, ReplacesTheBundleAndKeepsItsPath) {
    auto installed = install_bundle(write_archive(testing::make_bundle_archive(dir.path(), "new")), bundle());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho new\n");
    EXPECT_TRUE(fs::status(program).permissions() == (fs::status(program).permissions() | fs::perms::owner_exec));
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Installer, RefusesArchivesThatAreNotOneSafeBundle) {
    fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "work" / "Corvane.app" / "Contents" / "MacOS");
    std::ofstream(outside / "work" / "Corvane.app" / "Contents" / "MacOS" / "corvane") << "x";
    std::ofstream(outside / "evil") << "evil";
    fs::create_symlink("/etc", outside / "work" / "Corvane.app" / "Contents" / "etc");

    struct Case {
        const char* name;
        fs::path archive;
        const char* error;  // after "could not unpack the update: "
    };
    const Case cases[] = {
        {"not a gzip", write_archive("plain bytes"), "tar could not read the archive"},
        {"no program", write_archive(testing::make_archive(dir.path(), "Corvane.app", {{"Contents/Info", "x"}})),
         "the archive's bundle has no program at Contents/MacOS/corvane"},
        {"absolute entry", tar_of(outside / "work", "Corvane.app '" + (outside / "evil").string() + "'"),
         "the archive has an entry outside its folder: /"},
        {"entry climbing out", tar_of(outside / "work", "Corvane.app ../evil"),
         "the archive has an entry outside its folder: ../evil"},
        {"link out of the bundle", tar_of(outside / "work", "Corvane.app"),
         "the archive has a link outside the bundle: Contents/etc"},
        {"two folders", tar_of(outside, "work/Corvane.app/Contents/MacOS/corvane evil"),
         "the archive does not hold one app bundle"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto installed = install_bundle(each.archive, bundle());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().rfind(std::string("could not unpack the update: ") + each.error, 0), 0u)
            << installed.error();
        expect_untouched();
    }
    EXPECT_EQ(read_file(outside / "evil"), "evil");
}

TEST_F(Installer, AFailedSwapPutsTheOldBundleBack) {
    fs::path archive = write_archive(testing::make_bundle_archive(dir.path(), "new"));
    for (int failing_call : {1, 2}) {
        SCOPED_TRACE(failing_call);
        int calls = 0;
        auto rename = [&](const fs::path& from, const fs::path& to) {
            if (++calls == failing_call) return std::make_error_code(std::errc::permission_denied);
            return rename_path(from, to);
        };
        auto installed = install_bundle(archive, bundle(), rename);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find("Permission denied"), std::string::npos) << installed.error();
        expect_untouched();
    }
}

TEST(BundleOf, IsThreeLevelsAboveTheProgramInsideABundle) {
    auto bundle = bundle_of("/home/a/Applications/Corvane.app/Contents/MacOS/corvane");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle.value(), "/home/a/Applications/Corvane.app");
    for (const char* program : {"/usr/bin/corvane", "/opt/corvane/bin/corvane", "/Contents/MacOS/corvane", "corvane",
                                "/x/Corvane.app/Contents/corvane"}) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(bundle_of(program));
    }
}

}  // namespace
}  // namespace corvane::update
