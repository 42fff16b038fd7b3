// Hostile and broken peers: whatever a server, a proxy or a path does, the run ends with a
// clear message and exit code 1 (or succeeds), leaves the input files untouched, and the
// log holds exactly what was received or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/support/FileDigest.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;

struct Scenario {
    DailyFiles files;
    ProgramCopy program;
    std::vector<std::string> args;  // address first, then extra options
    std::vector<std::string> env;   // "NAME=value" entries for the program
};

struct FaultCase {
    const char* label;
    std::function<Script()> script;
    // Fills in the address and options; gets the scripted server's port.
    std::function<void(Scenario&, int port)> prepare;
    int exitCode;
    // Standard error without its line break; "{port}": the address's, "{proxy}": the proxy's.
    std::string message;
    std::string log;
    std::size_t stockSize = 0;  // a larger stock file, so the body is still going out
};

std::string Local(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/upload";
}

std::set<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

void Direct(Scenario& s, int port) {
    s.args = {Local(port)};
}

// Direct, with the program's clocks run 50 times faster by libfaketime: its 300 s limit on
// the whole reply passes in 6 s, its 120 s read time-out in 2.4 s.
void DirectWithFastClocks(Scenario& s, int port) {
    s.args = {Local(port)};
    const char* asan = std::getenv("ASAN_OPTIONS");
    s.env = {"LD_PRELOAD=" DAILY_UPLOAD_FAKETIME, "FAKETIME=+0 x50",
             // Under AddressSanitizer the preloaded library comes before the sanitizer's.
             std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

class Fault : public testing::TestWithParam<FaultCase> {};

TEST_P(Fault, EndsCleanlyAndLosesNothing) {
    const FaultCase& c = GetParam();
    ScriptServer server(c.script());
    Scenario setup;
    if (c.stockSize > 0) {
        setup.files.stockBytes = std::string(c.stockSize, 'S');
        setup.files.dir.Write("sto20261215.txt", setup.files.stockBytes);
    }
    setup.program.Dir().Write("daily-upload.log", "reply of an earlier run");
    c.prepare(setup, server.Port());

    const RunResult run = Upload(setup.program, setup.files, setup.args.at(0),
                                 {setup.args.begin() + 1, setup.args.end()}, setup.env);

    EXPECT_EQ(run.exitCode, c.exitCode);
    const auto pp = std::find(setup.args.begin(), setup.args.end(), "-pp");
    EXPECT_EQ(run.err, c.message.empty() ? ""
                                         : ErrorLine(c.message, setup.args.at(0),
                                                     pp == setup.args.end() ? "" : *(pp + 1)));
    EXPECT_EQ(run.err.find("pw"), std::string::npos);  // the password never shows
    EXPECT_EQ(ReadFile(setup.program.Log()), c.log);
    EXPECT_EQ(ReadFile(setup.files.stock), setup.files.stockBytes);
    EXPECT_EQ(ReadFile(setup.files.delivery), setup.files.deliveryBytes);
    EXPECT_EQ(ReadFile(setup.files.openOrders), setup.files.openOrdersBytes);
}

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Fault,
    testing::Values(
        FaultCase{"reset_while_body_is_sent", [] { return Script().ReadHead().Reset(); }, Direct, 1,
                  "daily-upload: upload to 127.0.0.1 port {port} failed: connection reset", "",
                  64 << 20},
        FaultCase{"reset_while_reply_is_read",
                  [] {
                      return Script()
                          .ReadRequest()
                          .Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nOK partial")
                          .Idle(300ms)
                          .Reset();
                  },
                  Direct, 1,
                  "daily-upload: upload to 127.0.0.1 port {port} failed: connection reset",
                  "OK partial"},
        FaultCase{
            "close_inside_a_chunk",
            [] {
                return Script::Answer(
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n10\r\nhalf");
            },
            Direct, 1,
            "daily-upload: upload to 127.0.0.1 port {port} failed: Connection Closed Gracefully.",
            "OKhalf"},
        FaultCase{"garbage_status_line", [] { return Script::Answer("garbage\r\n\r\nOK"); }, Direct,
                  1, "daily-upload: upload to 127.0.0.1 port {port} failed: garbage.", ""},
        FaultCase{
            "over_long_header_line",
            [] {
                return Script::Answer(
                    "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(200 << 10, 'a') + "\r\n\r\nOK");
            },
            Direct, 1,
            "daily-upload: upload to 127.0.0.1 port {port} failed: The server's reply has a line "
            "longer than 100 KiB.",
            ""},
        FaultCase{
            "endless_headers",
            [] {
                std::string head = "HTTP/1.1 200 OK\r\n";
                for (int i = 0; head.size() < (400u << 10); ++i) {
                    head += "X-Header-" + std::to_string(i) + ": " + std::string(100, 'h') + "\r\n";
                }
                return Script::Answer(head + "\r\nOK");
            },
            Direct, 1,
            "daily-upload: upload to 127.0.0.1 port {port} failed: The server's reply headers are "
            "larger than 300 KiB.",
            ""},
        FaultCase{"slow_drip_within_the_time_out",
                  [] {
                      return Script().ReadRequest().Drip(
                          "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nOK\r\n", 20ms);
                  },
                  Direct, 0, "", "OK\r\n"},
        FaultCase{
            "early_413_while_body_is_sent",
            [] {
                return Script()
                    .ReadHead()
                    .Send("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n")
                    .Idle(50ms)
                    .Reset();
            },
            Direct, 1,
            "daily-upload: upload to 127.0.0.1 port {port} failed: HTTP/1.1 413 Payload Too Large.",
            "", 64 << 20},
        // Refuses early, then neither reads nor closes: its answer is the failure, at once,
        // not the read time-out.
        FaultCase{"early_413_then_neither_reading_nor_closing",
                  [] {
                      return Script()
                          .ReadHead()
                          .ReadBody(64 << 10)
                          .Send(
                              "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: "
                              "0\r\n\r\n")
                          .Idle(60s);
                  },
                  DirectWithFastClocks, 1,
                  "daily-upload: upload to 127.0.0.1 port {port} failed: HTTP/1.1 413 Request "
                  "Entity Too Large.",
                  "", 64 << 20},
        FaultCase{"proxy_refuses", [] { return Script::Answer(kOk); },
                  [](Scenario& s, int port) {
                      s.args = {Local(port), "-ps", "127.0.0.1", "-pp",
                                std::to_string(FreeLoopbackPort())};
                  },
                  1,
                  "daily-upload: upload to 127.0.0.1 port {port} through the proxy 127.0.0.1 port "
                  "{proxy} failed: connection refused",
                  ""},
        FaultCase{"proxy_answers_502",
                  [] { return Script::Answer("HTTP/1.0 502 Bad Gateway\r\n\r\nupstream down"); },
                  [](Scenario& s, int port) {
                      s.args = {"http://upload.example.com/upload", "-ps", "127.0.0.1", "-pp",
                                std::to_string(port)};
                  },
                  1,
                  "daily-upload: upload to upload.example.com port 80 through the proxy 127.0.0.1 "
                  "port {proxy} failed: HTTP/1.0 502 Bad Gateway.",
                  ""},
        FaultCase{"chunk_data_longer_than_its_size",
                  [] { return Script::Answer(kChunked + "2\r\nOK but rejected\r\n0\r\n\r\n"); },
                  Direct, 1,
                  "daily-upload: upload to 127.0.0.1 port {port} failed: The server's reply has a "
                  "broken chunk: no line break after its 2 bytes of "
                  "data.",
                  "OK"},
        FaultCase{"status_line_with_terminal_controls",
                  [] {
                      return Script::Answer(
                          "HTTP/1.1 500 \x1B]0;owned\x07\x1B[2J.\r\nContent-Length: 2\r\n\r\nOK");
                  },
                  Direct, 1,
                  "daily-upload: upload to 127.0.0.1 port {port} failed: HTTP/1.1 500 "
                  "\\x1B]0;owned\\x07\\x1B[2J.",
                  ""},
        FaultCase{"content_length_with_terminal_controls",
                  [] {
                      return Script::Answer(
                          "HTTP/1.1 200 OK\r\nContent-Length: 2\x1B]0;owned\x07\r\n\r\nOK");
                  },
                  Direct, 1,
                  "daily-upload: upload to 127.0.0.1 port {port} failed: The server's reply has an "
                  "invalid Content-Length: \"2\\x1B]0;owned\\x07\"",
                  ""},
        FaultCase{"chunk_size_with_terminal_controls",
                  [] { return Script::Answer(kChunked + "2\x1B[2J\r\nOK\r\n0\r\n\r\n"); }, Direct,
                  1,
                  "daily-upload: upload to 127.0.0.1 port {port} failed: The server's reply has an "
                  "invalid chunk size: \"2\\x1B[2J\"",
                  ""},
        // One byte every 50 s by the program's clock: no read waits for long, yet the whole
        // reply would take 44 minutes.
        FaultCase{"reply_trickling_past_the_whole_reply_limit",
                  [] {
                      return Script()
                          .ReadRequest()
                          .Send("HTTP/1.0 200 OK\r\n")
                          .Drip(
                              "X-Wait: " + std::string(20, 'w') + "\r\nContent-Length: 2\r\n\r\nOK",
                              1000ms);
                  },
                  DirectWithFastClocks, 1,
                  "daily-upload: upload to 127.0.0.1 port {port} failed: Read timed out.", ""},
        FaultCase{"reply_trickling_within_the_whole_reply_limit",
                  [] {
                      return Script()
                          .ReadRequest()
                          .Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n")
                          .Drip("\r\nOK", 1000ms);
                  },
                  DirectWithFastClocks, 0, "", "OK"}),
    rows::Named());

TEST(Fault, InputPathsThatAreNoFilesAreNamedInTheMessage) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    const std::string fifo = files.dir.Path() + "/del-fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& path : {files.dir.Path(), fifo}) {
        const RunResult run = Upload(program, files, server.Address("/upload"), {"-df", path});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "daily-upload: cannot read the deliveries file " + path +
                               " (-df or -d): not a regular file\n");
        EXPECT_EQ(ReadFile(program.Log()), "");
    }
    EXPECT_EQ(server.Connections(), 0u);
}

