// What the programs that watch many sites read, read by them: the record of --json by
// Python's json module and jq, the file of --metrics by node_exporter's textfile collector
// and promtool, and the example alert rules by promtool's rule tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/Fixtures.h"
#include "tests/support/FileDigest.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;
using namespace std::chrono_literals;

// Escapes nothing: text with quotes, backslashes or line breaks must be passed in its JSON form
// already, as oddInRecord is.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A set, because a folder is listed in no fixed order. Subfolders count too, so a comparison with
// the expected set also shows temporary files left behind.
std::set<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(Json, TheRecordOfAnAcceptedUploadAsPythonAndJqReadIt) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    // Not UTF-8, a quote and a line break: the record stays valid and loses none of it. The
    // same bytes as the stock file, whose name sha256sum writes as it is.
    const std::string odd = files.dir.Write("sto\"\xff\n1.txt", files.stockBytes);
    // In the record the byte 0xFF becomes the four characters \xFF, and JSON doubles their
    // backslash. The quote and the line break get JSON's ordinary escapes.
    const std::string oddInRecord = files.dir.Path() + "/sto\\\"\\\\xFF\\n1.txt";
    const std::string address = server.Address("/upload");

    // The added -sf takes the place of the usual stock file. In a POSIX TZ value the sign is
    // reversed, so XST-5:30 lies east of Greenwich and the record's time must end in +05:30.
    const RunResult run =
        Upload(program, files, address, {"-sf", odd, "--json", "--summary"}, {"TZ=XST-5:30"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string port = std::to_string(server.Port());
    // The expected text begins with the number of objects read, then has the chosen fields
    // separated by tabs.
    EXPECT_EQ(PythonReads(run.out, "-1",
                          {"server", "accepted", "exit_code", "tries", "failure", "status_line",
                           "first_line"}),
              "1\n{\"address\": \"" + address +
                  "\", \"scheme\": \"http\", \"host\": \"127.0.0.1\", \"port\": " + port +
                  ", \"proxy\": null}\ttrue\t0\t1\tnull\t\"HTTP/1.1 200 OK\"\t\"OK\"\n");
    // The parts stand in the order stock, delivery, open orders. The digest is taken from
    // files.stock, though the odd file was sent, as both hold the same bytes.
    EXPECT_EQ(PythonReads(run.out, "-1", {"parts.0", "parts.1.sha256", "parts.2.sent"}),
              "1\n{\"name\": \"stock\", \"file\": " + Quoted(oddInRecord) +
                  ", \"size\": " + std::to_string(files.stockBytes.size()) +
                  ", \"sha256\": " + Quoted(Sha256OfFile(files.stock)) + ", \"sent\": true}\t" +
                  Quoted(Sha256OfFile(files.delivery)) + "\ttrue\n");
    EXPECT_TRUE(std::regex_match(
        Field(run.out, "time"), std::regex("\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                           "\\+05:30\"")))
        << run.out;
    // Field gives the raw JSON text, so stod throws if the duration was written as a quoted string
    // instead of a number.
    const double duration = std::stod(Field(run.out, "duration_seconds"));
    EXPECT_GE(duration, 0.0);
    EXPECT_LT(duration, 60.0);

    // jq gives the text itself: the byte that is not UTF-8 as \xFF, the rest as it was.
    TempDir out;
    // With -r jq prints the decoded string without quotes, so the escaped line break in the name
    // comes out as a real one. The last line break in the expected text is jq's own.
    const RunResult jq =
        RunProgram({"/usr/bin/jq", "-r", ".parts[0].file", out.Write("out", run.out)});
    EXPECT_EQ(jq.exitCode, 0) << jq.err;
    EXPECT_EQ(jq.out, files.dir.Path() + "/sto\"\\xFF\n1.txt\n");
}

TEST(Json, AReplyThatIsNoUtf8IsEscapedNotDropped) {
    // 0xE9 and 0xFF are not valid UTF-8 where they stand here. One sits in the status line and the
    // other in the body, so both texts taken from the reply are covered.
    ScriptServer server(
        Script::Answer("HTTP/1.0 200 Fine \xe9t\xe9\r\n\r\nERR\xff \"no\"\r\nmore"));
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = Upload(program, files, server.Address("/upload"), {"--json"});

    // The status is 200, yet the body does not say OK, so the run fails as "refused".
    EXPECT_EQ(run.exitCode, 1);
    // Four backslashes in this literal are two in the JSON and one in the text. "more" is missing
    // because the record keeps just the first line of the body.
    EXPECT_EQ(PythonReads(run.out, "-1", {"status_line", "first_line", "failure.kind"}),
              "1\n\"HTTP/1.0 200 Fine \\\\xE9t\\\\xE9\"\t\"ERR\\\\xFF \\\"no\\\"\"\t\"refused\"\n");
}

// A failure record for each kind of failure a run can meet: its kind, its cause and standard
// error's lines, and the same kind in the metrics file.
struct FailureCase {
    const char* label;
    // The server's script; none for a port that refuses.
    std::function<Script()> script;
    // Options after the usual ones and --json --metrics; "{dir}" is the files' folder.
    std::vector<std::string> extra;
    // "{dir}" is filled in here as well, so a row can point a variable at a file or folder of the
    // test.
    std::vector<std::string> env;
    std::string kind;
    std::string cause;  // as JSON
    // Whether the server must see one connection or none. This is not the same as "tries": a
    // missing stock file counts as one try although nothing connects.
    bool sends = false;
    // Stopped before any send was tried ("tries": 0).
    bool beforeTheSend = false;
    // Off for the row whose password is to come from the file named in the environment, since -p
    // would give one already.
    bool passwordGiven = true;
    bool staleStock = false;
    // False when the row sends --metrics elsewhere; then the usual metrics folder must stay empty.
    bool metricsWritten = true;
    std::size_t stockSize = 0;  // a larger stock file, so the body is still going out
};

class JsonFailure : public testing::TestWithParam<FailureCase> {};

// Builds one command line per row, runs it once and compares three accounts of the same failure:
// the JSON record, standard error and the metrics file.
TEST_P(JsonFailure, IsRecordedWithItsKindAndWhatStandardErrorSaid) {
    const FailureCase& c = GetParam();
    std::unique_ptr<ScriptServer> server;
    if (c.script) server = std::make_unique<ScriptServer>(c.script());
    // With no script there is no server, and the port is one nobody listens on, so the connection
    // is refused.
    const int port = server ? server->Port() : FreeLoopbackPort();
    DailyFiles files;
    if (c.stockSize > 0) files.dir.Write("sto20261215.txt", std::string(c.stockSize, 'S'));
    // This must follow the write above, which would set the modification time to now. The file
    // ends up three days, or 259,200 seconds, old.
    if (c.staleStock) files.dir.SetTime("sto20261215.txt", std::time(nullptr) - 3 * 24 * 3600);
    ProgramCopy program;
    // The metrics get a folder apart from the input files, so its listing shows nothing but what
    // the run wrote.
    TempDir textfiles;
    const std::string metrics = textfiles.Path() + "/daily-upload.prom";
    std::vector<std::string> args{"-a", "http://127.0.0.1:" + std::to_string(port) + "/upload",
                                  "-u", "demo"};
    if (c.passwordGiven) args.insert(args.end(), {"-p", "pw"});
    // The row's own options come last, because a later option overrides an earlier one: the rows
    // that give -a, -sf or --metrics again depend on it.
    for (const std::vector<std::string>& more :
         {files.Args(), std::vector<std::string>{"--json", "--metrics", metrics}, c.extra})
        for (const std::string& arg : more)
            args.push_back(Filled(arg, {{"{dir}", files.dir.Path()}}));
    std::vector<std::string> env;
    for (const std::string& entry : c.env)
        env.push_back(Filled(entry, {{"{dir}", files.dir.Path()}}));

    const RunResult run = program.Run(args, env);

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err, "");
    // The message in the record is checked against standard error itself, not against a text in
    // the table, so the two cannot drift apart unnoticed.
    EXPECT_EQ(PythonReads(run.out, "-1",
                          {"failure.kind", "failure.cause", "=failure.message", "accepted",
                           "exit_code", "tries"}),
              "1\n" + Quoted(c.kind) + "\t" + c.cause + "\t" + MessageOf(run.err) + "\tfalse\t1\t" +
                  (c.beforeTheSend ? "0" : "1") + "\n");
    // Failures found before connecting must leave the server untouched, even though it would have
    // accepted the upload.
    if (server) {
        EXPECT_EQ(server->Connections(), c.sends ? 1u : 0u);
    }
    const std::string written = ReadFile(metrics);
    if (c.metricsWritten) {
        // The line breaks around the sample make it match as a whole line, so neither a comment
        // line nor a longer value passes for it.
        EXPECT_NE(written.find("\ndaily_upload_last_run_success 0\n"), std::string::npos)
            << written;
        EXPECT_NE(written.find("\ndaily_upload_last_run_failure{kind=\"" + c.kind + "\"} 1\n"),
                  std::string::npos)
            << written;
    } else {
        EXPECT_EQ(FileNames(textfiles.Path()), std::set<std::string>{});
    }
}

