// The reply log from the outside: a log that cannot be written stops the send before anything
// goes out; a log that fails once the service has answered never changes the verdict; device
// nodes and FIFOs are written into, everything else in the log's place is replaced whole,
// with the old log's mode, and no temporary file is ever left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;

const std::string kEarlierReply = "reply of an earlier run";

std::string Reply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::set<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t Mode(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A tmpfs mounted on a folder of the test's own, unmounted at the end of its scope.
class Tmpfs {
  public:
    Tmpfs(std::string folder, unsigned long flags, const std::string& options)
        : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~Tmpfs() {
        if (mounted_ && ::umount(folder_.c_str()) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

// A log that cannot be written is found before the upload goes out: nothing is sent, the
// run fails, and whatever stands in the log's place stays as it was.
struct RefusedCase {
    const char* label;
    // Makes the log's place in `scratch` unusable and returns the log's path; `mount` holds
    // a file system the row mounts.
    std::function<std::string(const TempDir& scratch, std::optional<Tmpfs>& mount)> prepare;
    const char* reason;  // the system's, after the log's message
};

class RefusedLog : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedLog, StopsTheSendBeforeAnythingGoesOut) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    TempDir scratch;
    std::optional<Tmpfs> mount;
    const std::string log = GetParam().prepare(scratch, mount);
    if (mount && !mount->mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount->error();
    const mode_t before = Mode(log);

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + log});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "daily-upload: the reply log cannot be written, so nothing was sent: Cannot create "
              "file " +
                  log + ": " + GetParam().reason + "\n");
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_EQ(Mode(log), before);
}

std::string MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    EXPECT_TRUE(bound) << path;
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLog,
    testing::Values(RefusedCase{"folder_read_only",
                                [](const TempDir& scratch, std::optional<Tmpfs>& mount) {
                                    // A read-only file system: no folder is writable there, not
                                    // even for root.
                                    mount.emplace(scratch.Path() + "/ro", MS_RDONLY, "size=64k");
                                    return scratch.Path() + "/ro/daily-upload.log";
                                },
                                "read-only file system"},
                    RefusedCase{"path_is_a_folder",
                                [](const TempDir& scratch, std::optional<Tmpfs>&) {
                                    const std::string log = scratch.Path() + "/daily-upload.log";
                                    std::filesystem::create_directory(log);
                                    return log;
                                },
                                "is a directory"},
                    RefusedCase{"name_too_long",
                                [](const TempDir& scratch, std::optional<Tmpfs>&) {
                                    return scratch.Path() + "/" + std::string(300, 'l') + ".log";
                                },
                                "file name too long"},
                    RefusedCase{"folder_under_a_file",
                                [](const TempDir& scratch, std::optional<Tmpfs>&) {
                                    return scratch.Write("plain", "a file") + "/daily-upload.log";
                                },
                                "not a directory"},
                    RefusedCase{"socket",
                                [](const TempDir& scratch, std::optional<Tmpfs>&) {
                                    return MakeSocket(scratch.Path() + "/daily-upload.log");
                                },
                                "invalid argument"},
                    RefusedCase{"block_device",
                                [](const TempDir& scratch, std::optional<Tmpfs>&) {
                                    const std::string log = scratch.Path() + "/daily-upload.log";
                                    EXPECT_EQ(::mknod(log.c_str(), S_IFBLK | 0600, ::makedev(7, 0)),
                                              0);
                                    return log;
                                },
                                "invalid argument"}),
    rows::Named());

// A log that fails once the service has answered: one line, the previous log whole, and
// the exit code the service's answer gives.
struct LateFailureCase {
    const char* label;
    std::string firstLine;
    int exitCode;
    std::string line;  // "{log}" stands for the log's path
};

class LogFullAfterTheReply : public testing::TestWithParam<LateFailureCase> {};

TEST_P(LogFullAfterTheReply, KeepsThePreviousLogAndTheVerdict) {
    const LateFailureCase& c = GetParam();
    // The reply is larger than the whole file system the log lies on.
    ScriptServer server(Script::Answer(Reply(c.firstLine + "\r\n" + std::string(1 << 20, 'x'))));
    DailyFiles files;
    ProgramCopy program;
    TempDir scratch;
    const std::string folder = scratch.Path() + "/full";
    Tmpfs disk(folder, 0, "size=64k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
    const std::string log = folder + "/daily-upload.log";
    scratch.Write("full/daily-upload.log", kEarlierReply);

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + log});

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, Filled(c.line, {{"{log}", log}}) + "\n");
    EXPECT_EQ(server.Connections(), 1u);
    EXPECT_EQ(ReadFile(log), kEarlierReply);
    EXPECT_EQ(FileNames(folder), std::set<std::string>{"daily-upload.log"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogFullAfterTheReply,
    testing::Values(
        LateFailureCase{"accepted", "OK", 0,
                        "daily-upload: the upload was delivered and accepted (the service "
                        "answered \"OK\"), but its reply could not be logged: Cannot create file "
                        "{log}: no space left on device"},
        LateFailureCase{"rejected", "ERROR closed today", 1,
                        "daily-upload: the service did not accept the upload (it answered \"ERROR "
                        "closed today\"), and its reply could not be logged: Cannot create file "
                        "{log}: no space left on device"}),
    rows::Named());

TEST(LogInPlace, ACharacterDeviceIsWrittenIntoAndStaysADevice) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    TempDir scratch;
    // The null device's numbers, as DAILY_UPLOAD_LOG=/dev/null would name it.
    const std::string log = scratch.Path() + "/null";
    ASSERT_EQ(::mknod(log.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + log});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    struct stat info {};
    ASSERT_EQ(::lstat(log.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_rdev, ::makedev(1, 3));
    EXPECT_EQ(FileNames(scratch.Path()), std::set<std::string>{"null"});
    std::filesystem::remove(log);
}

TEST(LogInPlace, AFifoWithAReaderReceivesTheReplyAndStaysAFifo) {
    const std::string body = "OK\r\nto the pipe";
    ScriptServer server(Script::Answer(Reply(body)));
    DailyFiles files;
    ProgramCopy program;
    TempDir scratch;
    const std::string log = scratch.Path() + "/daily-upload.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // Opened before the run, so that the program finds a reader; the reply fits the pipe.
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + log});
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    ::close(reader);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(received, body);
    EXPECT_TRUE(S_ISFIFO(Mode(log)));
    EXPECT_EQ(FileNames(scratch.Path()), std::set<std::string>{"daily-upload.log"});
}

