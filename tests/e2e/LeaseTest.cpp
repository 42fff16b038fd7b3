// The input files cannot change under a send: a file another program has open for writing is
// refused before anything connects; one it opens, truncates or grows while the body goes out
// fails the run before the body's last bytes, and that program is not kept waiting. Readers
// change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
const std::string kAppended = "ART999;LATE;1\r\n";

// How long the kernel lets a lease holder keep a writer waiting.
std::chrono::seconds LeaseBreakTime() {
    std::ifstream in("/proc/sys/fs/lease-break-time");
    int seconds = 0;
    in >> seconds;
    return std::chrono::seconds(seconds);
}

// Opens, writes at the end and closes, as a program that adds to a daily file would; returns
// how long its open had to wait.
Clock::duration AppendLine(const std::string& path) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const auto waited = Clock::now() - start;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, kAppended.data(), kAppended.size()),
              static_cast<ssize_t>(kAppended.size()));
    ::close(fd);
    return waited;
}

Clock::duration Truncate(const std::string& path) {
    const auto start = Clock::now();
    EXPECT_EQ(::truncate(path.c_str(), 10), 0);
    return Clock::now() - start;
}

struct LeaseCase {
    const char* label;
    // Held open by this test (not by the program) from before the run to its end.
    int holdBefore = -1;  // O_RDONLY or O_WRONLY; -1 for none
    // Done to the stock file while the server holds the body back; returns how long the
    // writer had to wait. Without it the server takes the whole request and answers "OK".
    std::function<Clock::duration(const std::string&)> during = {};
    bool https = false;
    // Run as nobody: the files are root's, so no lease can be had.
    bool asNobody = false;
    int exitCode = 0;
    // Standard error's one line, without its full stop and line break ("{where}": the
    // server's host and port); {} for none.
    std::function<std::string(const DailyFiles&)> message = {};
    bool connects = true;
};

void PrintTo(const LeaseCase& c, std::ostream* os) {
    *os << c.label;
}

std::string Changed(const DailyFiles& files) {
    return "daily-upload: upload to {where} failed: File " + files.stock +
           " changed while it was being sent.";
}

class InputLease : public testing::TestWithParam<LeaseCase> {};

TEST_P(InputLease, KeepsTheSentFilesAsTheyWereOpened) {
    const LeaseCase& c = GetParam();
    if (c.asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    Script script;
    if (c.https) script.StartTls(Certificates().File("good.crt"), Certificates().File("good.key"));
    if (c.during)
        script.ReadHead().Idle(1500ms).Close();  // reads the rest after the pause
    else
        script.ReadRequest().Send(kOk).Close();
    ScriptServer server(script);
    DailyFiles files;
    // Large enough that the body is still going out when the server pauses.
    files.stockBytes = std::string(64 << 20, 'S');
    files.dir.Write("sto20261215.txt", files.stockBytes);
    InstalledProgram program;
    std::vector<std::string> argv{program.exe(),
                                  "-a",
                                  (c.https ? "https://localhost:" : "http://127.0.0.1:") +
                                      std::to_string(server.Port()) + "/upload",
                                  "-u",
                                  "demo",
                                  "-p",
                                  "pw"};
    for (const std::string& arg : files.Args()) argv.push_back(arg);
    if (c.asNobody) {
        ::chmod(files.dir.path().c_str(), 0755);
        ::chmod(program.dir().path().c_str(), 0777);  // the log is written beside the program
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const int held = c.holdBefore < 0 ? -1 : ::open(files.stock.c_str(), c.holdBefore | O_CLOEXEC);

    RunResult run;
    std::thread runner(
        [&] { run = RunProgram(argv, {"SSL_CERT_FILE=" + Certificates().File("ca.crt")}); });
    Clock::duration writerWaited{};
    if (c.during) {
        const auto deadline = Clock::now() + 10s;
        while (server.Connections() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(300ms);
        writerWaited = c.during(files.stock);
    }
    runner.join();
    if (held >= 0) ::close(held);

    EXPECT_EQ(run.exitCode, c.exitCode);
    std::string message = c.message ? c.message(files) + "\n" : "";
    if (const auto at = message.find("{where}"); at != std::string::npos) {
        message.replace(at, 7,
                        (c.https ? "localhost" : "127.0.0.1") + std::string(" port ") +
                            std::to_string(server.Port()));
    }
    EXPECT_EQ(run.err, message);
    EXPECT_EQ(ReadFile(program.log()), c.exitCode == 0 ? "OK" : "");
    EXPECT_LT(writerWaited, LeaseBreakTime() / 3) << "the writer was kept waiting";
    if (!c.connects) {
        EXPECT_EQ(server.Connections(), 0u);
        return;
    }
    const std::string got = server.Received();
    const std::size_t headEnd = got.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << got.substr(0, 200);
    const std::size_t length = std::stoull(got.substr(got.find("Content-Length: ") + 16));
    if (c.exitCode == 0) {
        EXPECT_EQ(got.size() - headEnd - 4, length);
    } else {
        EXPECT_LT(got.size() - headEnd - 4, length) << "the server got a complete body";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputLease,
    testing::Values(
        LeaseCase{.label = "writer_holds_the_file_before_the_run",
                  .holdBefore = O_WRONLY,
                  .exitCode = 1,
                  .message =
                      [](const DailyFiles& f) {
                          return "daily-upload: cannot read the stock file " + f.stock +
                                 " (-sf or -d): another program has it open for writing";
                      },
                  .connects = false},
        LeaseCase{.label = "reader_holds_the_file_during_the_run", .holdBefore = O_RDONLY},
        LeaseCase{.label = "writer_opens_the_file_during_the_send",
                  .during = AppendLine,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "writer_opens_the_file_during_an_https_send",
                  .during = AppendLine,
                  .https = true,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "file_truncated_during_the_send",
                  .during = Truncate,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "without_a_lease_an_unchanged_file_goes_out", .asNobody = true},
        LeaseCase{.label = "without_a_lease_a_file_that_grows_during_the_send_fails",
                  .during = AppendLine,
                  .asNobody = true,
                  .exitCode = 1,
                  .message = Changed}),
    [](const auto& info) { return info.param.label; });

}  // namespace