// The rows call this inside lambdas, so a script is built only when its row runs.
Script Answering(std::string reply) {
    return Script::Answer(std::move(reply));
}

// The rows fill the fields by position and leave out trailing ones that keep their defaults, so a
// field added anywhere but at the end shifts the values of every row that reaches past it. In
// early_success the server takes 64 KiB of the body, answers OK and resets; the 16 MiB stock file
// makes sure that most of the body is still unsent by then.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonFailure,
    testing::Values(
        FailureCase{"stock_file",
                    [] { return Answering(kOk); },
                    {"-sf", "{dir}/none.txt"},
                    {},
                    "stock_file",
                    "\"ENOENT\""},
        FailureCase{"deliveries_file",
                    [] { return Answering(kOk); },
                    {"-df", "{dir}/none.txt"},
                    {},
                    "deliveries_file",
                    "\"ENOENT\""},
        FailureCase{"open_orders_file_that_is_a_folder",
                    [] { return Answering(kOk); },
                    {"-of", "{dir}"},
                    {},
                    "open_orders_file",
                    "\"not_regular_file\""},
        FailureCase{
            "address", [] { return Answering(kOk); }, {"-a", "ftp://x/"}, {}, "address", "null"},
        FailureCase{"proxy_port",
                    [] { return Answering(kOk); },
                    {"-ps", "127.0.0.1", "-pp", "eighty"},
                    {},
                    "proxy_port",
                    "null"},
        FailureCase{"proxy_auth",
                    [] { return Answering(kOk); },
                    {"-ps", "carol@127.0.0.1", "-pp", "3128"},
                    {},
                    "proxy_auth",
                    "\"proxy_password_missing\""},
        FailureCase{"ca_file",
                    [] { return Answering(kOk); },
                    {"--ca-file", "{dir}/none.pem"},
                    {},
                    "ca_file",
                    "\"ENOENT\""},
        FailureCase{"connection", {}, {}, {}, "connection", "\"ECONNREFUSED\""},
        FailureCase{"reply",
                    [] { return Answering("HTTP/1.0 503 Busy\r\nContent-Length: 0\r\n\r\n"); },
                    {},
                    {},
                    "reply",
                    "null",
                    true},
        FailureCase{"early_success",
                    [] { return Script().ReadHead().ReadBody(64 << 10).Send(kOk).Reset(); },
                    {},
                    {},
                    "early_success",
                    "\"ECONNRESET\"",
                    true,
                    false,
                    true,
                    false,
                    true,
                    16 << 20},
        FailureCase{"refused",
                    [] { return Answering("HTTP/1.0 200 OK\r\n\r\nERROR wrong password"); },
                    {},
                    {},
                    "refused",
                    "null",
                    true},
        FailureCase{"log",
                    [] { return Answering(kOk); },
                    {},
                    {"DAILY_UPLOAD_LOG={dir}"},
                    "log",
                    "\"EISDIR\""},
        FailureCase{"password",
                    [] { return Answering(kOk); },
                    {},
                    {"DAILY_UPLOAD_PASSWORD_FILE={dir}/none"},
                    "password",
                    "\"ENOENT\"",
                    false,
                    true,
                    false},
        FailureCase{"stale_file",
                    [] { return Answering(kOk); },
                    {"--max-age", "20"},
                    {},
                    "stale_file",
                    "null",
                    false,
                    true,
                    true,
                    true},
        FailureCase{"usage",
                    [] { return Answering(kOk); },
                    {"--retry", "0"},
                    {},
                    "usage",
                    "null",
                    false,
                    true},
        FailureCase{"metrics",
                    [] { return Answering(kOk); },
                    {"--metrics", "{dir}/missing/daily-upload.prom"},
                    {},
                    "metrics",
                    "\"ENOENT\"",
                    false,
                    true,
                    true,
                    false,
                    false}),
    rows::Named());

