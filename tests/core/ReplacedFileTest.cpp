#include "core/ReplacedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "tests/support/TempDir.h"

namespace {

// A set, since a directory is listed in no fixed order.
std::set<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// lstat looks at a symlink itself, not at its target. A path that cannot be examined gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The umask of the test, set for the scope.
class Umask {
  public:
    // umask sets the new mask and returns the old one. The mask belongs to the whole process, so
    // the destructor restores it for later tests, even when an ASSERT ends this one early.
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

// A file such as the metrics: of mode 0644 whatever the umask, in a folder it does not make.
const ReplacePolicy kStatusFile{.kind = FailureKind::Metrics, .firstMode = 0644};

std::error_code CauseOf(const std::string& path) {
    try {
        ReplacedFile file(path, kStatusFile);
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::Metrics);
        EXPECT_EQ(std::string(failure.what()), "Cannot create file " + path);
        return failure.Cause();
    }
    return {};
}

TEST(ReplacedFile, ANewFileGetsItsModeWhateverTheUmask) {
    const Umask mask(077);
    TempDir dir;
    const std::string path = dir.Path() + "/daily-upload.prom";
    ReplacedFile file(path, kStatusFile);
    EXPECT_EQ(file.Current(), std::nullopt);

    file.Save("a 1\n");

    EXPECT_EQ(ReadFile(path), "a 1\n");
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(FileNames(dir.Path()), std::set<std::string>{"daily-upload.prom"});
}

TEST(ReplacedFile, AnOldFileIsReadThenReplacedWholeKeepingItsMode) {
    TempDir dir;
    const std::string path = dir.Write("m.prom", "old 1\n");
    ::chmod(path.c_str(), 0640);
    ReplacedFile file(path, kStatusFile);
    // Prepared, not yet saved: the old file is all a reader finds.
    EXPECT_EQ(ReadFile(path), "old 1\n");
    EXPECT_EQ(file.Current(), "old 1\n");

    file.Save("new 2\n");

    EXPECT_EQ(ReadFile(path), "new 2\n");
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(FileNames(dir.Path()), std::set<std::string>{"m.prom"});
}

TEST(ReplacedFile, ASymlinkIsReplacedNotFollowed) {
    TempDir dir;
    const std::string target = dir.Write("target", "kept");
    const std::string path = dir.Path() + "/m.prom";
    std::filesystem::create_symlink(target, path);

    ReplacedFile(path, kStatusFile).Save("new\n");

    EXPECT_EQ(ReadFile(target), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadFile(path), "new\n");
}

TEST(ReplacedFile, LeftUnsavedItLeavesNothingBehind) {
    TempDir dir;
    const std::string path = dir.Write("m.prom", "old\n");
    { const ReplacedFile file(path, kStatusFile); }
    EXPECT_EQ(ReadFile(path), "old\n");
    EXPECT_EQ(FileNames(dir.Path()), std::set<std::string>{"m.prom"});
}

TEST(ReplacedFile, WhatCannotBeWrittenIsRefusedBeforehandWithItsCause) {
    TempDir dir;
    // A missing folder is not made: it belongs to whoever reads the file.
    EXPECT_EQ(CauseOf(dir.Path() + "/missing/m.prom"), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/missing"));
    std::filesystem::create_directory(dir.Path() + "/folder");
    EXPECT_EQ(CauseOf(dir.Path() + "/folder"), std::errc::is_a_directory);
    EXPECT_EQ(CauseOf(dir.Path() + "/"), std::errc::is_a_directory);
    ASSERT_EQ(::mkfifo((dir.Path() + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(CauseOf(dir.Path() + "/fifo"), std::errc::invalid_argument);
}

TEST(ReplacedFile, AFolderThatTurnsUpInItsPlaceFailsTheSaveAndKeepsIt) {
    TempDir dir;
    const std::string path = dir.Path() + "/m.prom";
    ReplacedFile file(path, kStatusFile);
    std::filesystem::create_directory(path);
    try {
        file.Save("new\n");
        ADD_FAILURE() << "saved over a folder";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Cause(), std::errc::is_a_directory);
    }
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(FileNames(dir.Path()), std::set<std::string>{"m.prom"});
}

}  // namespace