TEST(LogInPlace, AFifoWithoutAReaderIsOneLineAndLeavesTheVerdict) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    TempDir scratch;
    const std::string log = scratch.Path() + "/daily-upload.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + log});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err,
              "daily-upload: the upload was delivered and accepted (the service answered \"OK\"), "
              "but its reply could not be logged: Cannot create file " +
                  log + ": no such device or address\n");
    EXPECT_EQ(server.Connections(), 1u);
    EXPECT_TRUE(S_ISFIFO(Mode(log)));
    EXPECT_EQ(FileNames(scratch.Path()), std::set<std::string>{"daily-upload.log"});
}

// The new log takes the old one's mode, owner and group; a first log gets the usual mode.
struct ModeCase {
    const char* label;
    std::optional<mode_t> oldMode;  // none: no log yet
    uid_t owner;
    gid_t group;
    mode_t newMode;
};

class LogMode : public testing::TestWithParam<ModeCase> {};

TEST_P(LogMode, IsTheOldLogsOrElseTheUsualOne) {
    const ModeCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    if (c.oldMode) {
        const std::string old = program.Dir().Write("daily-upload.log", kEarlierReply);
        ASSERT_EQ(::chown(old.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(old.c_str(), *c.oldMode), 0);
    }

    const RunResult run = Upload(program, files, server.Address("/upload"));

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(program.Log()), "OK");
    struct stat info {};
    ASSERT_EQ(::lstat(program.Log().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode, S_IFREG | c.newMode);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, c.group);
}

// Owners by number alone: no user of the machine is involved.
INSTANTIATE_TEST_SUITE_P(
    Table, LogMode,
    testing::Values(ModeCase{"kept_private", 0600, ::getuid(), ::getgid(), 0600},
                    ModeCase{"kept_for_a_group", 0640, ::getuid(), ::getgid(), 0640},
                    ModeCase{"owner_and_group_kept", 0604, 4242, 4343, 0604},
                    ModeCase{"first_log", std::nullopt, ::getuid(), ::getgid(),
                             0644 & ~CurrentUmask()}),
    rows::Named());

// The new log has no name while the reply is written into it: a run ended meanwhile leaves
// no file behind, and the old log whole.
TEST(LogWrite, KilledWhileTheReplyIsWrittenLeavesNothingBehind) {
    constexpr std::size_t kBody = 200u << 20;
    ScriptServer server(Script::AnswerLarge(kBody));
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", kEarlierReply);
    const std::string folder = program.Dir().Path();
    std::vector<std::string> argv{program.Exe(), "-a", server.Address("/upload"), "-u", "demo",
                                  "-p",          "pw"};
    for (const std::string& arg : files.Args()) argv.push_back(arg);
    BackgroundProcess run(argv, ClearedEnvironment());
    const std::string fds = "/proc/" + std::to_string(run.Pid()) + "/fd";

    // The new log is the open file in the log's folder; it is being written once it has
    // bytes, and not all of them yet.
    std::optional<std::set<std::string>> namesWhileWriting;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!namesWhileWriting && run.Running() && std::chrono::steady_clock::now() < deadline) {
        // Descriptors come and go while the directory is read: a vanished one is skipped.
        std::error_code skipped;
        for (std::filesystem::directory_iterator fd(fds, skipped), end; !skipped && fd != end;
             fd.increment(skipped)) {
            const std::string target = std::filesystem::read_symlink(fd->path(), skipped).string();
            skipped.clear();
            struct stat info {};
            if (!target.starts_with(folder + "/") || ::stat(fd->path().c_str(), &info) != 0 ||
                !S_ISREG(info.st_mode) || info.st_size == 0 ||
                static_cast<std::size_t>(info.st_size) >= kBody)
                continue;
            namesWhileWriting = FileNames(folder);
            ::kill(run.Pid(), SIGTERM);
            break;
        }
    }

    ASSERT_TRUE(namesWhileWriting) << "the reply was never seen being written";
    EXPECT_EQ(*namesWhileWriting, (std::set<std::string>{"daily-upload", "daily-upload.log"}));
    EXPECT_EQ(run.Wait(), -1);  // ended by the signal
    EXPECT_EQ(FileNames(folder), (std::set<std::string>{"daily-upload", "daily-upload.log"}));
    EXPECT_EQ(ReadFile(program.Log()), kEarlierReply);
}

}  // namespace
