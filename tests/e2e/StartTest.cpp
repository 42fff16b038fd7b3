// Started without arguments, the program shows the window; where it cannot, it says why
// and ends with exit code 1 instead of hanging or crashing.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/Fixtures.h"

namespace {

TEST(Start, WithoutArgumentsAndWithoutADisplayPointsToBatchMode) {
    ProgramCopy program;

    const RunResult run = program.Run({}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with("No display to show the window on.")) << run.err;
    EXPECT_NE(run.err.find(" -u USER -p PASSWORD -d FOLDER"), std::string::npos);
}

TEST(Start, WithoutTheWindowModuleSaysItIsNotInstalledAndWhereItLooked) {
    ProgramCopy program;  // a copy of the program alone, without its window module

    const RunResult run = program.Run({}, {"QT_QPA_PLATFORM=offscreen"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: the window is not installed (install daily-upload-window): " +
                           program.Dir().Path() + "/daily-upload-window.so not found\n");
    EXPECT_FALSE(std::filesystem::exists(program.Log()));
}

TEST(Start, AModuleThatCannotBeLoadedIsReportedWithTheLoadersReason) {
    ProgramCopy program;
    program.Dir().Write("daily-upload-window.so", "not a library");

    const RunResult run = program.Run({}, {"QT_QPA_PLATFORM=offscreen"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with("Cannot load the window (" + program.Dir().Path() +
                                    "/daily-upload-window.so"))
        << run.err;
}

TEST(Start, OnlyEmptyArgumentsMeanNoArguments) {
    ProgramCopy program;

    const RunResult run =
        program.Run({"", ""}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with("No display")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(program.Log()));  // nothing was sent
}

}  // namespace
