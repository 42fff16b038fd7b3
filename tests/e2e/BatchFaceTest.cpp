// What an administrator meets first in batch mode: --help and --version, one line on
// standard error per failure, the password kept out of the process list, and the
// environment that supplies the password and moves the reply log.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/support/ScriptServer.h"

namespace {

using namespace std::chrono_literals;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
const std::string kPassword = "Zq-s3cret-77";
const std::string kEarlierReply = "reply of an earlier run";

std::string Reply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct InformationCase {
    const char* label;
    std::vector<std::string> args;  // after the upload's own options when `withUpload`
    bool withUpload;
    std::string outStart;
};

void PrintTo(const InformationCase& c, std::ostream* os) {
    *os << c.label;
}

class Information : public testing::TestWithParam<InformationCase> {};

TEST_P(Information, AnswersOnStdoutSendsNothingAndLeavesTheLogAlone) {
    const InformationCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;
    program.dir().Write("daily-upload.log", kEarlierReply);
    std::vector<std::string> args = c.args;
    if (c.withUpload) {
        args = Joined({"-a", server.Address("/upload"), "-u", "demo", "-p", kPassword},
                      Joined(files.Args(), c.args));
    }

    const RunResult run = program.Run(args);

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with(c.outStart)) << run.out;
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_EQ(ReadFile(program.log()), kEarlierReply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Information,
    testing::Values(
        InformationCase{"help", {"--help"}, false, "Usage: daily-upload [OPTION VALUE]...\n"},
        InformationCase{"short_help", {"-h"}, false, "Usage: daily-upload"},
        InformationCase{"help_in_capitals", {"--HELP"}, false, "Usage: daily-upload"},
        InformationCase{"help_after_every_option", {"-h"}, true, "Usage: daily-upload"},
        InformationCase{"version", {"--version"}, false, "daily-upload "},
        InformationCase{"version_after_every_option", {"--Version"}, true, "daily-upload "}),
    [](const auto& info) { return info.param.label; });

TEST(Information, VersionIsOneLine) {
    InstalledProgram program;
    const RunResult run = program.Run({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_TRUE(run.out.size() > std::string("daily-upload \n").size()) << run.out;
}

TEST(Information, HelpNamesEveryOptionItsDefaultsTheLogInForceAndTheExitCodes) {
    InstalledProgram program;
    TempDir elsewhere;
    const std::string named = elsewhere.path() + "/named.log";

    const RunResult beside = program.Run({"--help"});
    const RunResult moved = program.Run({"--help"}, {"DAILY_UPLOAD_LOG=" + named});

    for (const char* option : {"-u ", "-p ", "-a ", "-sf ", "-df ", "-of ", "-d ", "-ps ", "-pp ",
                               "-h, --help", "--version"})
        EXPECT_NE(beside.out.find(std::string("  ") + option), std::string::npos) << option;
    EXPECT_NE(beside.out.find("/uploadmanager/ricevifile.asp)"), std::string::npos);
    EXPECT_NE(beside.out.find("(default: 8080)"), std::string::npos);
    EXPECT_NE(beside.out.find("DAILY_UPLOAD_PASSWORD"), std::string::npos);
    EXPECT_NE(beside.out.find("\nReply log: " + program.log() + "\n"), std::string::npos)
        << beside.out;
    EXPECT_NE(moved.out.find("\nReply log: " + named + "\n"), std::string::npos) << moved.out;
    EXPECT_NE(beside.out.find("\n  0  "), std::string::npos);
    EXPECT_NE(beside.out.find("\n  1  "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(named));
}

TEST(Information, AsAnOptionsValueHelpIsThatValue) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;

    const RunResult run = Upload(program, files, server.Address("/upload"), {"-u", "--help"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(server.Received().find("name=\"coduser\"\r\n\r\n--help\r\n"), std::string::npos);
}

// One row per kind of failure: the exact line, and the rules every line keeps.
struct Scene {
    explicit Scene(Script script) : server(std::move(script)) {}
    ScriptServer server;
    DailyFiles files;
    InstalledProgram program;
    int refusingPort = FreeLoopbackPort();
};

struct LineCase {
    const char* label;
    std::string reply;  // the scripted server's answer
    // The options besides "-u demo -p <password>".
    std::function<std::vector<std::string>(const Scene&)> args;
    // "{server}" and "{refusing}" stand for those ports, "{dir}" for the daily files' folder,
    // "{log}" for the reply log.
    std::string line;
    bool logUnwritable = false;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

std::string ToServer(const Scene& s) {
    return s.server.Address("/upload");
}

std::vector<std::string> Direct(const Scene& s) {
    return Joined({"-a", ToServer(s)}, s.files.Args());
}

class StandardError : public testing::TestWithParam<LineCase> {};

TEST_P(StandardError, IsOneLineWithThePrefixNamingWhatFailed) {
    const LineCase& c = GetParam();
    Scene scene(Script::Answer(c.reply));
    if (c.logUnwritable) std::filesystem::create_directory(scene.program.log());
    std::string expected = c.line;
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"{server}", std::to_string(scene.server.Port())},
          {"{refusing}", std::to_string(scene.refusingPort)},
          {"{dir}", scene.files.dir.path()},
          {"{log}", scene.program.log()}}) {
        for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name, at))
            expected.replace(at, name.size(), value);
    }

    const RunResult run = scene.program.Run(Joined({"-u", "demo", "-p", kPassword}, c.args(scene)));

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, expected + "\n");
    EXPECT_TRUE(run.err.starts_with("daily-upload: "));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    EXPECT_EQ(run.err.find(kPassword), std::string::npos);
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandardError,
    testing::Values(
        LineCase{"refused", kOk,
                 [](const Scene& s) {
                     return Joined(
                         {"-a", "http://127.0.0.1:" + std::to_string(s.refusingPort) + "/upload"},
                         s.files.Args());
                 },
                 "daily-upload: upload to 127.0.0.1 port {refusing} failed: Socket Error # 10061 "
                 "Connection refused."},
        LineCase{
            "unknown_host", kOk,
            [](const Scene& s) {
                return Joined({"-a", "http://no-such-host.invalid:8081/upload"}, s.files.Args());
            },
            "daily-upload: upload to no-such-host.invalid port 8081 failed: Socket Error # "
            "11001 Host not found."},
        LineCase{"bad_proxy_port", kOk,
                 [](const Scene& s) {
                     return Joined(Direct(s), {"-ps", "proxy.lan", "-pp", "abc"});
                 },
                 "daily-upload: bad proxy port (-pp) for the proxy proxy.lan: 'abc' is not a "
                 "valid integer value."},
        LineCase{"proxy_port_out_of_range", kOk,
                 [](const Scene& s) {
                     return Joined(Direct(s), {"-ps", "proxy.lan", "-pp", "70000"});
                 },
                 "daily-upload: bad proxy port (-pp) for the proxy proxy.lan: Proxy port 70000 is "
                 "out of range."},
        LineCase{"empty_stock_path", kOk,
                 [](const Scene& s) {
                     return std::vector<std::string>{
                         "-a", ToServer(s), "-df", s.files.delivery, "-of", s.files.openOrders};
                 },
                 "daily-upload: no stock file given (-sf FILE, or -d FOLDER): Cannot open file"},
        LineCase{"folder_without_open_orders", kOk,
                 [](const Scene& s) {
                     std::filesystem::remove(s.files.openOrders);
                     return std::vector<std::string>{"-a", ToServer(s), "-d", s.files.dir.path()};
                 },
                 "daily-upload: no open orders file (ope*.txt) in the folder {dir}/ (-d): Cannot "
                 "open file {dir}/."},
        LineCase{"rejected", Reply("ERROR wrong password\r\nsecond line"), Direct,
                 "daily-upload: the service did not accept the upload: ERROR wrong password"},
        LineCase{"rejected_with_control_bytes", Reply("ERR\x1b[31m red\tx\x7f\r\n"), Direct,
                 "daily-upload: the service did not accept the upload: ERR\\x1B[31m "
                 "red\\x09x\\x7F"},
        LineCase{"rejected_with_a_long_line", Reply(std::string(300, 'E') + "\r\n"), Direct,
                 "daily-upload: the service did not accept the upload: " + std::string(197, 'E') +
                     "..."},
        LineCase{"status_not_accepted",
                 "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", Direct,
                 "daily-upload: upload to 127.0.0.1 port {server} failed: HTTP/1.1 503 Service "
                 "Unavailable."},
        LineCase{"log_unwritable_after_ok", kOk, Direct,
                 "daily-upload: the upload was delivered and accepted (the service answered "
                 "\"OK\"), but its reply could not be logged: Cannot create file {log}.",
                 true},
        LineCase{"log_unwritable_after_a_refusal", Reply("ERROR closed today\r\n"), Direct,
                 "daily-upload: the service did not accept the upload (it answered \"ERROR closed "
                 "today\"), and its reply could not be logged: Cannot create file {log}.",
                 true},
        LineCase{"log_unwritable_without_an_answer", kOk,
                 [](const Scene& s) {
                     return Joined(
                         {"-a", "http://127.0.0.1:" + std::to_string(s.refusingPort) + "/upload"},
                         s.files.Args());
                 },
                 "daily-upload: the reply log cannot be written: Cannot create file {log}.", true}),
    [](const auto& info) { return info.param.label; });

