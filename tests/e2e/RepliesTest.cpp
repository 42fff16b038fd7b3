// How the program takes the service's reply: exit code, reply log and message, one row
// per kind of reply, against a scripted server.
#include <gtest/gtest.h>

#include "tests/e2e/Fixtures.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

struct ReplyCase {
    const char* label;
    std::string reply;  // what the server sends after reading the request, then it closes
    int exitCode;
    std::string log;
    std::string message;  // standard error, without its line break ("{port}": the server's)
    std::string path = "/uploadmanager/ricevifile.asp";
};

std::string Http(std::string statusAndHeaders, std::string body) {
    return statusAndHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Reply : public testing::TestWithParam<ReplyCase> {};

TEST_P(Reply, DecidesExitCodeLogAndMessage) {
    const ReplyCase& c = GetParam();
    ScriptServer server(Script::Answer(c.reply));
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", "reply of an earlier run");

    const RunResult run = Upload(program, files, server.Address(c.path));

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(ReadFile(program.Log()), c.log);
    EXPECT_EQ(run.err, c.message.empty() ? "" : ErrorLine(c.message, server.Address()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reply,
    testing::Values(
        ReplyCase{"ok", Http("HTTP/1.1 200 OK\r\n", "OK"), 0, "OK", ""},
        ReplyCase{"ok_crlf_more", Http("HTTP/1.1 200 OK\r\n", "OK\r\nsaved 3 files\r\n"), 0,
                  "OK\r\nsaved 3 files\r\n", ""},
        ReplyCase{"ok_lf", Http("HTTP/1.1 200 OK\r\n", "OK\nsaved"), 0, "OK\nsaved", ""},
        ReplyCase{"lower_case_ok", Http("HTTP/1.1 200 OK\r\n", "ok"), 1, "ok",
                  "daily-upload: the service did not accept the upload: ok"},
        ReplyCase{"ok_blank", Http("HTTP/1.1 200 OK\r\n", "OK \r\n"), 1, "OK \r\n",
                  "daily-upload: the service did not accept the upload: OK "},
        ReplyCase{"ok_full_stop", Http("HTTP/1.1 200 OK\r\n", "OK."), 1, "OK.",
                  "daily-upload: the service did not accept the upload: OK."},
        ReplyCase{"empty", Http("HTTP/1.1 200 OK\r\n", ""), 1, "",
                  "daily-upload: the service did not accept the upload: (an empty reply)"},
        ReplyCase{"byte_order_mark", Http("HTTP/1.1 200 OK\r\n", "\xEF\xBB\xBFOK"), 1,
                  "\xEF\xBB\xBFOK",
                  "daily-upload: the service did not accept the upload: \xEF\xBB\xBFOK"},
        ReplyCase{"chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "2\r\nOK\r\n7;ext=1\r\n\r\nsaved\r\n0\r\n\r\n",
                  0, "OK\r\nsaved", ""},
        ReplyCase{"until_close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK\r\nall", 0,
                  "OK\r\nall", ""},
        ReplyCase{"continue_then_ok",
                  "HTTP/1.1 100 Continue\r\n\r\n" + Http("HTTP/1.1 200 OK\r\n", "OK"), 0, "OK", ""},
        ReplyCase{"no_content", "HTTP/1.1 204 No Content\r\n\r\n", 1, "",
                  "daily-upload: the service did not accept the upload: (an empty reply)"},
        ReplyCase{"redirect",
                  Http("HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n", "moved"), 1, "",
                  "daily-upload: upload to 127.0.0.1 port {port} failed: HTTP/1.1 302 Found."},
        ReplyCase{"ok_with_location", Http("HTTP/1.1 200 OK\r\nLocation: /x\r\n", "OK"), 1, "",
                  "daily-upload: upload to 127.0.0.1 port {port} failed: HTTP/1.1 200 OK."},
        ReplyCase{"not_found", Http("HTTP/1.1 404 Not Found\r\n", "OK"), 1, "",
                  "daily-upload: upload to 127.0.0.1 port {port} failed: HTTP/1.1 404 Not Found."},
        ReplyCase{"server_error", Http("HTTP/1.0 500 Internal Server Error\r\n", "OK"), 1, "",
                  "daily-upload: upload to 127.0.0.1 port {port} failed: HTTP/1.0 500 Internal "
                  "Server Error."},
        ReplyCase{
            "unauthorized",
            Http("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"u\"\r\n", "denied"),
            1, "",
            "daily-upload: upload to 127.0.0.1 port {port} failed: HTTP/1.1 401 Unauthorized."},
        ReplyCase{"short_body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nOK\r\n", 0, "OK\r\n",
                  ""}),
    rows::Named());

TEST(Reply, UnauthorizedWithCredentialsInTheAddressIsTakenAsTheReply) {
    ScriptServer server(Script::Answer(
        Http("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"u\"\r\n", "denied")));
    DailyFiles files;
    ProgramCopy program;
    const std::string address =
        "http://name:secret@127.0.0.1:" + std::to_string(server.Port()) + "/upload";

    const RunResult run = Upload(program, files, address);

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "daily-upload: the service did not accept the upload: denied\n");
    EXPECT_EQ(run.err.find("secret"), std::string::npos);
    EXPECT_EQ(ReadFile(program.Log()), "denied");
    EXPECT_EQ(server.Received().find("Authorization"), std::string::npos);
}

struct ErrorCase {
    const char* label;
    // Builds the address and any extra options from the server's port.
    std::function<std::vector<std::string>(int port)> args;
    Script script;
    std::string message;  // "{port}": the address's port
};

class Failure : public testing::TestWithParam<ErrorCase> {};

TEST_P(Failure, EndsWithOneAnEmptyLogAndTheMessage) {
    const ErrorCase& c = GetParam();
    ScriptServer server(c.script);
    DailyFiles files;
    ProgramCopy program;
    program.Dir().Write("daily-upload.log", "reply of an earlier run");
    const std::vector<std::string> args = c.args(server.Port());

    const RunResult run = Upload(program, files, args.at(0), {args.begin() + 1, args.end()});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, ErrorLine(c.message, args.at(0)));
    EXPECT_EQ(ReadFile(program.Log()), "");
}

std::string Local(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/upload";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Failure,
    testing::Values(
        ErrorCase{
            "proxy_port_not_a_number",
            [](int port) {
                return std::vector<std::string>{Local(port), "-ps", "127.0.0.1", "-pp", "abc"};
            },
            Script::Answer(Http("HTTP/1.0 200 OK\r\n", "OK")),
            "daily-upload: bad proxy port (-pp) for the proxy 127.0.0.1: 'abc' is not a valid "
            "integer value."},
        ErrorCase{
            "port_in_address_not_a_number",
            [](int) { return std::vector<std::string>{"http://127.0.0.1:80a/upload"}; },
            Script::Answer(""),
            "daily-upload: the upload address (-a) cannot be used: '80a' is not a valid integer "
            "value."},
        ErrorCase{"connection_refused",
                  [](int) { return std::vector<std::string>{Local(FreeLoopbackPort())}; },
                  Script::Answer(""),
                  "daily-upload: upload to 127.0.0.1 port {port} failed: connection refused"},
        ErrorCase{"close_before_status_line", [](int port) { return std::vector{Local(port)}; },
                  Script().ReadRequest().Close(),
                  "daily-upload: upload to 127.0.0.1 port {port} failed: Connection Closed "
                  "Gracefully."},
        ErrorCase{"reset_after_request", [](int port) { return std::vector{Local(port)}; },
                  Script().ReadRequest().Reset(),
                  "daily-upload: upload to 127.0.0.1 port {port} failed: connection reset"},
        ErrorCase{
            "unknown_host",
            [](int) { return std::vector<std::string>{"http://no-such-host.invalid/upload"}; },
            Script::Answer(""),
            "daily-upload: upload to no-such-host.invalid port 80 failed: host not found"},
        ErrorCase{"unsupported_scheme", [](int) { return std::vector<std::string>{"ftp://h/x"}; },
                  Script::Answer(""),
                  "daily-upload: the upload address (-a) cannot be used: Unsupported address "
                  "\"ftp://h/x\": use an http:// address."},
        ErrorCase{
            "password_in_address_masked",
            [](int) { return std::vector<std::string>{"ftp://alice:secret@upload.example/x"}; },
            Script::Answer(""),
            "daily-upload: the upload address (-a) cannot be used: Unsupported address "
            "\"ftp://****@upload.example/x\": use an http:// "
            "address."},
        ErrorCase{
            "password_in_address_with_a_bad_port_masked",
            [](int) { return std::vector<std::string>{"http://alice:secret@127.0.0.1:99999/x"}; },
            Script::Answer(""),
            "daily-upload: the upload address (-a) cannot be used: Unsupported address "
            "\"http://****@127.0.0.1:99999/x\": port 99999 is out "
            "of range."}),
    rows::Named());

TEST(Failure, ProxyPortIsNotReadWithoutAProxyServer) {
    ScriptServer server(Script::Answer(Http("HTTP/1.0 200 OK\r\n", "OK")));
    DailyFiles files;
    ProgramCopy program;

    const RunResult run = Upload(program, files, server.Address("/upload"), {"-pp", "abc"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(server.Received().starts_with("POST /upload HTTP/1.0\r\n"));
}

}  // namespace
