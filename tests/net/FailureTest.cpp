// Network failures, time-outs and aborts, each with the message users see.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "tests/net/Posting.h"
#include "tests/support/Peers.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

using std::chrono::milliseconds;

// What one case sets up: a server (or none) and the address to post to.
struct Target {
    // Null when the case needs nothing listening. Otherwise this owns the running server, so the
    // Target has to stay alive until the post has ended.
    std::unique_ptr<ScriptServer> server;
    std::string address;
};

// The set-up is a function rather than a finished Target for two reasons: the server is started
// when the test runs, not when the table is built, and the case stays copyable although a Target,
// with its unique_ptr, can only be moved.
struct FailureCase {
    std::string label;
    std::function<Target()> setUp;
    std::string failure;
    // Three bytes suffice where the reply is what fails. The cases that break the send itself use
    // 64 MiB, far more than the sockets' buffers hold, so the client is still writing when the
    // server acts.
    std::size_t bodySize = 3;  // bytes posted
    // Short only where the time-out is what the case is about; a loaded machine may stall
    // a healthy transfer for a moment.
    milliseconds readTimeout = std::chrono::seconds(20);
};

Target Serving(Script script, std::string_view path = "/") {
    auto server = std::make_unique<ScriptServer>(std::move(script));
    // The address has to be read before the return statement moves the server away; afterwards the
    // local pointer is null.
    std::string address = server->Address(path);
    return {std::move(server), std::move(address)};
}

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReportTheSystemsMessage) {
    // A named local keeps the server up until the comparison is done; a temporary would be
    // destroyed at the end of its statement, before the post.
    Target target = GetParam().setUp();
    net::HttpClient client;
    net::PostSettings settings;
    settings.readTimeout = GetParam().readTimeout;
    EXPECT_EQ(
        PostTo(client, target.address, std::string(GetParam().bodySize, 'b'), settings).failure,
        GetParam().failure);
}

// A std::string, so that the cases can append chunks to it with +. Chunk sizes are hexadecimal:
// the "10" that some replies announce means 16 bytes, of which only two or three follow.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Network, Failures,
    testing::Values(
        FailureCase{"refused",
                    [] {
                        return Target{nullptr, "http://127.0.0.1:" +
                                                   std::to_string(FreeLoopbackPort()) + "/"};
                    },
                    "Socket Error # 10061\r\nConnection refused."},
        FailureCase{"unknown_host",
                    [] {
                        return Target{nullptr, "http://nonexistent.invalid/x"};
                    },
                    "Socket Error # 11001\r\nHost not found."},
        FailureCase{"reset_before_the_reply",
                    [] { return Serving(Script().ReadRequest().Reset()); },
                    "Socket Error # 10054\r\nConnection reset by peer."},
        FailureCase{"reset_inside_the_body",
                    [] {
                        return Serving(Script()
                                           .ReadRequest()
                                           .Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nOK")
                                           .Idle(milliseconds(50))
                                           .Reset());
                    },
                    "Socket Error # 10054\r\nConnection reset by peer."},
        FailureCase{"closed_before_the_status_line",
                    [] { return Serving(Script().ReadRequest().Close()); },
                    "Connection Closed Gracefully."},
        FailureCase{"closed_inside_the_status_line",
                    [] { return Serving(Script().ReadRequest().Send("HTTP/1.1 200").Close()); },
                    "Connection Closed Gracefully."},
        FailureCase{"closed_inside_the_headers",
                    [] {
                        return Serving(
                            Script().ReadRequest().Send("HTTP/1.1 200 OK\r\nServer:").Close());
                    },
                    "Connection Closed Gracefully."},
        FailureCase{
            "closed_inside_a_chunk",
            [] { return Serving(Script().ReadRequest().Send(kChunkedHead + "10\r\nabc").Close()); },
            "Connection Closed Gracefully."},
        FailureCase{"closed_before_the_last_chunk",
                    [] {
                        return Serving(
                            Script().ReadRequest().Send(kChunkedHead + "3\r\nabc\r\n").Close());
                    },
                    "Connection Closed Gracefully."},
        FailureCase{"silent_after_the_request",
                    [] { return Serving(Script().ReadRequest().Idle(milliseconds(5000))); },
                    "Read timed out.", 3, milliseconds(300)},
        FailureCase{"silent_inside_the_body",
                    [] {
                        return Serving(Script()
                                           .ReadRequest()
                                           .Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nOK")
                                           .Idle(milliseconds(5000)));
                    },
                    "Read timed out.", 3, milliseconds(300)},
        FailureCase{"not_reading_while_the_body_goes_out",
                    [] { return Serving(Script().Idle(milliseconds(5000))); }, "Read timed out.",
                    64 * 1024 * 1024, milliseconds(300)},
        FailureCase{"reset_while_sending", [] { return Serving(Script().ReadHead().Reset()); },
                    "Socket Error # 10054\r\nConnection reset by peer.", 64 * 1024 * 1024},
        FailureCase{
            "early_answer_then_reset",
            [] {
                return Serving(
                    Script()
                        .ReadHead()
                        .Send("HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n")
                        .Reset());
            },
            "HTTP/1.1 413 Request Entity Too Large", 64 * 1024 * 1024},
        FailureCase{
            "early_answer_then_reading_on",
            [] {
                return Serving(
                    Script().ReadHead().Send("HTTP/1.1 500 Internal Server Error\r\n\r\n").Close());
            },
            "HTTP/1.1 500 Internal Server Error", 16 * 1024 * 1024},
        FailureCase{"https_refused",
                    [] {
                        return Target{nullptr, "https://127.0.0.1:" +
                                                   std::to_string(FreeLoopbackPort()) + "/"};
                    },
                    "Socket Error # 10061\r\nConnection refused."}),
    rows::Named());