// The program under a limit of `processes` (RLIMIT_NPROC: its own process and the threads it
// may add), uploading `files` to the server at `host`. The limit holds for users other than
// root alone: run as root, the program runs as a user id of its own that nothing else uses,
// owning the files so that it leases them.
RunResult RunLimited(const ProgramCopy& program, const DailyFiles& files, const std::string& host,
                     int port, int processes, const std::vector<std::string>& extra) {
    ::chmod(files.dir.Path().c_str(), 0755);
    ::chmod(program.Dir().Path().c_str(), 0777);  // the log is written beside the program
    std::vector<std::string> argv{"/usr/bin/prlimit", "--nproc=" + std::to_string(processes)};
    if (::geteuid() == 0) {
        const uid_t user = 2000000000 + static_cast<uid_t>(::getpid());
        for (const std::string& path : {files.stock, files.delivery, files.openOrders})
            EXPECT_EQ(::chown(path.c_str(), user, user), 0) << path;
        const std::string id = std::to_string(user);
        argv.insert(argv.end(),
                    {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    }
    argv.insert(argv.end(), {program.Exe(), "-u", "demo", "-p", "pw", "-a",
                             "http://" + host + ":" + std::to_string(port) + "/upload"});
    for (const std::string& arg : files.Args()) argv.push_back(arg);
    argv.insert(argv.end(), extra.begin(), extra.end());
    // LeakSanitizer's check at exit needs a thread of its own, which the limit refuses.
    return RunProgram(
        argv, ClearedEnvironment({"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1"}));
}

// Files larger than those hashed before the send starts: each needs a hashing thread.
void MakeLarge(DailyFiles& files) {
    files.stockBytes = std::string(1 << 20, 'S');
    files.deliveryBytes = std::string(1 << 20, 'D');
    files.openOrdersBytes = std::string(1 << 20, 'O');
    files.dir.Write("sto20261215.txt", files.stockBytes);
    files.dir.Write("del20261215.txt", files.deliveryBytes);
    files.dir.Write("ope20261215.txt", files.openOrdersBytes);
}

// A thread the system refuses fails the send with the system's reason; it never ends the
// program.
struct RefusedThreadCase {
    const char* label;
    std::string host;
    std::vector<std::string> extra;
};

class RefusedThread : public testing::TestWithParam<RefusedThreadCase> {};

TEST_P(RefusedThread, FailsTheSendWithTheSystemsReason) {
    const RefusedThreadCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    MakeLarge(files);
    ProgramCopy program;

    const RunResult run = RunLimited(program, files, c.host, server.Port(), 1, c.extra);

    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: the upload failed: Resource temporarily unavailable.\n");
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_EQ(ReadFile(program.Log()), "");
    if (std::find(c.extra.begin(), c.extra.end(), "--json") != c.extra.end()) {
        EXPECT_EQ(Field(run.out, "failure.kind"), "\"internal\"") << run.out;
        EXPECT_EQ(Field(run.out, "failure.cause"), "\"EAGAIN\"") << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedThread,
                         testing::Values(
                             // The name is looked up on a thread of its own (and the record
                             // of the run says what failed).
                             RefusedThreadCase{"looking_up_the_host", "localhost", {"--json"}},
                             // The leased files are hashed on threads beside the sender.
                             RefusedThreadCase{"hashing_the_files", "127.0.0.1", {"--summary"}}),
                         rows::Named());

// The first hashing thread starts the others; those the system refuses leave their files to
// the threads that run, and the send goes on with the same digests.
TEST(Fault, HashingThreadsTheSystemRefusesLeaveTheirFilesToTheFirst) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core hashes the files on one thread anyway";
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    MakeLarge(files);
    ProgramCopy program;

    const RunResult run = RunLimited(program, files, "127.0.0.1", server.Port(), 2, {"--summary"});

    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const std::string& path : {files.stock, files.delivery, files.openOrders})
        EXPECT_NE(run.out.find(path + " 1048576 bytes sha256 " + Sha256OfFile(path)),
                  std::string::npos)
            << run.out;
    EXPECT_EQ(ReadFile(program.Log()), "OK");
}

struct LinkedLogCase {
    const char* label;
    bool serverListens;
    int exitCode;
    std::string log;
};

class LinkedLog : public testing::TestWithParam<LinkedLogCase> {};

// A symlink in the log's place is replaced by the new log; the file it pointed to keeps
// its contents, and nothing else is left beside the log.
TEST_P(LinkedLog, IsReplacedNeverFollowed) {
    const LinkedLogCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    const std::string address =
        c.serverListens ? server.Address("/upload") : Local(FreeLoopbackPort());
    DailyFiles files;
    ProgramCopy program;
    TempDir elsewhere;
    const std::string other = elsewhere.Write("precious.txt", "not a log");
    std::filesystem::create_symlink(other, program.Log());

    const RunResult run = Upload(program, files, address);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(ReadFile(other), "not a log");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(program.Log())));
    EXPECT_EQ(ReadFile(program.Log()), c.log);
    EXPECT_EQ(FileNames(program.Dir().Path()),
              (std::set<std::string>{"daily-upload", "daily-upload.log"}));
}