// A scheduler or a pipeline may stop reading standard error before the program is done: a
// failed run still ends with exit code 1, not by SIGPIPE.
TEST(StandardError, ThatNobodyReadsKeepsTheExitCodeOfAFailure) {
    DailyFiles files;
    InstalledProgram program;
    const std::string refusing = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/u";

    const RunResult run =
        program.Run(Joined({"-u", "demo", "-p", kPassword, "-a", refusing}, files.Args()), {},
                    {.standardErrorClosed = true});

    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 1);
}

// The password, once read, is no longer in the program's arguments, where any user on the
// machine can read it (ps, /proc/PID/cmdline).
TEST(Password, LeavesTheProcessListWhileTheUploadRuns) {
    const auto receiver = Receiver::Slow("3");
    DailyFiles files;
    InstalledProgram program;
    BackgroundProcess run(Joined(
        {program.exe(), "-a", receiver->Url(), "-u", "demo-user", "-P", kPassword}, files.Args()));
    const std::string proc = "/proc/" + std::to_string(run.pid());

    // The program has opened its connection, so it is well past its start.
    const auto connected = [&] {
        DIR* fds = ::opendir((proc + "/fd").c_str());
        if (fds == nullptr) return false;
        bool socket = false;
        while (const dirent* entry = ::readdir(fds)) {
            char target[256] = {};
            const std::string link = proc + "/fd/" + entry->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::string_view(target).starts_with("socket:"))
                socket = true;
        }
        ::closedir(fds);
        return socket;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!connected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(connected());
    const std::string cmdline = ReadFile(proc + "/cmdline");

    EXPECT_NE(cmdline.find(program.exe()), std::string::npos);  // the program's own arguments
    EXPECT_NE(cmdline.find(std::string("demo-user\0-P\0", 13)), std::string::npos);
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
    EXPECT_EQ(run.Wait(), 0);
}

