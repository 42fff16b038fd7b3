// What an administrator meets first in batch mode: --help and --version, one line on
// standard error per failure, the password kept out of the process list, and the
// environment that supplies the password and moves the reply log.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;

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

class Information : public testing::TestWithParam<InformationCase> {};

TEST_P(Information, AnswersOnStdoutSendsNothingAndLeavesTheLogAlone) {
    const InformationCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", kEarlierReply);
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
    EXPECT_EQ(ReadFile(program.Log()), kEarlierReply);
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
    rows::Named());

TEST(Information, VersionIsOneLine) {
    ProgramCopy program;
    const RunResult run = program.Run({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_TRUE(run.out.size() > std::string("daily-upload \n").size()) << run.out;
}

TEST(Information, VersionIsTheSourcesOwn) {
    ProgramCopy program;
    const std::string version = VersionOfTheSources();
    ASSERT_FALSE(version.empty());

    EXPECT_EQ(program.Run({"--version"}).out, "daily-upload " + version + "\n");
}

TEST(Information, HelpNamesEveryOptionItsDefaultsTheLogInForceAndTheExitCodes) {
    ProgramCopy program;
    TempDir elsewhere;
    const std::string named = elsewhere.Path() + "/named.log";

    const RunResult beside = program.Run({"--help"});
    const RunResult moved = program.Run({"--help"}, {"DAILY_UPLOAD_LOG=" + named});

    for (const char* option :
         {"-u ", "-p ", "-a ", "-sf ", "-df ", "-of ", "-d ", "-ps ", "-pp ", "-h, --help",
          "--version", "--check ", "--max-age HOURS", "--retry N", "--retry-delay SECONDS",
          "--summary ", "--ca-file FILE"})
        EXPECT_NE(beside.out.find(std::string("  ") + option), std::string::npos) << option;
    EXPECT_NE(beside.out.find("/uploadmanager/ricevifile.asp)"), std::string::npos);
    EXPECT_NE(beside.out.find("(default: 8080)"), std::string::npos);
    for (const char* variable :
         {"DAILY_UPLOAD_PASSWORD ", "DAILY_UPLOAD_PASSWORD_FILE ", "CREDENTIALS_DIRECTORY ",
          "DAILY_UPLOAD_PROXY_PASSWORD ", "DAILY_UPLOAD_LOG ", "SSL_CERT_FILE ", "SSL_CERT_DIR ",
          "http_proxy, https_proxy "})
        EXPECT_NE(beside.out.find(std::string("\n  ") + variable), std::string::npos) << variable;
    EXPECT_NE(beside.out.find("an unknown long\noption stops the run"), std::string::npos);
    EXPECT_NE(beside.out.find("\nReply log: " + program.Log() + "\n"), std::string::npos)
        << beside.out;
    EXPECT_NE(moved.out.find("\nReply log: " + named + "\n"), std::string::npos) << moved.out;
    EXPECT_NE(beside.out.find("\n  0  "), std::string::npos);
    EXPECT_NE(beside.out.find("\n  1  "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(named));
}

TEST(Information, AsAnOptionsValueHelpIsThatValue) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;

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
    ProgramCopy program;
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
    // What stands in the log's place: a folder is found before sending, a FIFO that nobody
    // reads only once the service has answered.
    enum class Log { File, Folder, FifoWithoutReader } log = Log::File;
    int exitCode = 1;
};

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
    if (c.log == LineCase::Log::Folder) std::filesystem::create_directory(scene.program.Log());
    if (c.log == LineCase::Log::FifoWithoutReader) ::mkfifo(scene.program.Log().c_str(), 0600);
    const std::string expected = Filled(c.line, {{"{server}", std::to_string(scene.server.Port())},
                                                 {"{refusing}", std::to_string(scene.refusingPort)},
                                                 {"{dir}", scene.files.dir.Path()},
                                                 {"{log}", scene.program.Log()}});

    const RunResult run = scene.program.Run(Joined({"-u", "demo", "-p", kPassword}, c.args(scene)));

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, expected + "\n");
    // One line per failure, each with the prefix.
    EXPECT_TRUE(run.err.starts_with("daily-upload: "));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
              std::count(expected.begin(), expected.end(), '\n') + 1);
    EXPECT_EQ(run.err.find("\ndaily-upload: ") == std::string::npos,
              expected.find('\n') == std::string::npos);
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
                 "daily-upload: upload to 127.0.0.1 port {refusing} failed: connection refused"},
        LineCase{
            "unknown_host", kOk,
            [](const Scene& s) {
                return Joined({"-a", "http://no-such-host.invalid:8081/upload"}, s.files.Args());
            },
            "daily-upload: upload to no-such-host.invalid port 8081 failed: host not found"},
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
                 "daily-upload: no stock file given (-sf FILE, or -d FOLDER)"},
        LineCase{"folder_without_open_orders", kOk,
                 [](const Scene& s) {
                     std::filesystem::remove(s.files.openOrders);
                     return std::vector<std::string>{"-a", ToServer(s), "-d", s.files.dir.Path()};
                 },
                 "daily-upload: no open orders file (ope*.txt) in the folder {dir} (-d)"},
        // "-d" given last, or with an empty value (which the command line drops), searches the
        // root folder.
        LineCase{"folder_empty_is_the_root", kOk,
                 [](const Scene& s) {
                     return std::vector<std::string>{"-a", ToServer(s), "-d", ""};
                 },
                 "daily-upload: no stock file (sto*.txt) in the folder / (-d)"},
        LineCase{"folder_that_does_not_exist", kOk,
                 [](const Scene& s) {
                     return std::vector<std::string>{"-a", ToServer(s), "-d",
                                                     s.files.dir.Path() + "/gone"};
                 },
                 "daily-upload: no stock file: the folder {dir}/gone (-d) does not exist"},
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
        LineCase{"log_refused_before_sending", kOk, Direct,
                 "daily-upload: the reply log cannot be written, so nothing was sent: Cannot "
                 "create file {log}: is a directory",
                 LineCase::Log::Folder},
        LineCase{"log_unwritable_after_ok", kOk, Direct,
                 "daily-upload: the upload was delivered and accepted (the service answered "
                 "\"OK\"), but its reply could not be logged: Cannot create file {log}: no such "
                 "device or address",
                 LineCase::Log::FifoWithoutReader, 0},
        LineCase{"log_unwritable_after_a_refusal", Reply("ERROR closed today\r\n"), Direct,
                 "daily-upload: the service did not accept the upload (it answered \"ERROR closed "
                 "today\"), and its reply could not be logged: Cannot create file {log}: no such "
                 "device or address",
                 LineCase::Log::FifoWithoutReader},
        LineCase{"log_unwritable_without_an_answer", kOk,
                 [](const Scene& s) {
                     return Joined(
                         {"-a", "http://127.0.0.1:" + std::to_string(s.refusingPort) + "/upload"},
                         s.files.Args());
                 },
                 "daily-upload: upload to 127.0.0.1 port {refusing} failed: connection refused\n"
                 "daily-upload: the reply log cannot be written: Cannot create file {log}: no such "
                 "device or address",
                 LineCase::Log::FifoWithoutReader}),
    rows::Named());

