// The input files cannot change under a send: a file another program has open for writing is
// refused before anything connects; one it opens, truncates, overwrites or grows while the
// body goes out fails the run before the body's last bytes, and that program is not kept
// waiting; one changed once its last bytes were sent, while they are still on their way to
// the service, reaches it as it was. Never does the service get a byte the file did not hold
// when it was opened in a body that ends. Readers change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/support/FileDigest.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// Writes other bytes over the whole file without truncating it, as a program that rewrites a
// daily file in place would; returns how long its open had to wait.
Clock::duration OverwriteInPlace(const std::string& path) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const auto waited = Clock::now() - start;
    EXPECT_GE(fd, 0);
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    const std::string other(static_cast<std::size_t>(info.st_size), 'N');
    EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    ::close(fd);
    return waited;
}

Clock::duration Truncate(const std::string& path) {
    const auto start = Clock::now();
    EXPECT_EQ(::truncate(path.c_str(), 10), 0);
    return Clock::now() - start;
}

// When the change comes, relative to the body going out.
enum class When {
    // The server has read part of the body and waits; the program is still reading the file.
    kDuringTheSend,
    // The whole request has reached the server, which has not read it yet: the program has
    // read and sent the last bytes, which are still on their way.
    kAfterTheLastBytes,
};

struct LeaseCase {
    const char* label;
    // Held open by this test (not by the program) from before the run to its end.
    int holdBefore = -1;  // O_RDONLY or O_WRONLY; -1 for none
    // Done to the stock file while the server holds the request back; returns how long the
    // writer had to wait. Without it the server takes the whole request and answers "OK".
    std::function<Clock::duration(const std::string&)> change = {};
    When when = When::kDuringTheSend;
    bool https = false;
    // Run as nobody: the files are root's, so no lease can be had.
    bool asNobody = false;
    // Started with every signal blocked, as a parent may leave them.
    bool signalsBlocked = false;
    int exitCode = 0;
    // Standard error's one line, without its full stop and line break ("{where}": the
    // server's host and port); {} for none.
    std::function<std::string(const DailyFiles&)> message = {};
    bool connects = true;
    // With --summary: the stock file's SHA-256 is that of the bytes sent, or it was not sent.
    bool summary = false;
    // With --json: a failed run's record names the kind and a stock part not sent.
    bool json = false;
};

std::string Changed(const DailyFiles& files) {
    return "daily-upload: upload to {where} failed: File " + files.stock +
           " changed while it was being sent.";
}

class InputLease : public testing::TestWithParam<LeaseCase> {};