// Every pause of these replies is far below the read time-out; only the limit on the whole
// reply can end them.
TEST(ReplyTimeout, EndsAReplyThatTricklesOnAndKeepsWhatArrived) {
    // The announced length is met exactly, "OK" plus 198 more bytes making 200, so the reply is
    // well formed and merely slow.
    ScriptServer server(Script()
                            .ReadRequest()
                            .Send("HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\nOK")
                            .Drip(std::string(198, 'x'), milliseconds(25)));
    net::HttpClient client;
    const PostOutcome outcome =
        PostTo(client, server.Address(), "a=1", {.replyTimeout = milliseconds(600)});
    EXPECT_EQ(outcome.failure, "Read timed out.");
    // The "x" shows that dripped bytes were kept too, not just the two sent along with the head;
    // the size below 200 shows that the post didn't wait for the rest.
    EXPECT_TRUE(outcome.reply.starts_with("OKx")) << outcome.reply;
    EXPECT_LT(outcome.reply.size(), 200u);
}

TEST(ReplyTimeout, CoversTheStatusLineAndHeaders) {
    // Here the head itself trickles. The 200 filler characters stretch it beyond the 600 ms, so
    // the limit strikes before the body is reached.
    ScriptServer server(Script().ReadRequest().Drip(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Filler: " + std::string(200, 'f') + "\r\n\r\nOK",
        milliseconds(25)));
    net::HttpClient client;
    EXPECT_EQ(PostTo(client, server.Address(), "a=1", {.replyTimeout = milliseconds(600)}).failure,
              "Read timed out.");
}

TEST(ReplyTimeout, CountsFromTheEndOfTheRequest) {
    // The server takes longer to start reading the body than the whole reply may take; the
    // body is far larger than what the sockets' buffers hold, so it is still going out then.
    // Reading what the buffers still hold may take a loaded machine seconds: hence the margin.
    ScriptServer server(Script().Idle(milliseconds(6000)).ReadRequest().Send(kOk));
    net::HttpClient client;
    const PostOutcome outcome = PostTo(client, server.Address(), std::string(64 << 20, 'b'),
                                       {.replyTimeout = milliseconds(4000)});
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.reply, "OK");
}