// A file whose content ends before the size the system gives for it (a file of /sys: 4096
// bytes by its size, a line by its content) is named with what happened to it.
TEST(StandardError, NamesAFileShorterThanItsSize) {
    std::string shortFile;
    for (const char* path :
         {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
          "/sys/power/state", "/sys/kernel/profiling"}) {
        struct stat info {};
        if (::stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::size_t>(info.st_size) > ReadFile(path).size() &&
            !ReadFile(path).empty()) {
            shortFile = path;
            break;
        }
    }
    if (shortFile.empty()) GTEST_SKIP() << "no file of /sys is shorter than its size here";
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = Upload(program, files, server.Address("/upload"), {"-sf", shortFile});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: the stock file " + shortFile +
                           " is shorter than its size (-sf or -d)\n");
    EXPECT_EQ(ReadFile(program.Log()), "");
}

// The lines the documents show are those the program prints, its examples' names in place of
// the test's.
struct DocumentedLineCase {
    const char* label;
    // Runs the program and returns its standard error, with the test's names replaced by
    // the documents' example names.
    std::function<std::string(Scene&)> run;
};

class DocumentedLine : public testing::TestWithParam<DocumentedLineCase> {};

std::string Documents() {
    std::string text = ReadFile(DAILY_UPLOAD_SOURCE_DIR "/README.md");
    const std::string docs = DAILY_UPLOAD_SOURCE_DIR "/docs";
    for (const auto& entry : std::filesystem::directory_iterator(docs))
        if (entry.path().extension() == ".md") text += ReadFile(entry.path().string());
    return text;
}