// The kind the table cannot show: a run stopped by a signal while it waits to try again.
TEST(Json, ARunStoppedWhileWaitingToTryAgainIsRecordedAsAborted) {
    // Nobody listens here, so the first try fails at once and the run goes into its wait.
    const int port = FreeLoopbackPort();
    DailyFiles files;
    ProgramCopy program;
    std::vector<std::string> args{"-a",     "http://127.0.0.1:" + std::to_string(port) + "/upload",
                                  "-u",     "demo",
                                  "-p",     "pw",
                                  "--json", "--retry",
                                  "3",      "--retry-delay",
                                  "300"};
    for (const std::string& arg : files.Args()) args.push_back(arg);

    // Started without waiting for its end, as the signal has to reach it while it runs.
    const auto run = program.Start(args);
    // The signal must not go out before this line has been read: it shows that the first try is
    // over and the wait has been announced.
    EXPECT_TRUE(run->ReadLine().ends_with("trying again in 300 s (1 of 3)"));
    ::kill(run->Pid(), SIGTERM);

    EXPECT_EQ(run->ReadLine(), "daily-upload: stopped by SIGTERM while waiting to try again");
    const std::string record = run->ReadLine();
    // Ten seconds are far less than the 300 of the retry delay, so a run that ignored the signal
    // and slept on would not pass. One try is recorded, as the announced second one never began.
    EXPECT_EQ(run->Wait(10s), 1);
    EXPECT_EQ(PythonReads(record + "\n", "-1", {"failure", "tries", "exit_code"}),
              "1\n{\"kind\": \"aborted\", \"cause\": null, \"message\": \"stopped by SIGTERM "
              "while waiting to try again\"}\t1\t1\n");
}

