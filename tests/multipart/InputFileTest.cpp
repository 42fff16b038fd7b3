// Input files kept from writers while they are sent: a read lease where the kernel gives one,
// otherwise a comparison of identity, size and change time.
#include "multipart/InputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "common/UploadError.h"
#include "tests/support/Failure.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;

std::string Changed(const std::string& path) {
    return "File " + path + " changed while it was being sent";
}

// How long the kernel lets a lease holder keep a writer waiting.
std::chrono::seconds LeaseBreakTime() {
    std::ifstream in("/proc/sys/fs/lease-break-time");
    int seconds = 0;
    in >> seconds;
    return std::chrono::seconds(seconds);
}

void Append(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(InputFile, IsRefusedWhileOpenForWritingAndLeasedOnceTheWriterHasGone) {
    TempDir dir;
    const std::string path = dir.Write("sto1.txt", "ART1;5\r\n");
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(FailureOf([&] { InputFile file(path); }), "Cannot open file " + path);
    ::close(writer);

    InputFile file(path);
    EXPECT_TRUE(file.Leased());
    EXPECT_EQ(file.Size(), 8u);
    EXPECT_EQ(FailureOf([&] { file.ConfirmUnchanged(); }), "<no failure>");
}

TEST(InputFile, ReleasesItsLeaseWhenClosed) {
    TempDir dir;
    const std::string path = dir.Write("sto1.txt", "ART1;5\r\n");
    {
        InputFile file(path);
        ASSERT_TRUE(file.Leased());
        // A writer that will not wait is turned away while the lease stands...
        EXPECT_EQ(::open(path.c_str(), O_WRONLY | O_NONBLOCK), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    // ...and let in once the file is closed.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0) << std::strerror(errno);
    ::close(writer);
}

// The break is only recorded: until the holder gives the lease up, the writer waits and the
// file keeps its bytes, however long the holder takes.
TEST(InputFile, HoldsABreakingWriterUntilTheLeaseIsGivenUp) {
    TempDir dir;
    const std::string path = dir.Write("sto1.txt", "ART1;5\r\n");
    InputFile file(path);
    ASSERT_TRUE(file.Leased());
    std::atomic<bool> written{false};
    std::thread writer([&] {
        Append(path, "ART2;1\r\n");
        written = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!file.WriterWaiting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(file.WriterWaiting());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(written);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ART1;5\r\n");

    file.GiveUpLease();
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_FALSE(file.Leased());
}

struct ChangeCase {
    const char* label;
    std::function<void(const std::string& path, const TempDir& dir)> change;
    bool noticedWithLease;
    bool noticedWithoutLease;
};

const ChangeCase kChanges[] = {
    {"read_elsewhere",
     [](const std::string& path, const TempDir&) {
         std::ifstream in(path);
         std::string line;
         std::getline(in, line);
     },
     false, false},
    {"opened_for_writing_and_closed",
     [](const std::string& path, const TempDir&) { ::close(::open(path.c_str(), O_WRONLY)); }, true,
     false},
    {"appended", [](const std::string& path, const TempDir&) { Append(path, "ART2;1\r\n"); }, true,
     true},
    {"rewritten_in_place_same_size",
     [](const std::string& path, const TempDir&) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         (void)!::write(fd, "XRT1", 4);
         ::close(fd);
     },
     true, true},
    {"truncated_through_its_path",
     [](const std::string& path, const TempDir&) { (void)!::truncate(path.c_str(), 2); }, true,
     true},
    {"replaced_by_another_file",
     [](const std::string& path, const TempDir& dir) {
         const std::string other = dir.Write("new.txt", "ART9;9\r\n");
         ::rename(other.c_str(), path.c_str());
     },
     true, true},
    {"removed", [](const std::string& path, const TempDir&) { ::unlink(path.c_str()); }, true,
     true},
};

class InputFileChange : public testing::TestWithParam<ChangeCase> {};

// Under the lease: the break signal lands in this very process, which must carry on. The
// writer runs on a thread of its own and waits until this side, as the sender does between
// blocks, sees it waiting and confirms, which fails and gives the lease up: it must not be
// kept waiting for the break time.
TEST_P(InputFileChange, UnderALeaseIsNoticedAndTheWriterGoesOnOnceConfirmed) {
    TempDir dir;
    const std::string path = dir.Write("sto1.txt", "ART1;5\r\n");
    InputFile file(path);
    ASSERT_TRUE(file.Leased());
    std::atomic<bool> changed{false};
    std::chrono::steady_clock::duration waited{};
    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        GetParam().change(path, dir);
        waited = std::chrono::steady_clock::now() - start;
        changed = true;
    });
    // A change that needs no lease break is done before this looks; one that does waits.
    while (!changed && !file.WriterWaiting()) std::this_thread::sleep_for(1ms);
    const std::string said = FailureOf([&] { file.ConfirmUnchanged(); });
    writer.join();
    EXPECT_LT(waited, LeaseBreakTime() / 3);
    EXPECT_EQ(said, GetParam().noticedWithLease ? Changed(path) : "<no failure>");
}

// Without a lease (another user's file, and no CAP_LEASE): opened in a child process that
// runs as nobody, changed by this one, checked by the child.
TEST_P(InputFileChange, WithoutALeaseIsNoticedByIdentitySizeAndChangeTime) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string path = dir.Write("sto1.txt", "ART1;5\r\n");
    int opened[2], changed[2], told[2];
    ASSERT_EQ(::pipe(opened), 0);
    ASSERT_EQ(::pipe(changed), 0);
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string said;
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            said = "cannot become nobody";
        } else {
            try {
                InputFile file(path);
                (void)!::write(opened[1], file.Leased() ? "L" : "u", 1);
                char go;
                (void)!::read(changed[0], &go, 1);
                said = FailureOf([&] { file.ConfirmUnchanged(); });
            } catch (const UploadError& e) {
                said = std::string("open: ") + e.what();
                (void)!::write(opened[1], "!", 1);
            }
        }
        (void)!::write(told[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(opened[1]);
    ::close(changed[0]);
    ::close(told[1]);
    char lease = 0;
    ASSERT_EQ(::read(opened[0], &lease, 1), 1);
    EXPECT_EQ(lease, 'u');
    // Change times are only as fine as the kernel's clock tick.
    std::this_thread::sleep_for(20ms);
    GetParam().change(path, dir);
    (void)!::write(changed[1], "c", 1);
    ::close(changed[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(told[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(opened[0]);
    ::close(told[0]);
    EXPECT_EQ(said, GetParam().noticedWithoutLease ? Changed(path) : "<no failure>");
}

INSTANTIATE_TEST_SUITE_P(Changes, InputFileChange, testing::ValuesIn(kChanges), rows::Named());

}  // namespace
