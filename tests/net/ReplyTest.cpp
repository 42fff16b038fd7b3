// How replies are taken: body framing, which statuses succeed, and what the caller sees.
#include <gtest/gtest.h>

#include "tests/net/PostHelper.h"
#include "tests/support/ScriptServer.h"

namespace {

struct ReplyCase {
    std::string name;
    std::string reply;          // what the server sends after reading the request
    std::string failure;        // expected message; empty for success
    std::string body;           // expected content of the reply stream
    std::string status;         // expected ResponseText
    std::string userInfo = {};  // "user:password@" in the address, or empty
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class Replies : public testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, AreTakenAsTheClientPromises) {
    const ReplyCase& c = GetParam();
    ScriptServer server(Script::Answer(c.reply));
    net::HttpClient client;
    const PostOutcome outcome = PostTo(
        client, "http://" + c.userInfo + "127.0.0.1:" + std::to_string(server.Port()) + "/u");
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.reply, c.body);
    EXPECT_EQ(client.ResponseText(), c.status);
}

const std::string k200 = "HTTP/1.1 200 OK";

INSTANTIATE_TEST_SUITE_P(
    Framing, Replies,
    testing::Values(
        ReplyCase{"ContentLength", k200 + "\r\nContent-Length: 4\r\n\r\nOK\r\nignored", "",
                  "OK\r\n", k200},
        ReplyCase{"Chunked",
                  k200 + "\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "2\r\nOK\r\n3;name=value\r\n\r\nx\r\nA\r\n0123456789\r\n0\r\n"
                         "Trailer: 1\r\n\r\n",
                  "", "OK\r\nx0123456789", k200},
        ReplyCase{"ChunkedWinsOverContentLength",
                  k200 + "\r\nContent-Length: 1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
                         "2\r\nOK\r\n0\r\n\r\n",
                  "", "OK", k200},
        ReplyCase{"NamesWithoutRegardToCase", k200 + "\r\ncontent-LENGTH: 2\r\n\r\nOKxx", "", "OK",
                  k200},
        ReplyCase{"UntilCloseWithoutLength", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nOK\r\nmore", "",
                  "OK\r\nmore", "HTTP/1.0 200 OK"},
        ReplyCase{"ShortBodyKeptWithoutError", k200 + "\r\nContent-Length: 100\r\n\r\nOK", "", "OK",
                  k200},
        ReplyCase{"InterimContinueSkipped",
                  "HTTP/1.1 100 Continue\r\n\r\n" + k200 + "\r\nContent-Length: 2\r\n\r\nOK", "",
                  "OK", k200},
        ReplyCase{"BareLineFeeds", "HTTP/1.1 201 Created\nContent-Length: 2\n\nOK", "", "OK",
                  "HTTP/1.1 201 Created"},
        ReplyCase{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello",
                  "", "", "HTTP/1.1 204 No Content"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Statuses, Replies,
    testing::Values(
        ReplyCase{"RedirectNotFollowed",
                  "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\nbody",
                  "HTTP/1.1 302 Found", "", "HTTP/1.1 302 Found"},
        ReplyCase{"SuccessWithLocationFails",
                  k200 + "\r\nlocation: /elsewhere\r\nContent-Length: 2\r\n\r\nOK", k200, "", k200},
        ReplyCase{"NotModifiedFails", "HTTP/1.1 304 Not Modified\r\n\r\n",
                  "HTTP/1.1 304 Not Modified", "", "HTTP/1.1 304 Not Modified"},
        ReplyCase{"NotFoundFails", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nbad",
                  "HTTP/1.1 404 Not Found", "", "HTTP/1.1 404 Not Found"},
        ReplyCase{"ServerErrorFails", "HTTP/1.0 500 Internal Server Error\r\n\r\noops",
                  "HTTP/1.0 500 Internal Server Error", "", "HTTP/1.0 500 Internal Server Error"},
        ReplyCase{"SwitchingProtocolsFails", "HTTP/1.1 101 Switching Protocols\r\n\r\n",
                  "HTTP/1.1 101 Switching Protocols", "", "HTTP/1.1 101 Switching Protocols"},
        ReplyCase{"UnreadableStatusLineFails", "garbage here\r\n\r\n", "garbage here", "",
                  "garbage here"},
        ReplyCase{"BasicChallengeWithoutCredentialsFails",
                  "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                  "Content-Length: 6\r\n\r\ndenied",
                  "HTTP/1.1 401 Unauthorized", "", "HTTP/1.1 401 Unauthorized"},
        ReplyCase{"BasicChallengeWithCredentialsGivesBody",
                  "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\"\r\n"
                  "www-authenticate: basic realm=\"x\"\r\nContent-Length: 6\r\n\r\ndenied",
                  "", "denied", "HTTP/1.1 401 Unauthorized", "user:secret@"},
        ReplyCase{"OtherChallengeWithCredentialsFails",
                  "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\"\r\n"
                  "Content-Length: 6\r\n\r\ndenied",
                  "HTTP/1.1 401 Unauthorized", "", "HTTP/1.1 401 Unauthorized", "user:secret@"}),
    [](const auto& info) { return info.param.name; });

TEST(ResponseText, KeepsTheLastReplyAcrossANetworkFailure) {
    ScriptServer server(std::vector<Script>{Script::Answer("HTTP/1.1 404 Not Found\r\n\r\n"),
                                            Script().ReadRequest().Reset()});
    net::HttpClient client;
    EXPECT_EQ(client.ResponseText(), "");
    EXPECT_EQ(PostTo(client, server.Address()).failure, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(PostTo(client, server.Address()).failure,
              "Socket Error # 10054\r\nConnection reset by peer.");
    EXPECT_EQ(client.ResponseText(), "HTTP/1.1 404 Not Found");
}

TEST(SlowReplies, ArriveWhileEveryPauseIsShorterThanTheReadTimeout) {
    ScriptServer server(Script().ReadRequest().Drip(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK", std::chrono::milliseconds(15)));
    net::HttpClient client;
    client.ReadTimeout = std::chrono::milliseconds(300);
    const PostOutcome outcome = PostTo(client, server.Address());
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.reply, "OK");
}

}  // namespace
