/*
 * Runs the installer on real folders in a temporary directory and judges it by what is left on
 * disk: the version the bundle's program would echo, and the names beside the bundle. The fixture
 * puts an old bundle in place first; the tables then supply archives, failing renames or
 * leftovers, and each round calls install_bundle or tidy_beside and looks at the folder again.
 * Failures of the switch are played through SwapCalls, so they can strike at a chosen rename. The
 * bundle_of test stands apart and passes plain paths without the fixture.
 */
#include "update/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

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
        // The counter is shared with tar_of and gives each archive its own name, since a table
        // builds several before the first is used. Archives lie outside Applications, where they
        // would upset the count of entries.
        fs::path file = dir.path() / ("update-" + std::to_string(++archives) + ".tar.gz");
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    // An archive made by tar from the files under `root`, named as given (-P keeps absolute
    // names and "..").
    fs::path tar_of(const fs::path& root, const std::string& names) {
        fs::path file = dir.path() / ("crafted-" + std::to_string(++archives) + ".tar.gz");
        // The names go to the shell unquoted so that one string can list several; a caller quotes
        // a path itself where needed.
        std::string command = "cd '" + root.string() + "' && tar -cPzf '" + file.string() + "' " + names;
        EXPECT_EQ(std::system(command.c_str()), 0);
        return file;
    }
    // The count takes in hidden names too, so a staging folder such as .Corvane.app.new-a1b2c3
    // left behind makes it 2 and fails.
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
    // Adding the owner's execute bit changes nothing only if it was already set: 0755 stays 0755,
    // while 0644 would become 0744 and differ.
    EXPECT_TRUE(fs::status(program).permissions() == (fs::status(program).permissions() | fs::perms::owner_exec));
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Installer, RefusesArchivesThatAreNotOneSafeBundle) {
    fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "work" / "Corvane.app" / "Contents" / "MacOS");
    std::ofstream(outside / "work" / "Corvane.app" / "Contents" / "MacOS" / "corvane") << "x";
    std::ofstream(outside / "evil") << "evil";
    // The absolute and climbing cases pack this link as well, yet expect the error about the
    // entry's name, so that one has to be reported ahead of the link.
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
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The absolute case can thus end at "/" and leave out the temporary path.
        EXPECT_EQ(installed.error().rfind(std::string("could not unpack the update: ") + each.error, 0), 0u)
            << installed.error();
        expect_untouched();
    }
    EXPECT_EQ(read_file(outside / "evil"), "evil");
}

