// What a send tells the faces besides its verdict: where it went, as messages may show it,
// and the reply's status line, also when the log could not take the reply.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/UploadProcedure.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TempDir.h"

namespace {

using rows::PrintTo;

struct RouteCase {
    const char* label;
    std::string address;
    std::string proxyServer;
    std::string proxyPort;
    Route route;
};

class RouteOfValues : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteOfValues, NamesHostAndProxyWithTheirCredentialsMasked) {
    const RouteCase& c = GetParam();
    UploadValues values = InitialUploadValues();
    values.address = c.address;
    values.proxyServer = c.proxyServer;
    values.proxyPort = c.proxyPort;

    const Route route = SendTarget(values).Route();

    EXPECT_EQ(route.host, c.route.host);
    EXPECT_EQ(route.port, c.route.port);
    EXPECT_EQ(route.proxyHost, c.route.proxyHost);
    EXPECT_EQ(route.proxyPort, c.route.proxyPort);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteOfValues,
    testing::Values(RouteCase{"direct",
                              "http://uploads.example.com/u",
                              "",
                              "8080",
                              {.host = "uploads.example.com", .port = 80}},
                    RouteCase{"ipv6_keeps_its_brackets",
                              "https://alice:pw@[::1]:8443/u",
                              "",
                              "",
                              {.host = "[::1]", .port = 8443}},
                    RouteCase{"password_taken_for_host_and_port",
                              "http://alice:4711/Zq9@h:81/u",
                              "",
                              "",
                              {.host = "http://****@h:81/u", .port = 0}},
                    RouteCase{
                        "proxy_by_its_host_without_its_credentials",
                        "http://h/u",
                        "bob:Pr0xy@proxy.lan",
                        "3128",
                        {.host = "h", .port = 80, .proxyHost = "proxy.lan", .proxyPort = 3128}},
                    RouteCase{"proxy_port_no_number",
                              "http://h/u",
                              "proxy.lan",
                              "abc",
                              {.host = "h", .port = 80, .proxyHost = "proxy.lan", .proxyPort = 0}},
                    RouteCase{"proxy_port_out_of_range",
                              "http://h/u",
                              "proxy.lan",
                              "70000",
                              {.host = "h", .port = 80, .proxyHost = "proxy.lan", .proxyPort = 0}},
                    RouteCase{"address_that_cannot_be_used", "ftp://h/u", "", "", {}}),
    rows::Named());

TEST(SendTarget, ShowsTheAddressAndTheProxyAsWrittenWithTheirCredentialsMasked) {
    UploadValues values = InitialUploadValues();
    values.address = "https://alice:pw@[::1]:8443/u";
    values.proxyServer = "http://bob:Pr0xy@proxy.lan";
    values.proxyPort = "3128";

    const SendTarget target(values);

    EXPECT_EQ(target.Route().address, "https://****@[::1]:8443/u");
    EXPECT_EQ(target.Route().proxyServer, "http://****@proxy.lan");
    EXPECT_EQ(target.Route().proxyHost, "proxy.lan");
    EXPECT_EQ(target.Route().scheme, "https");
    EXPECT_EQ(target.Address().HostName(), "::1");
    EXPECT_EQ(target.Proxy().ProxyPassword, "Pr0xy");
}

// The check names the first failure a send meets before it connects: the proxy's, masked,
// then the address's.
TEST(SendTarget, NamesTheProxysFailureBeforeTheAddresss) {
    UploadValues values = InitialUploadValues();
    values.address = "ftp://alice:pw@h/u";
    values.proxyServer = "bob:Pr0xy@proxy.lan";
    values.proxyPort = "Pr0xy";
    const std::optional<UploadError> proxy = SendTarget(values).Failure();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->Kind(), FailureKind::ProxyPort);
    EXPECT_EQ(std::string(proxy->what()).find("Pr0xy"), std::string::npos) << proxy->what();

    values.proxyPort = "3128";
    const std::optional<UploadError> address = SendTarget(values).Failure();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->Kind(), FailureKind::Address);

    values.address = "http://h/u";
    EXPECT_FALSE(SendTarget(values).Failure());
}