INSTANTIATE_TEST_SUITE_P(Table, LinkedLog,
                         testing::Values(LinkedLogCase{"accepted_reply", true, 0, "OK"},
                                         LinkedLogCase{"connection_refused", false, 1, ""}),
                         rows::Named());

TEST(Fault, AnEndlessReplyBodyIsCutOffAtItsLimit) {
    constexpr std::size_t kLimit = 256u << 20;
    ScriptServer server(Script::Answer("HTTP/1.0 200 OK\r\n\r\nOK\r\n" + std::string(kLimit, 'x')));
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = Upload(program, files, server.Address("/upload"));

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, ErrorLine("daily-upload: upload to 127.0.0.1 port {port} failed: The "
                                 "server's reply body is larger than 256 MiB.",
                                 server.Address()));
    // The log keeps what was taken in before the limit, never more than the limit and a byte.
    const std::string log = ReadFile(program.Log());
    EXPECT_LE(log.size(), kLimit + 1);
    EXPECT_TRUE(log.starts_with("OK\r\nxxxx"));
    EXPECT_EQ(ReadFile(files.stock), files.stockBytes);
}

// A reply within the size limit but beyond the memory the system gives the program fails
// the send as a lack of memory, with its own line and record, and ends nothing else.
TEST(Fault, AReplyLargerThanTheMemoryTheSystemGivesFailsAsMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs address space under any limit";
#endif
    constexpr std::size_t kBody = 200'000'000;
    ScriptServer server(Script::AnswerLarge(kBody));
    DailyFiles files;
    ProgramCopy program;
    std::vector<std::string> args{"-a",    server.Address("/upload"), "-u", "demo", "-p", "pw",
                                  "--json"};
    for (const std::string& arg : files.Args()) args.push_back(arg);

    const RunResult run = program.RunThrough({"/usr/bin/prlimit", "--as=150000000"}, args);

    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, ErrorLine("daily-upload: upload to 127.0.0.1 port {port} failed: Out of "
                                 "memory while expanding memory stream.",
                                 server.Address()));
    EXPECT_EQ(Field(run.out, "failure.kind"), "\"memory\"") << run.out;
    EXPECT_EQ(Field(run.out, "accepted"), "false") << run.out;
    EXPECT_EQ(ReadFile(program.Log()), "");
}

TEST(Fault, AHundredMebibyteReplyIsKeptWholeInTheLog) {
    std::string body = "OK\r\n";
    body.reserve(100 << 20);
    while (body.size() < (100u << 20)) body += "line " + std::to_string(body.size()) + "\r\n";
    ScriptServer server(Script::Answer("HTTP/1.0 200 OK\r\n\r\n" + body));
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = Upload(program, files, server.Address("/upload"));

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string log = ReadFile(program.Log());
    EXPECT_EQ(log.size(), body.size());
    EXPECT_TRUE(log == body);
}

}  // namespace