struct PasswordCase {
    const char* label;
    std::vector<std::string> option;  // "-p" and its value, or nothing
    std::string environment;          // DAILY_UPLOAD_PASSWORD, unset when empty
    int exitCode;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.label;
}

class PasswordSource : public testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordSource, IsTheOptionOrElseTheEnvironment) {
    const PasswordCase& c = GetParam();
    Receiver receiver("demo", "right-one");
    DailyFiles files;
    InstalledProgram program;
    std::vector<std::string> env;
    if (!c.environment.empty()) env.push_back("DAILY_UPLOAD_PASSWORD=" + c.environment);

    const RunResult run = program.Run(
        Joined(Joined({"-a", receiver.Url(), "-u", "demo"}, c.option), files.Args()), env);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, c.exitCode == 0 ? ""
                                       : "daily-upload: the service did not accept the upload: "
                                         "ERROR wrong user code or password\n");
    for (const std::string& secret : {std::string("right-one"), std::string("wrong-one")})
        EXPECT_EQ(ReadFile(program.log()).find(secret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordSource,
    testing::Values(
        PasswordCase{"environment_alone", {}, "right-one", 0},
        PasswordCase{"option_alone", {"-p", "right-one"}, "", 0},
        PasswordCase{"option_wins_over_a_wrong_environment", {"-p", "right-one"}, "wrong-one", 0},
        PasswordCase{"a_wrong_option_wins_too", {"-p", "wrong-one"}, "right-one", 1},
        PasswordCase{"neither", {}, "", 1}),
    [](const auto& info) { return info.param.label; });

TEST(LogVariable, MovesTheReplyLogAndNothingLiesBesideTheProgram) {
    ScriptServer server(Script::Answer(Reply("OK\r\nsaved")));
    DailyFiles files;
    InstalledProgram program;
    TempDir logs;
    const std::string named = logs.path() + "/upload-reply.log";

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + named});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(named), "OK\r\nsaved");
    EXPECT_FALSE(std::filesystem::exists(program.log()));
}

TEST(LogVariable, AFolderThatIsMissingIsReportedWithThePath) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    InstalledProgram program;
    TempDir logs;
    const std::string named = logs.path() + "/missing/upload-reply.log";

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + named});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Cannot create file " + named + "."), std::string::npos) << run.err;
}

}  // namespace