TEST_P(InputLease, KeepsTheSentFilesAsTheyWereOpened) {
    const LeaseCase& c = GetParam();
    if (c.asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    const bool inFlight = c.change && c.when == When::kAfterTheLastBytes;
    const auto gate = std::make_shared<Gate>();
    Script script;
    if (c.https) script.StartTls(Certificates().File("good.crt"), Certificates().File("good.key"));
    script.ReadHead();
    if (inFlight)
        script.ReceiveBuffer(32 << 20).ReadBody(64 << 10).AwaitQueued().WaitAt(gate).ReadBody();
    else if (c.change)
        script.ReadBody(1 << 20).WaitAt(gate).ReadBody();
    else
        script.ReadBody();
    script.Send(kOk).Close();
    ScriptServer server(script);
    DailyFiles files;
    // While the program still reads it, far more than the sockets' buffers hold; once it has
    // all been sent, little enough for the server's receive buffer to hold it all.
    files.stockBytes = std::string(inFlight ? 4 << 20 : 64 << 20, 'S');
    files.dir.Write("sto20261215.txt", files.stockBytes);
    ProgramCopy program;
    std::vector<std::string> argv{program.Exe(),
                                  "-a",
                                  (c.https ? "https://localhost:" : "http://127.0.0.1:") +
                                      std::to_string(server.Port()) + "/upload",
                                  "-u",
                                  "demo",
                                  "-p",
                                  "pw"};
    for (const std::string& arg : files.Args()) argv.push_back(arg);
    if (c.summary) argv.push_back("--summary");
    if (c.json) argv.push_back("--json");
    if (c.asNobody) {
        ::chmod(files.dir.Path().c_str(), 0755);
        ::chmod(program.Dir().Path().c_str(), 0777);  // the log is written beside the program
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const int held = c.holdBefore < 0 ? -1 : ::open(files.stock.c_str(), c.holdBefore | O_CLOEXEC);

    RunResult run;
    std::thread runner([&] {
        run =
            RunProgram(argv, ClearedEnvironment({"SSL_CERT_FILE=" + Certificates().File("ca.crt")}),
                       std::chrono::seconds(90), {.allSignalsBlocked = c.signalsBlocked});
    });
    Clock::duration writerWaited{};
    if (c.change) {
        const bool reached = gate->AwaitReached(std::chrono::seconds(60));
        EXPECT_TRUE(reached) << "the server never held the request back";
        if (reached) writerWaited = c.change(files.stock);
        gate->Open();
    }
    runner.join();
    if (held >= 0) ::close(held);

    EXPECT_EQ(run.exitCode, c.exitCode);
    const std::string where = (c.https ? "localhost" : "127.0.0.1") + std::string(" port ") +
                              std::to_string(server.Port());
    const std::string message =
        c.message ? Filled(c.message(files), {{"{where}", where}}) + "\n" : "";
    EXPECT_EQ(run.err, message);
    EXPECT_EQ(ReadFile(program.Log()), c.exitCode == 0 ? "OK" : "");
    EXPECT_LT(writerWaited, LeaseBreakTime() / 3) << "the writer was kept waiting";
    if (c.summary) {
        TempDir opened;
        const std::string sent = opened.Write("stock", files.stockBytes);
        const std::string digest = Sha256OfFile(sent);
        const std::string stock =
            "stock " + files.stock + " " + std::to_string(files.stockBytes.size()) + " bytes ";
        EXPECT_NE(run.out.find(stock + (c.exitCode == 0 ? "sha256 " + digest : "not sent")),
                  std::string::npos)
            << run.out;
    }
    if (c.json) {
        EXPECT_EQ(Field(run.out, "failure.kind"), "\"file_changed\"") << run.out;
        EXPECT_EQ(Field(run.out, "parts.0.sent"), "false") << run.out;
        EXPECT_EQ(Field(run.out, "parts.0.sha256"), "null") << run.out;
    }
    if (!c.connects) {
        EXPECT_EQ(server.Connections(), 0u);
        return;
    }
    const std::string got = server.Received();
    const std::size_t headEnd = got.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << got.substr(0, 200);
    const std::string body = got.substr(headEnd + 4);
    const std::string boundary = BoundaryOf(got);
    // `files` still holds the bytes the files had when the program opened them.
    const std::string expected = ExpectedBody(boundary, files);
    if (c.exitCode == 0) {
        EXPECT_EQ(body.size(), expected.size());
        EXPECT_TRUE(body == expected) << "the service got bytes the files did not hold";
    } else {
        EXPECT_EQ(body.find("--" + boundary + "--"), std::string::npos)
            << "the server got a body that ends";
        EXPECT_LT(body.size(), expected.size());
        // Under a lease the writer goes on only once the program has stopped reading.
        if (!c.asNobody) {
            EXPECT_TRUE(expected.starts_with(body)) << "the service got bytes of the writer";
        }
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
        // The record of a run: the pass beside the send reads the bytes sent, and stops for a
        // writer, who is not kept waiting.
        LeaseCase{.label = "summary_of_a_file_overwritten_after_its_last_bytes_were_sent",
                  .change = OverwriteInPlace,
                  .when = When::kAfterTheLastBytes,
                  .summary = true},
        LeaseCase{.label = "summary_without_a_lease_of_a_file_overwritten_after_its_last_bytes",
                  .change = OverwriteInPlace,
                  .when = When::kAfterTheLastBytes,
                  .asNobody = true,
                  .summary = true},
        LeaseCase{.label = "summary_when_a_writer_opens_the_file_during_the_send",
                  .change = AppendLine,
                  .exitCode = 1,
                  .message = Changed,
                  .summary = true},
        LeaseCase{.label = "writer_opens_the_file_during_the_send",
                  .change = AppendLine,
                  .exitCode = 1,
                  .message = Changed,
                  .json = true},
        LeaseCase{.label = "writer_opens_the_file_during_an_https_send",
                  .change = AppendLine,
                  .https = true,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "file_truncated_during_the_send",
                  .change = Truncate,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "file_overwritten_during_the_send",
                  .change = OverwriteInPlace,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "file_overwritten_after_its_last_bytes_were_sent",
                  .change = OverwriteInPlace,
                  .when = When::kAfterTheLastBytes},
        LeaseCase{.label = "file_truncated_after_its_last_bytes_were_sent",
                  .change = Truncate,
                  .when = When::kAfterTheLastBytes},
        // A parent that leaves the lease-break signal blocked must not make writers wait for
        // the kernel's break time.
        LeaseCase{.label = "writer_opens_the_file_while_the_parent_blocked_all_signals",
                  .change = AppendLine,
                  .signalsBlocked = true,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "without_a_lease_an_unchanged_file_goes_out", .asNobody = true},
        LeaseCase{.label = "without_a_lease_a_file_that_grows_during_the_send_fails",
                  .change = AppendLine,
                  .asNobody = true,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "without_a_lease_a_file_overwritten_during_the_send_fails",
                  .change = OverwriteInPlace,
                  .asNobody = true,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "without_a_lease_a_file_truncated_during_the_send_fails",
                  .change = Truncate,
                  .asNobody = true,
                  .exitCode = 1,
                  .message = Changed},
        LeaseCase{.label = "without_a_lease_a_file_overwritten_after_its_last_bytes_were_sent",
                  .change = OverwriteInPlace,
                  .when = When::kAfterTheLastBytes,
                  .asNobody = true},
        LeaseCase{.label = "without_a_lease_a_file_truncated_after_its_last_bytes_were_sent",
                  .change = Truncate,
                  .when = When::kAfterTheLastBytes,
                  .asNobody = true}),
    rows::Named());

}  // namespace