TEST(Json, TheCheckGivesAnObjectPerStepAndALastOneWithItsVerdict) {
    // With no listener on this port the check gets as far as connecting and stops there.
    const int port = FreeLoopbackPort();
    DailyFiles files;
    ProgramCopy program;
    TempDir textfiles;

    const RunResult run = program.Run(
        {"--check", "--json", "-a", "http://127.0.0.1:" + std::to_string(port) + "/upload", "-u",
         "demo", "-sf", files.stock, "-df", files.delivery, "-of", files.openOrders, "--metrics",
         textfiles.Path() + "/daily-upload.prom"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: upload to 127.0.0.1 port " + std::to_string(port) +
                           " failed: connection refused\n");
    // Eight steps and the verdict make nine objects. "absent" means the object has no such member,
    // unlike null. The failure stands in the object of the step that failed; the last object has
    // no step, but is the one with the exit code.
    EXPECT_EQ(PythonReads(run.out, "all", {"step", "ok", "failure.kind", "exit_code"}),
              "9\n"
              "\"stock_file\"\ttrue\tabsent\tabsent\n"
              "\"deliveries_file\"\ttrue\tabsent\tabsent\n"
              "\"open_orders_file\"\ttrue\tabsent\tabsent\n"
              "\"reply_log\"\ttrue\tabsent\tabsent\n"
              "\"metrics_file\"\ttrue\tabsent\tabsent\n"
              "\"upload_address\"\ttrue\tabsent\tabsent\n"
              "\"resolve\"\ttrue\tabsent\tabsent\n"
              "\"connect\"\tfalse\t\"connection\"\tabsent\n"
              "absent\tfalse\tabsent\t1\n");
    EXPECT_EQ(Field(run.out, "=failure"), "absent");
    // A check writes no metrics, and leaves nothing behind where they go.
    EXPECT_EQ(FileNames(textfiles.Path()), std::set<std::string>{});
}

// node_exporter with only its textfile collector, on a free loopback port, reading the
// test's folder; stopped at the end of the scope.
class NodeExporter {
  public:
    // Returns only once the port accepts connections, so a scrape cannot come too early. If that
    // fails, the exception leaves after process_ has been built, so its destructor still runs.
    explicit NodeExporter(const std::string& folder)
        : port_(FreeLoopbackPort()),
          process_({"/usr/bin/prometheus-node-exporter", "--collector.disable-defaults",
                    "--collector.textfile", "--collector.textfile.directory=" + folder,
                    "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                    "--log.level=error"}) {
        if (!WaitForPort(port_)) throw std::runtime_error("node_exporter did not start");
    }

    // What a scrape of /metrics over HTTP gets.
    std::string Scrape() const {
        // A failed scrape gives a text instead of throwing: Sample then finds nothing in it, and
        // the test prints the reason along with the failed check.
        const RunResult run = RunProgram(
            {"/usr/bin/python3", "-c",
             "import sys, urllib.request\n"
             "sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())",
             "http://127.0.0.1:" + std::to_string(port_) + "/metrics"});
        return run.exitCode == 0 ? run.out : "scrape failed: " + run.err;
    }

  private:
    // Must stay declared before process_: members are initialised in this order, and the command
    // line of the process contains the port.
    int port_;
    BackgroundProcess process_;
};

// The value of the sample `name` (with its labels) in a scrape; NaN when it is not there.
double Sample(const std::string& scrape, const std::string& name) {
    // The space after the name rules out longer names and samples with labels:
    // "daily_upload_last_run_bytes" alone does not find the one with {part="stock"}, so labels
    // must be given exactly as served.
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + " ")) return std::stod(line.substr(name.size() + 1));
    }
    // NaN equals nothing and is neither greater nor less than any number, so a missing sample
    // fails the checks below, where a 0 could pass for a value.
    return std::nan("");
}