TEST_P(DocumentedLine, IsWhatTheProgramPrints) {
    Scene scene(Script::Answer(kOk));
    const std::string line = GetParam().run(scene);
    ASSERT_TRUE(line.starts_with("daily-upload: ") && line.ends_with("\n")) << line;
    EXPECT_NE(Documents().find("`" + line.substr(0, line.size() - 1) + "`"), std::string::npos)
        << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DocumentedLine,
    testing::Values(
        DocumentedLineCase{
            "connection_refused",
            [](Scene& s) {
                const std::string port = std::to_string(s.refusingPort);
                const RunResult run = Upload(s.program, s.files, "http://127.0.0.1:" + port + "/u");
                return Filled(run.err, {{"127.0.0.1 port " + port, "uploads.example.com port 80"}});
            }},
        DocumentedLineCase{"file_open_for_writing",
                           [](Scene& s) {
                               const int writer =
                                   ::open(s.files.stock.c_str(), O_WRONLY | O_CLOEXEC);
                               const RunResult run = Upload(s.program, s.files, ToServer(s));
                               ::close(writer);
                               return Filled(
                                   run.err,
                                   {{s.files.stock, "/srv/daily-upload/outgoing/sto20261215.txt"}});
                           }},
        DocumentedLineCase{"rejected",
                           [](Scene& s) {
                               ScriptServer refusing(
                                   Script::Answer(Reply("ERROR wrong password\r\n")));
                               return Upload(s.program, s.files, refusing.Address("/upload")).err;
                           }}),
    rows::Named());

// A password written into the address or the proxy never reaches standard error, whatever
// the address parse made of it.
struct SecretCase {
    const char* label;
    std::string address;             // "{server}" stands for the server's port
    std::vector<std::string> proxy;  // -ps and -pp; "{refusing}" for a closed port
    std::string line;
    std::vector<std::string> secrets;
};

class Secret : public testing::TestWithParam<SecretCase> {};

TEST_P(Secret, NeverShowsOnStandardError) {
    const SecretCase& c = GetParam();
    Scene scene(Script::Answer(kOk));
    const auto filled = [&](const std::string& text) {
        return Filled(text, {{"{server}", std::to_string(scene.server.Port())},
                             {"{refusing}", std::to_string(scene.refusingPort)}});
    };
    std::vector<std::string> args{"-u", "demo", "-p", kPassword, "-a", filled(c.address)};
    for (const std::string& arg : c.proxy) args.push_back(filled(arg));

    const RunResult run = scene.program.Run(Joined(args, scene.files.Args()));

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, filled(c.line) + "\n");
    for (const std::string& secret : c.secrets)
        EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(scene.server.Connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Secret,
    testing::Values(
        SecretCase{"password_with_hash_taken_for_the_port",
                   "http://alice:S3cret#x@127.0.0.1:{server}/upload",
                   {},
                   "daily-upload: the upload address (-a) cannot be used: '****' is not a valid "
                   "integer value.",
                   {"S3cret", "alice"}},
        SecretCase{"password_with_question_mark_taken_for_the_port",
                   "http://alice:Qx?77@127.0.0.1:{server}/upload",
                   {},
                   "daily-upload: the upload address (-a) cannot be used: '****' is not a valid "
                   "integer value.",
                   {"Qx", "alice"}},
        SecretCase{"password_with_backslash_taken_for_the_port",
                   "http://alice:Kw\\77@127.0.0.1:{server}/upload",
                   {},
                   "daily-upload: the upload address (-a) cannot be used: '****' is not a valid "
                   "integer value.",
                   {"Kw", "alice"}},
        SecretCase{
            "password_with_slash_taken_for_host_and_port",
            "http://alice:4711/Zq9@127.0.0.1:{server}/upload",
            {},
            "daily-upload: upload to http://****@127.0.0.1:{server}/upload failed: host not found",
            {"alice", "Zq9", " 4711"}},
        // Each piece holds the mask's "*": masked once, the line stays short.
        SecretCase{"password_of_stars_between_at_signs",
                   "xttp://u:*@h*@*?*@h@*?*@x/**",
                   {},
                   "daily-upload: the upload address (-a) cannot be used: Unsupported address "
                   "\"xttp://****@x/****\": use an http:// address.",
                   {"h*", "?*", "u:"}},
        SecretCase{"proxy_with_scheme",
                   "http://127.0.0.1:{server}/upload",
                   {"-ps", "http://bob:Pr0xyPw@127.0.0.1", "-pp", "{refusing}"},
                   "daily-upload: upload to 127.0.0.1 port {server} through the proxy "
                   "127.0.0.1 port {refusing} failed: connection refused",
                   {"Pr0xyPw", "bob"}},
        SecretCase{"proxy_without_scheme",
                   "http://127.0.0.1:{server}/upload",
                   {"-ps", "bob:Pr0xyPw@127.0.0.1", "-pp", "{refusing}"},
                   "daily-upload: upload to 127.0.0.1 port {server} through the proxy "
                   "127.0.0.1 port {refusing} failed: connection refused",
                   {"Pr0xyPw", "bob"}},
        SecretCase{"proxy_password_percent_encoded",
                   "http://127.0.0.1:{server}/upload",
                   {"-ps", "bob:Pr0xy%40Pw%25@nonexistent.invalid", "-pp", "{refusing}"},
                   "daily-upload: upload to 127.0.0.1 port {server} through the proxy "
                   "nonexistent.invalid port {refusing} failed: host not found",
                   {"Pr0xy", "bob", "Pw%"}},
        SecretCase{"proxy_with_a_bad_port",
                   "http://127.0.0.1:{server}/upload",
                   {"-ps", "bob:Pr0xyPw@proxy.lan", "-pp", "abc"},
                   "daily-upload: bad proxy port (-pp) for the proxy ****@proxy.lan: 'abc' is not "
                   "a valid integer value.",
                   {"Pr0xyPw", "bob"}}),
    rows::Named());