TEST(SendOutcome, CarriesItsRouteAndTheStatusLineWhenTheLogCannotTakeTheReply) {
    ScriptServer server(Script::Answer("HTTP/1.0 200 Fine\r\nContent-Length: 2\r\n\r\nOK"));
    TempDir dir;
    UploadValues values = InitialUploadValues();
    values.address = "http://demo:secret@127.0.0.1:" + std::to_string(server.Port()) + "/u";
    values.stock = dir.Write("sto.txt", "s");
    values.delivery = dir.Write("del.txt", "d");
    values.openOrders = dir.Write("ope.txt", "o");
    // A FIFO nobody reads takes the log's preparation but not the reply.
    const std::string log = dir.Path() + "/reply.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    net::HttpClient client;

    const SendOutcome outcome = SendUpload(values, client, log, ReplyShown::FirstLineOnly);

    EXPECT_FALSE(outcome.failure) << outcome.failure->what();
    ASSERT_TRUE(outcome.logFailure);
    EXPECT_TRUE(outcome.Accepted());
    EXPECT_EQ(outcome.statusLine, "HTTP/1.0 200 Fine");
    EXPECT_EQ(outcome.route.host, "127.0.0.1");
    EXPECT_EQ(outcome.route.port, server.Port());
    EXPECT_EQ(outcome.route.proxyHost, "");
}

TEST(SendOutcome, AFailureOnTheWayCarriesTheRouteAsShown) {
    TempDir dir;
    UploadValues values = InitialUploadValues();
    values.address = "http://127.0.0.1:9/u";
    values.proxyServer = "bob:Pr0xy@127.0.0.1";
    values.proxyPort = "1";
    values.stock = dir.Write("sto.txt", "s");
    values.delivery = dir.Write("del.txt", "d");
    values.openOrders = dir.Write("ope.txt", "o");
    net::HttpClient client;

    const SendOutcome outcome =
        SendUpload(values, client, dir.Path() + "/reply.log", ReplyShown::FirstLineOnly);

    ASSERT_TRUE(outcome.failure);
    ASSERT_TRUE(outcome.failure->Route());
    EXPECT_EQ(outcome.failure->Route()->proxyHost, "127.0.0.1");
    EXPECT_EQ(outcome.route.proxyHost, "127.0.0.1");
    EXPECT_EQ(outcome.route.proxyPort, 1);
    EXPECT_EQ(std::string(outcome.failure->what()).find("Pr0xy"), std::string::npos);
}

// Whether the status line is the send's own, when the text alone cannot tell: the same status
// twice, and one send that got no answer after one that did.
struct RepliedCase {
    const char* label;
    std::vector<Script> scripts;  // the first send's, then the second's
    bool replied;                 // the second send's
};

class Replied : public testing::TestWithParam<RepliedCase> {};

TEST_P(Replied, TellsTheSendsOwnStatusLineFromAnEarlierOne) {
    const RepliedCase& c = GetParam();
    ScriptServer server(c.scripts);
    TempDir dir;
    UploadValues values = InitialUploadValues();
    values.address = server.Address("/u");
    values.stock = dir.Write("sto.txt", "s");
    values.delivery = dir.Write("del.txt", "d");
    values.openOrders = dir.Write("ope.txt", "o");
    net::HttpClient client;
    const std::string log = dir.Path() + "/reply.log";

    const SendOutcome first = SendUpload(values, client, log, ReplyShown::FirstLineOnly);
    const SendOutcome second = SendUpload(values, client, log, ReplyShown::FirstLineOnly);

    EXPECT_TRUE(first.replied);
    EXPECT_EQ(second.statusLine, first.statusLine);
    EXPECT_EQ(second.replied, c.replied);
}

const std::string kError = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
const std::string kAccepted = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

INSTANTIATE_TEST_SUITE_P(
    Table, Replied,
    testing::Values(RepliedCase{"the_same_error_twice", {Script::Answer(kError)}, true},
                    RepliedCase{"the_same_success_twice", {Script::Answer(kAccepted)}, true},
                    RepliedCase{"closed_before_answering_after_a_success",
                                {Script::Answer(kAccepted), Script().ReadRequest().Close()},
                                false},
                    RepliedCase{"closed_before_answering_after_an_error",
                                {Script::Answer(kError), Script().ReadRequest().Close()},
                                false}),
    rows::Named());

}  // namespace