// The permission bits without the file type. A file that is not there gives 0, which matches none
// of the modes expected here.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A run of the program with umask 077, as the service example has it.
RunResult UploadWithUmask077(const ProgramCopy& program, const DailyFiles& files,
                             const std::string& address, const std::string& metrics) {
    // The "sh" after the script fills $0, so "$@" starts with the program. The umask survives
    // exec, and as the program replaces the shell, the exit code is its own.
    std::vector<std::string> argv{
        "/bin/sh", "-c", "umask 077; exec \"$@\"", "sh", program.Exe(), "-a", address, "-u", "demo",
        "-p",      "pw"};
    for (const std::string& arg : files.Args()) argv.push_back(arg);
    argv.insert(argv.end(), {"--metrics", metrics});
    return RunProgram(argv, ClearedEnvironment({"DAILY_UPLOAD_LOG=" + program.Log()}));
}

// Runs a good upload and then a failed one into the same metrics file, with one exporter serving
// both, and compares the two scrapes.
TEST(Metrics, NodeExporterServesEachRunsValuesAndKeepsTheLastSuccessOverAFailure) {
    ScriptServer server(Script::Answer(kOk));
    DailyFiles files;
    ProgramCopy program;
    TempDir textfiles;
    const std::string metrics = textfiles.Path() + "/daily-upload.prom";
    const NodeExporter exporter(textfiles.Path());

    // Under umask 077 an ordinarily created file would end up 0600, so the 0644 expected below has
    // to be set by the program.
    const RunResult good = UploadWithUmask077(program, files, server.Address("/upload"), metrics);

    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.err, "");
    // node_exporter runs as a user of its own: readable by others whatever the umask.
    EXPECT_EQ(ModeOf(metrics), 0644u);
    const std::string first = exporter.Scrape();
    // Zero means that node_exporter could read and parse the file.
    EXPECT_EQ(Sample(first, "node_textfile_scrape_error"), 0) << first;
    EXPECT_GT(Sample(first, "node_textfile_mtime_seconds{file=\"" + metrics + "\"}"), 0) << first;
    EXPECT_EQ(Sample(first, "daily_upload_last_run_success"), 1) << first;
    EXPECT_EQ(Sample(first, "daily_upload_last_run_tries"), 1);
    EXPECT_EQ(Sample(first, "daily_upload_last_run_bytes{part=\"stock\"}"),
              static_cast<double>(files.stockBytes.size()));
    EXPECT_EQ(Sample(first, "daily_upload_last_run_bytes{part=\"delivery\"}"),
              static_cast<double>(files.deliveryBytes.size()));
    EXPECT_EQ(Sample(first, "daily_upload_last_run_bytes{part=\"openorder\"}"),
              static_cast<double>(files.openOrdersBytes.size()));
    const double ranAt = Sample(first, "daily_upload_last_run_timestamp_seconds");
    EXPECT_NEAR(ranAt, static_cast<double>(std::time(nullptr)), 30);
    // After a success both timestamps are the same; the failed run below moves the first and must
    // leave the second at ranAt.
    EXPECT_EQ(Sample(first, "daily_upload_last_success_timestamp_seconds"), ranAt);
    EXPECT_GE(Sample(first, "daily_upload_last_run_duration_seconds"), 0);
    // A good run has no failure sample at all, not one with the value 0.
    EXPECT_EQ(first.find("daily_upload_last_run_failure{"), std::string::npos) << first;

    // promtool's linter takes the file as it stands.
    const RunResult lint =
        RunProgram({"/bin/sh", "-c", "promtool check metrics < \"$1\"", "sh", metrics});
    // promtool may print advice, so its output must be empty too. The shell is there for the
    // redirection, as promtool reads the metrics from standard input.
    EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out + lint.err, "");

    // A mode the administrator chose is kept; a failed run keeps the last success.
    ::chmod(metrics.c_str(), 0640);
    // Longer than a second, so the second run's timestamp is greater even if it is counted in
    // whole seconds.
    std::this_thread::sleep_for(1100ms);
    const RunResult failed = UploadWithUmask077(
        program, files, "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", metrics);

    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(ModeOf(metrics), 0640u);
    const std::string second = exporter.Scrape();
    EXPECT_EQ(Sample(second, "node_textfile_scrape_error"), 0) << second;
    EXPECT_EQ(Sample(second, "daily_upload_last_run_success"), 0) << second;
    EXPECT_EQ(Sample(second, "daily_upload_last_run_failure{kind=\"connection\"}"), 1) << second;
    EXPECT_GT(Sample(second, "daily_upload_last_run_timestamp_seconds"), ranAt);
    EXPECT_EQ(Sample(second, "daily_upload_last_success_timestamp_seconds"), ranAt);
    // No temporary file stays beside the metrics after either run.
    EXPECT_EQ(FileNames(textfiles.Path()), std::set<std::string>{"daily-upload.prom"});
}