// A scheduler or a pipeline may stop reading standard error before the program is done: a
// failed run still ends with exit code 1, not by SIGPIPE.
TEST(StandardError, ThatNobodyReadsKeepsTheExitCodeOfAFailure) {
    DailyFiles files;
    ProgramCopy program;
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
    ProgramCopy program;
    BackgroundProcess run(
        Joined({program.Exe(), "-a", receiver->Url(), "-u", "demo-user", "-P", kPassword},
               files.Args()),
        ClearedEnvironment());
    const std::string proc = "/proc/" + std::to_string(run.Pid());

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

    EXPECT_NE(cmdline.find(program.Exe()), std::string::npos);  // the program's own arguments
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

class PasswordSource : public testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordSource, IsTheOptionOrElseTheEnvironment) {
    const PasswordCase& c = GetParam();
    Receiver receiver("demo", "right-one");
    DailyFiles files;
    ProgramCopy program;
    std::vector<std::string> env;
    if (!c.environment.empty()) env.push_back("DAILY_UPLOAD_PASSWORD=" + c.environment);

    const RunResult run = program.Run(
        Joined(Joined({"-a", receiver.Url(), "-u", "demo"}, c.option), files.Args()), env);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, c.exitCode == 0 ? ""
                                       : "daily-upload: the service did not accept the upload: "
                                         "ERROR wrong user code or password\n");
    for (const std::string& secret : {std::string("right-one"), std::string("wrong-one")})
        EXPECT_EQ(ReadFile(program.Log()).find(secret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordSource,
    testing::Values(
        PasswordCase{"environment_alone", {}, "right-one", 0},
        PasswordCase{"option_alone", {"-p", "right-one"}, "", 0},
        PasswordCase{"option_wins_over_a_wrong_environment", {"-p", "right-one"}, "wrong-one", 0},
        PasswordCase{"a_wrong_option_wins_too", {"-p", "wrong-one"}, "right-one", 1},
        PasswordCase{"neither", {}, "", 1}),
    rows::Named());

TEST(LogVariable, MovesTheReplyLogAndNothingLiesBesideTheProgram) {
    ScriptServer server(Script::Answer(Reply("OK\r\nsaved")));
    DailyFiles files;
    ProgramCopy program;
    TempDir logs;
    const std::string named = logs.Path() + "/upload-reply.log";

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + named});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(named), "OK\r\nsaved");
    EXPECT_FALSE(std::filesystem::exists(program.Log()));
}

