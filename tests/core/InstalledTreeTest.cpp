#include "core/InstalledTree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

TEST(ExecutablePath, IsTheRunningProgramsAbsolutePath) {
    const std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_TRUE(exe.ends_with("/core_tests")) << exe;
}

TEST(InstalledTree, IsRecognisedByTheMarkerInTheModuleFolder) {
    TempDir root;
    std::filesystem::create_directories(root.Path() + "/bin");
    std::filesystem::create_directories(root.Path() + "/lib/daily-upload");
    const std::string exe = root.Path() + "/bin/daily-upload";

    EXPECT_EQ(InstalledModuleFolder(exe), root.Path() + "/lib/daily-upload");
    EXPECT_FALSE(RunsFromInstalledTree(exe));  // an empty module folder is no installed tree
    root.Write("lib/daily-upload/installed", "marker");
    EXPECT_TRUE(RunsFromInstalledTree(exe));
    // A copy of the program in another folder of the same tree is no installed program.
    EXPECT_FALSE(RunsFromInstalledTree(root.Path() + "/daily-upload"));
    EXPECT_FALSE(RunsFromInstalledTree(root.Path() + "/lib/daily-upload/daily-upload"));
}

}  // namespace