// A metrics path that is unusable from the start fails the run before the send, as in the table
// above. Here it becomes unusable after the upload has arrived, and then the run only reports it.
TEST(Metrics, AFileThatCannotBeWrittenAfterTheSendLeavesTheVerdictAsItIs) {
    const auto gate = std::make_shared<Gate>();
    // The server takes the whole request and holds back its answer until the gate opens, which
    // gives the test time to put the folder in place.
    ScriptServer server(Script().ReadRequest().WaitAt(gate).Send(kOk).Close());
    DailyFiles files;
    ProgramCopy program;
    TempDir textfiles;
    const std::string metrics = textfiles.Path() + "/daily-upload.prom";
    std::vector<std::string> args{
        "-a", server.Address("/upload"), "-u", "demo", "-p", "pw", "--json", "--metrics", metrics};
    for (const std::string& arg : files.Args()) args.push_back(arg);

    const auto run = program.Start(args);
    ASSERT_TRUE(gate->AwaitReached());
    // The service has the upload; now a folder stands where the file goes.
    std::filesystem::create_directory(metrics);
    // Opened only once the folder exists; any earlier, the program could finish and write its
    // metrics file first.
    gate->Open();

    EXPECT_EQ(run->ReadLine(), "daily-upload: the metrics file " + metrics +
                                   " (--metrics) cannot be written: is a directory");
    const std::string record = run->ReadLine();
    EXPECT_EQ(run->Wait(), 0);
    // The record's failure is about the upload, so it stays null although standard error has a
    // message.
    EXPECT_EQ(PythonReads(record + "\n", "-1", {"accepted", "exit_code", "failure"}),
              "1\ntrue\t0\tnull\n");
    // The one entry is the folder the test made: the attempt to write left no file of its own.
    EXPECT_EQ(FileNames(textfiles.Path()), std::set<std::string>{"daily-upload.prom"});
    EXPECT_TRUE(std::filesystem::is_directory(metrics));
}

TEST(AlertRules, PromtoolChecksThemAndTheirTestsPass) {
    // DAILY_UPLOAD_SOURCE_DIR has to be a string literal, as it is joined to the path when this is
    // compiled.
    const RunResult check =
        RunProgram({"/usr/bin/promtool", "check", "rules",
                    DAILY_UPLOAD_SOURCE_DIR "/packaging/examples/daily-upload-alerts.yml"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    // The number is fixed here, so adding or removing an alert rule means changing this line as
    // well.
    EXPECT_NE(check.out.find("SUCCESS: 3 rules found"), std::string::npos) << check.out;

    // The check above covers the form of the rules; this runs promtool's own tests of when they
    // fire.
    const RunResult test =
        RunProgram({"/usr/bin/promtool", "test", "rules",
                    DAILY_UPLOAD_SOURCE_DIR "/tests/e2e/monitoring/daily-upload-alerts.test.yml"});
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    EXPECT_NE(test.out.find("SUCCESS"), std::string::npos) << test.out;
}

}  // namespace