// The switch trades the two folders in one step; a file system that cannot (EINVAL) gets two
// renames; any failure of either way leaves the old bundle in place and nothing beside it.
TEST_F(Installer, TheSwitchFallsBackToTwoRenamesAndAnyFailureKeepsTheOldBundle) {
    fs::path archive = write_archive(testing::make_bundle_archive(dir.path(), "new"));
    // The call it returns moves nothing and only reports the code.
    auto failing = [](std::errc code) {
        return [code](const fs::path&, const fs::path&) { return std::make_error_code(code); };
    };
    struct Case {
        const char* name;
        std::function<SwapCalls(int& renames)> calls;
        bool installs;
    };
    // Calls are counted from 1, so 0 means that none fails. The number is captured by copy because
    // the returned function outlives this parameter; the counter is captured by reference and
    // belongs to the round that runs the install.
    auto renames_failing_at = [&](int failing_call) {
        return [failing_call, failing](int& renames) {
            return SwapCalls{failing(std::errc::invalid_argument), [&renames, failing_call](auto& from, auto& to) {
                                 // Just the chosen call fails, without touching the disk; later
                                 // ones work again. With 2, the old bundle has already been moved
                                 // away when the failure comes, and a further rename can still
                                 // bring it back.
                                 if (++renames == failing_call)
                                     return std::make_error_code(std::errc::permission_denied);
                                 return rename_path(from, to);
                             }};
        };
    };
    const Case cases[] = {
        {"exchange", [](int&) { return SwapCalls{}; }, true},
        {"no exchange here: two renames", renames_failing_at(0), true},
        {"exchange fails",
         [failing](int&) {
             // The renames would work here, but the install must fail all the same: only EINVAL
             // opens the way to the fallback, not any error of the exchange.
             return SwapCalls{failing(std::errc::io_error), rename_path};
         },
         false},
        {"first rename fails", renames_failing_at(1), false},
        {"second rename fails", renames_failing_at(2), false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // An earlier round may have installed the new version, so each starts from the old one
        // again.
        testing::make_installed_bundle(dir.path() / "Applications", "old");
        int renames = 0;
        auto installed = install_bundle(archive, bundle(), each.calls(renames));
        EXPECT_EQ(installed.ok(), each.installs) << (installed ? "" : installed.error());
        if (each.installs) {
            EXPECT_EQ(read_file(program), "#!/bin/sh\necho new\n");
            EXPECT_EQ(std::distance(fs::directory_iterator(bundle().parent_path()), fs::directory_iterator()), 1);
        } else {
            expect_untouched();
        }
    }
}

// What a cut left beside the bundle, at the next start: the leftovers go; a path that holds no
// bundle gets back the whole one left beside it, the old one first.
TEST_F(Installer, TheNextStartTidiesAndPutsAWholeBundleBackOnAnEmptyPath) {
    fs::path folder = bundle().parent_path();
    // The helper builds at Corvane.app in the parent folder and renames afterwards if another name
    // is wanted. For .Corvane.app.old-a1b2c3 that means passing through the installed path itself,
    // so the cases clear that path first.
    auto bundle_at = [&](const fs::path& where, const std::string& marker) {
        testing::make_installed_bundle(where.parent_path(), marker);
        if (where.filename() != "Corvane.app") fs::rename(where.parent_path() / "Corvane.app", where);
    };
    struct Case {
        const char* name;
        std::function<void()> left;
        const char* program;  // what the path's program says afterwards; "" for none
    };
    const Case cases[] = {
        {"an update cut after its switch",
         [&] {
             // After a switch by exchange the staging folder holds the old bundle, which must now
             // go rather than be put back.
             bundle_at(folder / ".Corvane.app.new-a1b2c3" / "Corvane.app", "old");
             std::ofstream(folder / ".Corvane.app.download-d4e5f6") << "part of an archive";
         },
         "old"},  // the installed bundle stays: here, the fixture's old one
        {"an older build cut between its renames",
         [&] {
             fs::remove_all(bundle());
             // Here the .old- name is the bundle itself, while install.sh's case below has the
             // bundle inside such a folder; both layouts must be recognised.
             bundle_at(folder / ".Corvane.app.old-a1b2c3", "old");
             bundle_at(folder / ".Corvane.app.new-d4e5f6" / "Corvane.app", "new");
         },
         "old"},
        {"install.sh cut between its renames",
         [&] {
             fs::remove_all(bundle());
             bundle_at(folder / ".Corvane.app.old-a1b2c3" / "Corvane.app", "old");
             fs::create_directories(folder / ".Corvane.app.new-d4e5f6");
         },
         "old"},
        {"only a new one unpacked in full",
         [&] {
             fs::remove_all(bundle());
             bundle_at(folder / ".Corvane.app.new-d4e5f6" / "Corvane.app", "new");
         },
         "new"},
        {"nothing whole to put back",
         [&] {
             fs::remove_all(bundle());
             // A Contents folder without a program is not a whole bundle, so the path stays empty
             // and the remnant is removed.
             fs::create_directories(folder / ".Corvane.app.new-d4e5f6" / "Corvane.app" / "Contents");
         },
         ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(folder);
        testing::make_installed_bundle(folder, "old");
        // A file with an unrelated name must survive in every case, even when no bundle can be put
        // back.
        std::ofstream(folder / "keep.txt") << "not ours";
        each.left();
        tidy_beside(bundle());
        if (*each.program)
            EXPECT_EQ(read_file(program), std::string("#!/bin/sh\necho ") + each.program + "\n");
        else
            EXPECT_FALSE(fs::exists(bundle()));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (*each.program ? std::vector<std::string>{"Corvane.app", "keep.txt"}
                                        : std::vector<std::string>{"keep.txt"}));
    }
}

// While an install (install.sh, or another update) holds the folder's lock, its staging
// folders are not the next start's to remove.
TEST_F(Installer, TidyingLeavesAnotherInstallsFoldersAlone) {
    fs::path staging = bundle().parent_path() / ".Corvane.app.new-a1b2c3";
    fs::create_directories(staging);
    {
        InstallLock other(bundle().parent_path());
        ASSERT_TRUE(other.held());
        tidy_beside(bundle());
        EXPECT_TRUE(fs::exists(staging));
        // The second lock is refused even within one process, which a lock owned by the process,
        // such as an fcntl record lock, would not do.
        EXPECT_FALSE(InstallLock(bundle().parent_path()).held()) << "one install at a time";
    }
    // The lock ended with the block above, so the same call now removes the folder it had to
    // leave.
    tidy_beside(bundle());
    EXPECT_FALSE(fs::exists(staging));
}

TEST(BundleOf, IsThreeLevelsAboveTheProgramInsideABundle) {
    auto bundle = bundle_of("/home/a/Applications/Corvane.app/Contents/MacOS/corvane");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle.value(), "/home/a/Applications/Corvane.app");
    // Three levels up is not enough by itself: /Contents/MacOS/corvane leads to the root, and
    // /x/Corvane.app/Contents/corvane, which lacks MacOS, leads to /x.
    for (const char* program : {"/usr/bin/corvane", "/opt/corvane/bin/corvane", "/Contents/MacOS/corvane", "corvane",
                                "/x/Corvane.app/Contents/corvane"}) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(bundle_of(program));
    }
}

}  // namespace
}  // namespace corvane::update
