// Where the shell finds the running program and its bundle's resources.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/gtk/shared/bundle_paths.h"
#include "shell/shell.h"
#include "support/temp_home.h"

namespace corvane::testing {
namespace {

TEST(BundlePaths, TheProgramIsTheRunningExecutable) {
    auto shell = make_platform_shell(Env::from_process());
    EXPECT_EQ(shell->executable_path(), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(shell->resource_dir(), std::nullopt) << "a test program sits in no bundle";
}

TEST(BundlePaths, ResourcesAreBesideTheProgramsFolderWhenTheyExist) {
    TempDir dir;
    auto bundle = dir.path() / "Corvane.app" / "Contents";
    std::filesystem::create_directories(bundle / "MacOS");
    std::string program = (bundle / "MacOS" / "corvane").string();
    EXPECT_EQ(gtk::bundle_resources(program), std::nullopt);
    std::filesystem::create_directories(bundle / "Resources" / "resources");
    EXPECT_EQ(gtk::bundle_resources(program), std::filesystem::canonical(bundle / "Resources").string());
}

}  // namespace
}  // namespace corvane::testing