TEST(LogVariable, FoldersThatAreMissingAreCreatedForItsUserAlone) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    TempDir logs;
    const std::string named = logs.Path() + "/missing/daily/upload-reply.log";

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {}, {"DAILY_UPLOAD_LOG=" + named});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(named), "OK");
    for (const std::string& folder : {logs.Path() + "/missing", logs.Path() + "/missing/daily"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

// What stands where the walk looks for an option: a long option that is not ours stops the
// run before anything is sent; a value, or a short word, does not.
struct OptionPlaceCase {
    const char* label;
    std::vector<std::string> extra;  // after the upload's own options
    std::string err;                 // standard error; empty when the upload goes ahead
    std::string password = "";       // the password sent when it does
};

class OptionPlace : public testing::TestWithParam<OptionPlaceCase> {};

TEST_P(OptionPlace, AnUnknownLongOptionSendsNothingAndLeavesTheLogAlone) {
    const OptionPlaceCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", kEarlierReply);

    const RunResult run = Upload(program, files, server.Address("/upload"), c.extra);

    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    if (!c.err.empty()) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(server.Connections(), 0u);
        EXPECT_EQ(ReadFile(program.Log()), kEarlierReply);
    } else {
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(server.Received().find("name=\"password\"\r\n\r\n" + c.password + "\r\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionPlace,
    testing::Values(
        OptionPlaceCase{"unknown_long_option",
                        {"--dry-run"},
                        "daily-upload: unknown option --dry-run (see --help)\n"},
        OptionPlaceCase{"shown_as_written",
                        {"--Dry-Run", "-u", "x"},
                        "daily-upload: unknown option --Dry-Run (see --help)\n"},
        OptionPlaceCase{
            "two_dashes_alone", {"--"}, "daily-upload: unknown option -- (see --help)\n"},
        OptionPlaceCase{"before_a_help_request",
                        {"--dry-run", "--help"},
                        "daily-upload: unknown option --dry-run (see --help)\n"},
        OptionPlaceCase{"control_bytes_escaped",
                        {"--a\nb"},
                        "daily-upload: unknown option --a\\x0Ab (see --help)\n"},
        OptionPlaceCase{"password_beginning_with_dashes", {"-p", "--secret--"}, "", "--secret--"},
        OptionPlaceCase{"short_unknown_word_ignored", {"-x", "stray"}, "", "pw"}),
    rows::Named());

// The password's sources besides "-p" and their order, as the service receives it.
struct PasswordFileCase {
    const char* label;
    std::vector<std::string> option;        // "-p" and its value, or nothing
    std::string variable;                   // DAILY_UPLOAD_PASSWORD
    std::optional<std::string> file;        // what DAILY_UPLOAD_PASSWORD_FILE names holds
    std::optional<std::string> credential;  // $CREDENTIALS_DIRECTORY/password
    std::string sent;
    std::string err = "";      // "{dir}" for the folder of the files
    bool missingFile = false;  // DAILY_UPLOAD_PASSWORD_FILE names a file that is not there
};

class PasswordFile : public testing::TestWithParam<PasswordFileCase> {};

TEST_P(PasswordFile, IsReadInItsTurnAndAnUnreadableOneSendsNothing) {
    const PasswordFileCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", kEarlierReply);
    TempDir secrets;
    std::filesystem::create_directory(secrets.Path() + "/credentials");
    std::vector<std::string> env{"DAILY_UPLOAD_PASSWORD=" + c.variable,
                                 "CREDENTIALS_DIRECTORY=" + secrets.Path() + "/credentials"};
    if (c.file || c.missingFile)
        env.push_back("DAILY_UPLOAD_PASSWORD_FILE=" + secrets.Path() + "/password");
    if (c.file) secrets.Write("password", *c.file);
    if (c.credential) secrets.Write("credentials/password", *c.credential);
    const std::string err = Filled(c.err, {{"{dir}", secrets.Path()}});

    const RunResult run = program.Run(
        Joined(Joined({"-a", server.Address("/upload"), "-u", "demo"}, c.option), files.Args()),
        env);

    EXPECT_EQ(run.err, err);
    if (err.empty()) {
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(server.Received().find("name=\"password\"\r\n\r\n" + c.sent + "\r\n"),
                  std::string::npos)
            << server.Received();
    } else {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(server.Connections(), 0u);
        EXPECT_EQ(ReadFile(program.Log()), kEarlierReply);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordFile,
    testing::Values(
        PasswordFileCase{
            "file_alone", {}, "", "from-file\r\nsecond line\r\n", std::nullopt, "from-file"},
        PasswordFileCase{
            "credential_alone", {}, "", std::nullopt, "from-credential\n", "from-credential"},
        PasswordFileCase{
            "file_before_credential", {}, "", "from-file\n", "from-credential\n", "from-file"},
        PasswordFileCase{"variable_before_file",
                         {},
                         "from-variable",
                         "from-file\n",
                         std::nullopt,
                         "from-variable"},
        PasswordFileCase{"option_before_all",
                         {"-p", "from-option"},
                         "from-variable",
                         "from-file\n",
                         "from-credential\n",
                         "from-option"},
        PasswordFileCase{"unreadable_file",
                         {},
                         "",
                         std::nullopt,
                         "from-credential\n",
                         "",
                         "daily-upload: cannot read the password file {dir}/password "
                         "(DAILY_UPLOAD_PASSWORD_FILE): No such file or directory\n",
                         true},
        PasswordFileCase{"unreadable_file_unread_after_the_option",
                         {"-p", "from-option"},
                         "",
                         std::nullopt,
                         std::nullopt,
                         "from-option",
                         "",
                         true}),
    rows::Named());

// Under systemd with standard error in the journal, each line carries its priority; the
// program knows the journal by JOURNAL_STREAM naming its standard error's file.
struct JournalCase {
    const char* label;
    std::function<std::vector<std::string>(const Scene&)> args;  // besides "-u demo"
    std::vector<std::string> env;  // "{dir}" for the daily files' folder
    bool journal;                  // JOURNAL_STREAM names standard error, or another file
    std::string line;              // "{refusing}" for the refusing port, "{log}" for the reply log
    bool logUnwritable = false;
    // The run sent: the journal also gets its summary at priority info (see UnattendedTest).
    bool summary = false;
};

class Journal : public testing::TestWithParam<JournalCase> {};

TEST_P(Journal, FilesFailuresAsErrorsAndTheLogsTroubleAsAWarning) {
    const JournalCase& c = GetParam();
    Scene scene(Script::Answer(kOk));
    // A FIFO nobody reads takes no reply: the log fails after the service answered.
    if (c.logUnwritable) ::mkfifo(scene.program.Log().c_str(), 0600);
    std::vector<std::string> env;
    for (const std::string& entry : c.env)
        env.push_back(Filled(entry, {{"{dir}", scene.files.dir.Path()}}));
    const std::string expected = Filled(c.line, {{"{refusing}", std::to_string(scene.refusingPort)},
                                                 {"{log}", scene.program.Log()},
                                                 {"{dir}", scene.files.dir.Path()}});
    std::vector<std::string> argv{scene.program.Exe(), "-u", "demo"};
    const std::vector<std::string> args = c.args(scene);
    argv.insert(argv.end(), args.begin(), args.end());

    const RunResult run = RunInJournal(argv, env, {.namesStandardError = c.journal});

    std::string lines = run.err;
    const std::string summary = "<6>daily-upload: summary: ";
    if (c.summary) {
        const auto at = lines.find("\n" + summary);
        ASSERT_NE(at, std::string::npos) << lines;
        EXPECT_EQ(lines.find('\n', at + 1), lines.size() - 1) << lines;  // the last line
        lines.erase(at + 1);
    }
    EXPECT_EQ(lines, expected + "\n") << run.out;
}

std::vector<std::string> Accepted(const Scene& s) {
    return Joined({"-p", "pw"}, Direct(s));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Journal,
    testing::Values(
        JournalCase{
            "failure_is_an_error",
            [](const Scene& s) {
                return Joined(
                    {"-p", "pw", "-a", "http://127.0.0.1:" + std::to_string(s.refusingPort) + "/u"},
                    s.files.Args());
            },
            {},
            true,
            "<3>daily-upload: upload to 127.0.0.1 port {refusing} failed: connection refused",
            false,
            true},
        JournalCase{"unwritable_log_after_acceptance_is_a_warning",
                    Accepted,
                    {},
                    true,
                    "<4>daily-upload: the upload was delivered and accepted (the service "
                    "answered \"OK\"), but its reply could not be logged: Cannot create file "
                    "{log}: no such device or address",
                    true,
                    true},
        JournalCase{"unknown_option_is_an_error",
                    [](const Scene& s) { return Joined(Accepted(s), {"--dry-run"}); },
                    {},
                    true,
                    "<3>daily-upload: unknown option --dry-run (see --help)"},
        JournalCase{"unreadable_password_file_is_an_error",
                    Direct,
                    {"DAILY_UPLOAD_PASSWORD_FILE={dir}/missing"},
                    true,
                    "<3>daily-upload: cannot read the password file {dir}/missing "
                    "(DAILY_UPLOAD_PASSWORD_FILE): No such file or directory"},
        JournalCase{"elsewhere_lines_stay_plain",
                    [](const Scene& s) { return Joined(Accepted(s), {"--dry-run"}); },
                    {},
                    false,
                    "daily-upload: unknown option --dry-run (see --help)"}),
    rows::Named());

}  // namespace