TEST(Failures, ReplyBodyKeepsWhatArrivedBeforeTheBreak) {
    // The first chunk is whole, the second announces 16 bytes and brings two. The reply is
    // therefore "hello" plus "ab", with the chunk sizes and line ends stripped.
    ScriptServer server(
        Script().ReadRequest().Send(kChunkedHead + "5\r\nhello\r\n10\r\nab").Close());
    net::HttpClient client;
    const PostOutcome outcome = PostTo(client, server.Address());
    EXPECT_EQ(outcome.failure, "Connection Closed Gracefully.");
    EXPECT_EQ(outcome.reply, "helloab");
    // The status line of the broken reply stays readable on the client after the failure.
    EXPECT_EQ(client.ResponseText(), "HTTP/1.1 200 OK");
}

TEST(Failures, AddressWithControlCharactersNeverConnects) {
    // This server would answer with success, so a client that did connect would show up in both
    // checks below.
    ScriptServer server(Script::Answer("HTTP/1.1 200 OK\r\n\r\n"));
    net::HttpClient client;
    const PostOutcome outcome = PostTo(client, server.Address("/a\r\nX-Injected: 1"));
    EXPECT_NE(outcome.failure.find("it contains control characters"), std::string::npos);
    EXPECT_EQ(server.Connections(), 0u);
}

// The two values lie just outside the valid range of 1 to 65535. Cut down to 16 bits, 65536 would
// turn into 0, so the check has to see the full number.
TEST(Failures, ProxyPortOutOfRangeNeverConnects) {
    net::HttpClient client;
    EXPECT_EQ(PostTo(client, "http://upload.example/", "a=1", {.proxy = {"127.0.0.1", 0}}).failure,
              "Proxy port 0 is out of range");
    EXPECT_EQ(
        PostTo(client, "http://upload.example/", "a=1", {.proxy = {"127.0.0.1", 65536}}).failure,
        "Proxy port 65536 is out of range");
}

TEST(Failures, ConnectTimesOutWhenNoConnectionIsTaken) {
    // A listener whose backlog is full drops further connection attempts unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one; getsockname then writes it back here, for the
    // fillers and for the address posted to.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::vector<int> fillers;
    // Nothing ever accepts, so these connections use up the queue. They are non-blocking because
    // those that find no room would otherwise hang right here; their results don't matter.
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), size);
        fillers.push_back(fd);
    }
    net::HttpClient client;
    const PostOutcome outcome =
        PostTo(client, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", "a=1",
               {.connectTimeout = milliseconds(300)});
    // The fillers have to stay open until the post has ended, since they are what keeps the queue
    // full.
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
    EXPECT_EQ(outcome.failure, "Connect timed out.");
}

struct AbortCase {
    std::string label;
    Script script;
    // Selects where the abort strikes: a small body is out at once and the client waits for the
    // reply, a large one leaves it blocked in the send.
    std::size_t bodySize;
};

class Aborting : public testing::TestWithParam<AbortCase> {};

TEST_P(Aborting, EndsThePostUnderWay) {
    ScriptServer server(GetParam().script);
    net::HttpClient client;
    // The post blocks, so it runs on a thread of its own. The future is declared after the server
    // and the client that the lambda refers to; its destructor waits for the thread, so both
    // outlive the post even when the assertion below returns early.
    auto post = std::async(std::launch::async, [&] {
        return PostTo(client, server.Address(), std::string(GetParam().bodySize, 'b'));
    });
    // Time for the post to get under way. An abort that came before it would give the same
    // message, as the last test shows, and nothing would have been interrupted.
    std::this_thread::sleep_for(milliseconds(200));
    client.Abort();
    // Ten seconds is half of what the server idles, so a post that ended only because the server
    // gave up would fail here.
    ASSERT_EQ(post.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(post.get().failure, "Operation aborted.");
}

INSTANTIATE_TEST_SUITE_P(
    Abort, Aborting,
    testing::Values(AbortCase{"while_waiting_for_the_reply",
                              Script().ReadRequest().Idle(milliseconds(20000)), 3},
                    AbortCase{"while_sending", Script().Idle(milliseconds(20000)),
                              64 * 1024 * 1024}),
    rows::Named());

TEST(Abort, CountsOnlyForOnePost) {
    ScriptServer server(Script::Answer(kOk));
    net::HttpClient client;
    client.Abort();
    EXPECT_EQ(PostTo(client, server.Address()).failure, "Operation aborted.");
    EXPECT_EQ(PostTo(client, server.Address()).failure, "");
}

}  // namespace
