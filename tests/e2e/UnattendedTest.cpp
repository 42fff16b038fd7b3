// The long options of unattended runs, by the real program: stale files refused before
// anything connects, tries again only where nothing can have been delivered, a check of
// every step but the upload, and a summary of what was sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>

#include "tests/e2e/Fixtures.h"
#include "tests/support/FileDigest.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

using namespace std::chrono_literals;

// Written to the reply log before a run that must not touch it: finding the same text afterwards
// shows that the log was neither replaced nor emptied.
const std::string kEarlierReply = "reply of an earlier run";

TEST(MaxAge, AFileTwoDaysOldFailsTheRunBeforeAnythingConnects) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", kEarlierReply);
    // The age is 172860 seconds, one minute past 48 hours, so the message can name 48 whole hours,
    // and a slow run is still far from 49.
    files.dir.SetTime("del20261215.txt", std::time(nullptr) - 2 * 24 * 3600 - 60);

    const RunResult run = program.Run({"-a", server.Address("/upload"), "-u", "demo", "-p", "pw",
                                       "-d", files.dir.Path(), "--max-age", "20"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: the deliveries file " + files.delivery +
                           " was last changed 48 hours ago (--max-age 20)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_EQ(ReadFile(program.Log()), kEarlierReply);
}

TEST(MaxAge, FreshFilesAreSent) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;

    // The option is written in capitals on purpose: its name is taken in either case.
    const RunResult run = Upload(program, files, server.Address("/upload"), {"--MAX-AGE", "1"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(server.Received().find(files.stockBytes), std::string::npos);
}

// A number with something behind it is refused as a whole: "1d" is not read as 1. The refusal
// comes before the connection and before the log is touched.
TEST(MaxAge, AnOptionWithoutItsNumberSendsNothing) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", kEarlierReply);

    const RunResult run = Upload(program, files, server.Address("/upload"), {"--max-age", "1d"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "daily-upload: --max-age needs a number of hours from 1 to 8760, not \"1d\"\n");
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_EQ(ReadFile(program.Log()), kEarlierReply);
}

// Puts the address, user and password first, then the files' own arguments, then `extra`. It
// serves the tests that call Start or Run themselves because they need a running process, an
// environment or a changed argument list.
std::vector<std::string> UploadArgs(const DailyFiles& files, const std::string& address,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-a", address, "-u", "demo", "-p", "pw"};
    for (const std::vector<std::string>& more : {files.Args(), extra})
        args.insert(args.end(), more.begin(), more.end());
    return args;
}

// An upload to a port where nothing listens (yet).
class Retry : public testing::Test {
  protected:
    // Members are initialised in the order they are declared, so `port` must stay above `address`,
    // which is built from it.
    const int port = FreeLoopbackPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/upload";
    DailyFiles files;
    ProgramCopy program;
};

TEST_F(Retry, APortThatStartsListeningAfterTheFirstTryGetsTheUploadOnce) {
    // Start leaves the program running beside the test, which lets the test open the port while
    // the program waits between two tries.
    const auto run =
        program.Start(UploadArgs(files, address, {"--retry", "2", "--retry-delay", "1"}));
    // Reading this line is what keeps the two sides in step: it shows that the first try has
    // failed, and the server must then be listening before the wait of 1 second is over. Opened
    // any earlier, the server could get the first try and no retry would be tested.
    EXPECT_EQ(run->ReadLine(), "daily-upload: connect to 127.0.0.1 port " + std::to_string(port) +
                                   " failed: connection refused; trying again in 1 s (1 of 2)");
    ScriptServer server(Script::Answer(kOk), static_cast<std::uint16_t>(port));

    EXPECT_EQ(run->Wait(), 0);
    // The refused try met no listener, so the server counts the second try alone.
    EXPECT_EQ(server.Connections(), 1u);
    const std::string got = server.Received();
    EXPECT_TRUE(got.starts_with("POST /upload HTTP/1.0\r\n")) << got;
    EXPECT_NE(got.find(files.openOrdersBytes), std::string::npos);
    EXPECT_EQ(ReadFile(program.Log()), "OK");
}

TEST_F(Retry, EachWaitDoublesAndTheLastFailureIsReportedAsWithoutRetries) {
    // Three retries make four tries. The first three failures print a notice numbered 1 to 3, and
    // the fourth prints the final line with no notice. A delay of 0 stays 0 when doubled, so the
    // notices all say 0 s and the test does not wait.
    const RunResult run = Upload(program, files, address, {"--retry", "3", "--retry-delay", "0"});

    const std::string refused = "daily-upload: connect to 127.0.0.1 port " + std::to_string(port) +
                                " failed: connection refused; trying again in 0 s ";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, refused + "(1 of 3)\n" + refused + "(2 of 3)\n" + refused + "(3 of 3)\n" +
                           ErrorLine("daily-upload: upload to 127.0.0.1 port {port} failed: "
                                     "connection refused",
                                     address));
}

TEST_F(Retry, ASignalDuringTheWaitEndsTheRunAtOnce) {
    const auto run =
        program.Start(UploadArgs(files, address, {"--retry", "3", "--retry-delay", "300"}));
    // The notice must be read before the signal is sent; otherwise SIGTERM could arrive while the
    // program is still starting or connecting, and the line expected below would not fit.
    EXPECT_TRUE(run->ReadLine().ends_with("trying again in 300 s (1 of 3)"));
    const auto sent = std::chrono::steady_clock::now();
    ::kill(run->Pid(), SIGTERM);

    EXPECT_EQ(run->ReadLine(), "daily-upload: stopped by SIGTERM while waiting to try again");
    EXPECT_EQ(run->Wait(10s), 1);
    // The bound of 5 seconds is far below the wait of 300, so a program that slept on, or tried
    // again first, could not meet it. The clock is read just before the signal, and a steady clock
    // is not moved by changes of the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
}

// Failures after which the service may have the upload already, or that would fail the same
// way again: none of them is tried again.
struct NotRetriedCase {
    const char* label;
    // A function, so that the script, and with it the certificate files it names, is made when the
    // row's test runs and not together with the table.
    std::function<Script()> script;
    bool secure = false;
    bool missingFile = false;
    std::string line;  // "{port}" for the server's port, "{dir}" for the files' folder
    // Connections the server must count by the end: 1 for a single try, 0 where the run fails
    // before it connects.
    std::size_t connections = 1;
};

class NotRetried : public testing::TestWithParam<NotRetriedCase> {};

// Retries are switched on with no delay, so a failure wrongly taken for a repeatable one would
// show at once: as a notice in front of the expected line on standard error, and as a further
// connection at the server.
TEST_P(NotRetried, TriesOnceAndSaysWhyAsWithoutRetries) {
    const NotRetriedCase& c = GetParam();
    ScriptServer server(c.script());
    DailyFiles files;
    ProgramCopy program;
    const std::string address = std::string(c.secure ? "https://localhost:" : "http://localhost:") +
                                std::to_string(server.Port()) + "/upload";
    std::vector<std::string> args =
        UploadArgs(files, address, {"--retry", "2", "--retry-delay", "0"});
    if (c.missingFile) args.insert(args.end(), {"-sf", files.dir.Path() + "/none.txt"});

    // The authority trusted here is not the one behind the good certificate, which is what makes
    // the https row fail its check. The plain http rows are not affected by it.
    const RunResult run =
        program.Run(args, {"SSL_CERT_FILE=" + Certificates().File("other-ca.crt")});

    EXPECT_EQ(run.exitCode, 1);
    // Filled replaces "{dir}" first and leaves "{port}" in the text for ErrorLine, which gets the
    // address.
    EXPECT_EQ(run.err, ErrorLine(Filled(c.line, {{"{dir}", files.dir.Path()}}), address));
    EXPECT_EQ(server.Connections(), c.connections);
    // Shows that the file's bytes had arrived before the failure, which is why a second try could
    // deliver them twice. The https row is left out because it ends in the handshake, before a
    // request.
    if (c.connections > 0 && !c.secure) {
        EXPECT_NE(server.Received().find(files.stockBytes), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotRetried,
    testing::Values(
        NotRetriedCase{"reset_after_reading_the_request",
                       [] { return Script().ReadRequest().Reset(); }, false, false,
                       "daily-upload: upload to localhost port {port} failed: connection reset"},
        NotRetriedCase{
            "http_error",
            [] { return Script::Answer("HTTP/1.0 503 Busy\r\nContent-Length: 0\r\n\r\n"); }, false,
            false, "daily-upload: upload to localhost port {port} failed: HTTP/1.0 503 Busy."},
        NotRetriedCase{"refusal",
                       [] { return Script::Answer("HTTP/1.0 200 OK\r\n\r\nERROR busy"); }, false,
                       false, "daily-upload: the service did not accept the upload: ERROR busy"},
        NotRetriedCase{"certificate_that_fails_its_check",
                       [] {
                           return Script().StartTls(Certificates().File("good.crt"),
                                                    Certificates().File("good.key"));
                       },
                       true, false,
                       "daily-upload: upload to localhost port {port} failed: The certificate of "
                       "\"localhost\" is not trusted: unable to get local issuer certificate."},
        NotRetriedCase{"file_that_cannot_be_opened", [] { return Script::Answer(kOk); }, false,
                       true,
                       "daily-upload: cannot read the stock file {dir}/none.txt (-sf or -d): no "
                       "such file",
                       0}),
    rows::Named());

// --check: one row per set-up; in none of them does a request reach the server, nor does the
// reply log change.
struct CheckScene {
    // Stays null in the row whose port must refuse; the test then takes `refusingPort`. The proxy
    // is declared after the server and so is destroyed before it.
    std::unique_ptr<ScriptServer> server;
    std::unique_ptr<Tinyproxy> proxy;
    DailyFiles files;
    int refusingPort = FreeLoopbackPort();
};

// The step texts may also hold "{proxy}", the proxy's port. It is filled in last, over the whole
// expected output, after "{host}" has been replaced step by step.
struct CheckCase {
    const char* label;
    // The server's script; none for a port that refuses.
    std::function<std::unique_ptr<ScriptServer>()> server;
    bool secure;
    bool throughProxy;
    bool missingStockFile;
    int exitCode;
    // The steps after the files and the log: "{host}" stands for "localhost port <port>".
    std::vector<std::string> networkSteps;
    // "{host}" as above, "{dir}" for the files' folder, "{tried}" for what a failure of
    // every address of localhost adds
    std::string error;
};

// The line --check gives for a file that opens.
std::string FileStep(const char* kind, const std::string& path) {
    // Zeroed first, so that a failed stat gives 0 bytes and the epoch's time, a line that fails
    // the comparison, instead of reading values that were not set.
    struct stat info {};
    ::stat(path.c_str(), &info);
    std::tm local{};
    ::localtime_r(&info.st_mtim.tv_sec, &local);
    // The format gives 16 characters for a year of four digits, 17 with the terminator, so 32 is
    // ample.
    char changed[32];
    std::strftime(changed, sizeof changed, "%Y-%m-%d %H:%M", &local);
    return "daily-upload: check: " + std::string(kind) + " file " + path + ", " +
           std::to_string(info.st_size) + " bytes, changed " + changed + ": ok\n";
}

// A set, because the directory is listed in no fixed order. Entries are taken by bare name,
// folders as well as files, without going into them; a folder that does not exist makes the
// iterator throw.
std::set<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class Check : public testing::TestWithParam<CheckCase> {};

// Builds the complete expected output in the order the program works: files, reply log, address,
// network. A step that fails has no line there and shows in the error instead, so the comparison
// also proves that nothing is reported as ok that was not.
TEST_P(Check, RunsEveryStepButTheRequest) {
    const CheckCase& c = GetParam();
    CheckScene scene;
    // An empty function counts as false: the refusing row gives none, and so no server is started
    // for it.
    if (c.server) scene.server = c.server();
    if (c.throughProxy) scene.proxy = std::make_unique<Tinyproxy>();
    const int port = scene.server ? scene.server->Port() : scene.refusingPort;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", kEarlierReply);
    const std::string address = std::string(c.secure ? "https" : "http") +
                                "://localhost:" + std::to_string(port) + "/upload";
    std::vector<std::string> extra{"--check"};
    if (c.throughProxy)
        extra.insert(extra.end(), {"-ps", "127.0.0.1", "-pp", std::to_string(scene.proxy->Port())});
    if (c.missingStockFile)
        extra.insert(extra.end(), {"-sf", scene.files.dir.Path() + "/none.txt"});

    const RunResult run = program.Run(UploadArgs(scene.files, address, extra),
                                      {"SSL_CERT_FILE=" + Certificates().File("ca.crt")});

    const std::string host = "localhost port " + std::to_string(port);
    // A missing stock file takes away its own line and no other: the check goes on through the
    // remaining files, the log and the network, and fails at the end.
    std::string out = c.missingStockFile ? "" : FileStep("stock", scene.files.stock);
    out += FileStep("deliveries", scene.files.delivery) +
           FileStep("open orders", scene.files.openOrders) + "daily-upload: check: reply log " +
           program.Log() + ": ok\n" + "daily-upload: check: upload address " + address + ": ok\n";
    for (const std::string& step : c.networkSteps)
        out += "daily-upload: check: " + Filled(step, {{"{host}", host}}) + ": ok\n";
    // Without a proxy "{proxy}" is replaced by nothing, which has no effect, as the rows without
    // one do not use it.
    EXPECT_EQ(run.out,
              Filled(out, {{"{proxy}", scene.proxy ? std::to_string(scene.proxy->Port()) : ""}}));
    EXPECT_EQ(run.err, Filled(c.error, {{"{host}", host},
                                        {"{dir}", scene.files.dir.Path()},
                                        {"{tried}", AddressesTried("localhost")}}));
    EXPECT_EQ(run.exitCode, c.exitCode);

    if (scene.server) {
        // The check may have closed before the server took the connection: wait for its end.
        EXPECT_EQ(scene.server->Received(), "");
        // One connection is expected even where the stock file is missing or the certificate has
        // expired: the first does not stop the network steps, and the second is found out after
        // connecting.
        EXPECT_EQ(scene.server->Connections(), 1u);
    }
    EXPECT_EQ(ReadFile(program.Log()), kEarlierReply);
    // The log is checked for writing in this folder, so a file left over from that check would
    // appear here as a third name.
    EXPECT_EQ(FileNames(program.Dir().Path()),
              (std::set<std::string>{"daily-upload", "daily-upload.log"}));
}

// The name is captured by value because the returned function is called later, in the row's test,
// when the argument of this call is long gone. Nothing listens until then.
std::function<std::unique_ptr<ScriptServer>()> Secure(const std::string& certificate) {
    return [certificate] { return std::make_unique<ScriptServer>(SecureAnswer(certificate)); };
}

std::function<std::unique_ptr<ScriptServer>()> Plain() {
    return [] { return std::make_unique<ScriptServer>(Script::Answer(kOk)); };
}

// The steps listed for a row are those that succeed before its failure. With the expired
// certificate, for example, resolving and connecting are there and "certificate for localhost" is
// not. The row with the missing file has its network steps complete and still ends with exit code
// 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Check,
    testing::Values(
        CheckCase{"refusing_server",
                  {},
                  false,
                  false,
                  false,
                  1,
                  {"resolve localhost"},
                  "daily-upload: upload to {host} failed: connection refused{tried}\n"},
        CheckCase{"expired_certificate",
                  Secure("expired"),
                  true,
                  false,
                  false,
                  1,
                  {"resolve localhost", "connect to {host}"},
                  "daily-upload: upload to {host} failed: The certificate of \"localhost\" is "
                  "not trusted: certificate has expired.\n"},
        CheckCase{"missing_file",
                  Plain(),
                  false,
                  false,
                  true,
                  1,
                  {"resolve localhost", "connect to {host}"},
                  "daily-upload: cannot read the stock file {dir}/none.txt (-sf or -d): no such "
                  "file\n"},
        CheckCase{"working_https",
                  Secure("good"),
                  true,
                  false,
                  false,
                  0,
                  {"resolve localhost", "connect to {host}", "certificate for localhost"},
                  ""},
        CheckCase{"working_https_through_the_proxys_tunnel",
                  Secure("good"),
                  true,
                  true,
                  false,
                  0,
                  {"resolve 127.0.0.1", "connect to the proxy 127.0.0.1 port {proxy}",
                   "tunnel to {host} through the proxy 127.0.0.1 port {proxy}",
                   "certificate for localhost"},
                  ""}),
    rows::Named());

TEST(Check, AReplyLogThatCannotBeWrittenFailsTheCheckWithTheSendsLine) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    // A folder in the log's place is no log the send would write.
    std::filesystem::create_directory(program.Log());

    const RunResult run = program.Run(UploadArgs(files, server.Address("/upload"), {"--check"}));

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "daily-upload: the reply log cannot be written, so nothing was sent: Cannot create "
              "file " +
                  program.Log() + ": is a directory\n");
    // The unusable log does not cut the check short: connecting is still tried and reported as ok,
    // though the run as a whole fails.
    EXPECT_NE(run.out.find("daily-upload: check: connect to 127.0.0.1 port " +
                           std::to_string(server.Port()) + ": ok\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(server.Received(), "");
    // "daily-upload.log" is here the folder made above; it is neither removed nor replaced, and
    // nothing is left beside it.
    EXPECT_EQ(FileNames(program.Dir().Path()),
              (std::set<std::string>{"daily-upload", "daily-upload.log"}));
}

// The reply log and the metrics file are replaced by one piece: where neither can be made,
// the check's two lines give the same reason, and its two steps the same cause.
struct UnwritablePlaceCase {
    // `place` is called twice in a test, for the log and for the metrics file, with the same
    // folder and different names, so it must stand being repeated. `reason` is the wording on
    // standard error, `cause` the errno name in the JSON output.
    const char* label;
    // The path of a file `name` in a place of `scratch` where no file can be made.
    std::function<std::string(const TempDir& scratch, const std::string& name)> place;
    std::string reason;
    std::string cause;
};

class UnwritablePlace : public testing::TestWithParam<UnwritablePlaceCase> {};

TEST_P(UnwritablePlace, FailsTheLogAndTheMetricsWithOneReason) {
    const UnwritablePlaceCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    TempDir scratch;
    const std::string log = c.place(scratch, "x.log");
    const std::string metrics = c.place(scratch, "x.prom");
    const std::vector<std::string> args =
        UploadArgs(files, server.Address("/upload"), {"--check", "--metrics", metrics});

    // The same set-up is run twice, as text and with --json. Both must fail alike and print the
    // same lines on standard error; the JSON adds the cause by name.
    const RunResult run = program.Run(args, {"DAILY_UPLOAD_LOG=" + log});
    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    const RunResult json = program.Run(jsonArgs, {"DAILY_UPLOAD_LOG=" + log});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "daily-upload: the reply log cannot be written, so nothing was sent: "
              "Cannot create file " +
                  log + ": " + c.reason +
                  "\n"
                  "daily-upload: the metrics file " +
                  metrics + " (--metrics) cannot be written, so nothing was sent: " + c.reason +
                  "\n");
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.err, run.err);
    const std::string steps = PythonReads(json.out, "all", {"step", "failure.cause"});
    // The line breaks on both sides tie the match to one whole line of step and cause, so a cause
    // that belongs to another step cannot satisfy it. The leading one also means that some line
    // must come before this step.
    EXPECT_NE(steps.find("\n\"reply_log\"\t\"" + c.cause + "\"\n"), std::string::npos) << steps;
    EXPECT_NE(steps.find("\n\"metrics_file\"\t\"" + c.cause + "\"\n"), std::string::npos) << steps;
    EXPECT_EQ(server.Received(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritablePlace,
    testing::Values(UnwritablePlaceCase{"under_a_regular_file",
                                        [](const TempDir& scratch, const std::string& name) {
                                            // Write gives back the path of "afile", and the name
                                            // is hung below it as if it were a folder. The second
                                            // call writes the same file again, which changes
                                            // nothing.
                                            return scratch.Write("afile", "a file") + "/" + name;
                                        },
                                        "not a directory", "ENOTDIR"},
                    UnwritablePlaceCase{"a_folder_in_its_place",
                                        [](const TempDir& scratch, const std::string& name) {
                                            const std::string path = scratch.Path() + "/" + name;
                                            // The two calls bring different names, so the log and
                                            // the metrics file each get a folder of their own in
                                            // their place.
                                            std::filesystem::create_directory(path);
                                            return path;
                                        },
                                        "is a directory", "EISDIR"},
                    UnwritablePlaceCase{"name_too_long",
                                        [](const TempDir& scratch, const std::string& name) {
                                            // With "x.log" the last part of the path has 305
                                            // characters, with "x.prom" 306, beyond the 255 bytes
                                            // that the usual Linux file systems allow for a name.
                                            return scratch.Path() + "/" + std::string(300, 'n') +
                                                   name;
                                        },
                                        "file name too long", "ENAMETOOLONG"}),
    rows::Named());

TEST(Check, MakesAMissingLogFolderAsTheSendWouldAndLeavesItEmpty) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    TempDir logs;
    // Only the path is put together here: the folder must not exist yet, since making it is what
    // the check has to do.
    const std::string folder = logs.Path() + "/missing";

    const RunResult run = program.Run(UploadArgs(files, server.Address("/upload"), {"--check"}),
                                      {"DAILY_UPLOAD_LOG=" + folder + "/reply.log"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("daily-upload: check: reply log " + folder + "/reply.log: ok\n"),
              std::string::npos)
        << run.out;
    // This proves two things: the folder was made, as listing a missing one would throw, and no
    // trial file or empty log stayed in it.
    EXPECT_EQ(FileNames(folder), std::set<std::string>{});
}

// --summary: the hashes are those of the bytes the service got, checked against sha256sum,
// whether the files are held under a lease or (run as nobody, the files being root's) not.

// The summary without its time, which is checked for its form.
std::string WithoutTime(const std::string& line) {
    static const std::regex kStart(
        "daily-upload: summary: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
        "[-+][0-9]{4}, ");
    std::smatch start;
    if (!std::regex_search(line, start, kStart, std::regex_constants::match_continuous))
        return "<no time at the start of: " + line + ">";
    return start.suffix();
}

struct SummaryCase {
    const char* label;
    bool secure;
    bool asNobody;  // no lease: the copies that are sent are hashed
};

class Summary : public testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, HashesWhatTheServiceReceived) {
    const SummaryCase& c = GetParam();
    // Changing to another user needs root, so these rows are skipped, not failed, elsewhere.
    if (c.asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    ScriptServer server(c.secure ? SecureAnswer() : Script::Answer(kOk));
    DailyFiles files;
    // Several of the sender's blocks, and not a whole number of them.
    files.stockBytes.clear();
    // The limit is 5 MiB and 123 bytes, 5243003 in all, and the loop stops after the first whole
    // line that reaches it. The running number makes the lines differ, so blocks that were
    // swapped, lost or sent twice would change the hash.
    for (int i = 0; files.stockBytes.size() < (5 << 20) + 123; ++i)
        files.stockBytes +=
            "ART" + std::to_string(i) + ";WIDGET;" + std::to_string(i % 97) + "\r\n";
    // The file on disk and `stockBytes` must stay the same: the size expected below is taken from
    // the string, the hash from the file.
    files.dir.Write("sto20261215.txt", files.stockBytes);
    ProgramCopy program;
    const std::string address = (c.secure ? "https://localhost:" : "http://localhost:") +
                                std::to_string(server.Port()) + "/upload";
    std::vector<std::string> argv{program.Exe()};
    for (const std::string& arg : UploadArgs(files, address, {"--summary"})) argv.push_back(arg);
    std::string trusted = Certificates().File("ca.crt");
    // The other user must be able to enter the files' folder, write the log in the program's
    // folder and read the trusted certificate. The certificate is therefore copied beside the
    // program and opened for reading, instead of relying on the rights where it lies.
    if (c.asNobody) {
        ::chmod(files.dir.Path().c_str(), 0755);
        ::chmod(program.Dir().Path().c_str(), 0777);  // the log is written beside the program
        trusted = program.Dir().Write("ca.crt", ReadFile(trusted));
        ::chmod(trusted.c_str(), 0644);
        // Put in front, so that setpriv is the command started and the program becomes its
        // argument. 65534 is the usual id of nobody on Linux, and clearing the groups takes away
        // those inherited from root.
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }

    const RunResult run = RunProgram(argv, ClearedEnvironment({"SSL_CERT_FILE=" + trusted}));

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(server.Received().find(files.stockBytes), std::string::npos);
    // Gives one file's piece of the summary. The hash is computed from the file separately from
    // the program, so the two have to agree on the bytes.
    const auto part = [](const char* name, const std::string& path, const std::string& bytes) {
        return std::string(name) + " " + path + " " + std::to_string(bytes.size()) +
               " bytes sha256 " + Sha256OfFile(path);
    };
    EXPECT_EQ(WithoutTime(run.out), "localhost port " + std::to_string(server.Port()) + ", " +
                                        part("stock", files.stock, files.stockBytes) + ", " +
                                        part("delivery", files.delivery, files.deliveryBytes) +
                                        ", " +
                                        part("openorder", files.openOrders, files.openOrdersBytes) +
                                        ", status \"HTTP/1.1 200 OK\", reply \"OK\", accepted\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Summary,
                         testing::Values(SummaryCase{"leased", false, false},
                                         SummaryCase{"leased_over_https", true, false},
                                         SummaryCase{"copies_without_a_lease", false, true},
                                         SummaryCase{"copies_without_a_lease_over_https", true,
                                                     true}),
                         rows::Named());

TEST(Summary, AFailedRunSaysWhatWasNotSentAndWhy) {
    const int port = FreeLoopbackPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/upload";
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = Upload(program, files, address, {"--summary"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, ErrorLine("daily-upload: upload to 127.0.0.1 port {port} failed: "
                                 "connection refused",
                                 address));
    // The files could be opened, so their sizes are given, but with no connection there is "not
    // sent" in place of a hash, and neither status nor reply.
    EXPECT_EQ(WithoutTime(run.out),
              "127.0.0.1 port " + std::to_string(port) + ", stock " + files.stock + " " +
                  std::to_string(files.stockBytes.size()) + " bytes not sent, delivery " +
                  files.delivery + " " + std::to_string(files.deliveryBytes.size()) +
                  " bytes not sent, openorder " + files.openOrders + " " +
                  std::to_string(files.openOrdersBytes.size()) +
                  " bytes not sent, status none, reply none, failed\n");
}

TEST(Summary, ARefusalIsSentButNotAccepted) {
    ScriptServer server(Script::Answer("HTTP/1.0 200 OK\r\n\r\nERROR wrong password\r\n"));
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = Upload(program, files, server.Address("/upload"), {"--SUMMARY"});

    EXPECT_EQ(run.exitCode, 1);
    // The bytes did go out, so the hash is there in spite of the refusal. The reply is quoted
    // without its closing line break, and the outcome reads "not accepted", not "failed", which
    // stands for a run without an answer.
    EXPECT_TRUE(WithoutTime(run.out).ends_with(
        " bytes sha256 " + Sha256OfFile(files.openOrders) +
        ", status \"HTTP/1.0 200 OK\", reply \"ERROR wrong password\", not accepted\n"))
        << run.out;
}

TEST(Summary, AnUnreadableFileIsNotSent) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    const std::string missing = files.dir.Path() + "/none.txt";

    const RunResult run =
        Upload(program, files, server.Address("/upload"), {"-df", missing, "--summary"});

    EXPECT_EQ(run.exitCode, 1);
    // One unreadable file holds back all three: the stock and open orders files are named as not
    // sent too, and without sizes, unlike in a run that fails at connecting.
    EXPECT_NE(WithoutTime(run.out).find(", stock " + files.stock + " not sent, delivery " +
                                        missing + " not sent, openorder " + files.openOrders +
                                        " not sent, status none, reply none, failed\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(server.Connections(), 0u);
}

// Under systemd, standard error is the journal's stream: the summary goes there by itself,
// at priority info, and only once when standard output is the same stream.
struct JournalCase {
    const char* label;
    bool summaryAsked;
    // Standard output goes to the same stream as standard error, so what the program prints there
    // is found in the run's `err`.
    bool outToJournalToo;
    bool inJournal;  // the summary on standard error, with "<6>"
    bool onOutput;   // the summary on standard output
};

class SummaryInJournal : public testing::TestWithParam<JournalCase> {};

TEST_P(SummaryInJournal, KeepsWhatWasSentEachDay) {
    const JournalCase& c = GetParam();
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    std::vector<std::string> argv{program.Exe()};
    // Both arms of the choice are spelled out as vectors, since a conditional cannot take bare
    // braces; the empty one adds no argument.
    for (const std::string& arg : UploadArgs(
             files, server.Address("/upload"),
             c.summaryAsked ? std::vector<std::string>{"--summary"} : std::vector<std::string>{}))
        argv.push_back(arg);

    const RunResult run = RunInJournal(argv, {}, {.outputToo = c.outToJournalToo});

    EXPECT_EQ(run.exitCode, 0);
    const std::string summaryEnd = "sha256 " + Sha256OfFile(files.openOrders) +
                                   ", status \"HTTP/1.1 200 OK\", reply \"OK\", accepted\n";
    const std::string& err = run.err;
    const std::string& out = run.out;
    // Each place once: the journal with its priority, standard output without.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n') + std::count(out.begin(), out.end(), '\n'),
              (c.inJournal ? 1 : 0) + (c.onOutput ? 1 : 0))
        << err << out;
    // The line breaks counted above allow no line besides the expected summaries, so matching the
    // start and the end is enough here.
    if (c.inJournal) {
        EXPECT_TRUE(err.starts_with("<6>daily-upload: summary: ") && err.ends_with(summaryEnd))
            << err;
    }
    if (c.onOutput) {
        // With both outputs on one stream the summary is looked for in `err`, yet without "<6>",
        // because it was written as standard output. That is why the last row sets `inJournal` to
        // false although the text does land in the journal.
        const std::string& shown = c.outToJournalToo ? err : out;
        EXPECT_TRUE(shown.starts_with("daily-upload: summary: ") && shown.ends_with(summaryEnd))
            << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SummaryInJournal,
    testing::Values(JournalCase{"unasked", false, false, true, false},
                    JournalCase{"asked_with_output_elsewhere", true, false, true, true},
                    JournalCase{"asked_with_output_in_the_journal_too", true, true, false, true}),
    rows::Named());

}  // namespace
