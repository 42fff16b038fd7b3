// How replies are taken: body framing, which statuses succeed, and what the caller sees.
#include <gtest/gtest.h>

#include "tests/net/Posting.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"

namespace {

using rows::PrintTo;

struct ReplyCase {
    std::string label;
    std::string reply;          // what the server sends after reading the request
    std::string failure;        // expected message; empty for success
    std::string body;           // expected content of the reply stream
    std::string status;         // expected ResponseText
    std::string userInfo = {};  // "user:password@" in the address, or empty
};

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
        ReplyCase{"content_length", k200 + "\r\nContent-Length: 4\r\n\r\nOK\r\nignored", "",
                  "OK\r\n", k200},
        ReplyCase{"chunked",
                  k200 + "\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "2\r\nOK\r\n3;name=value\r\n\r\nx\r\nA\r\n0123456789\r\n0\r\n"
                         "Trailer: 1\r\n\r\n",
                  "", "OK\r\nx0123456789", k200},
        ReplyCase{"chunked_wins_over_content_length",
                  k200 + "\r\nContent-Length: 1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
                         "2\r\nOK\r\n0\r\n\r\n",
                  "", "OK", k200},
        ReplyCase{"names_without_regard_to_case", k200 + "\r\ncontent-LENGTH: 2\r\n\r\nOKxx", "",
                  "OK", k200},
        ReplyCase{"until_close_without_length", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nOK\r\nmore",
                  "", "OK\r\nmore", "HTTP/1.0 200 OK"},
        ReplyCase{"short_body_kept_without_error", k200 + "\r\nContent-Length: 100\r\n\r\nOK", "",
                  "OK", k200},
        ReplyCase{"interim_continue_skipped",
                  "HTTP/1.1 100 Continue\r\n\r\n" + k200 + "\r\nContent-Length: 2\r\n\r\nOK", "",
                  "OK", k200},
        ReplyCase{"bare_line_feeds", "HTTP/1.1 201 Created\nContent-Length: 2\n\nOK", "", "OK",
                  "HTTP/1.1 201 Created"},
        ReplyCase{"no_content_has_no_body",
                  "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", "", "",
                  "HTTP/1.1 204 No Content"}),
    rows::Named());

INSTANTIATE_TEST_SUITE_P(
    Statuses, Replies,
    testing::Values(
        ReplyCase{"redirect_not_followed",
                  "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\nbody",
                  "HTTP/1.1 302 Found", "", "HTTP/1.1 302 Found"},
        ReplyCase{"success_with_location_fails",
                  k200 + "\r\nlocation: /elsewhere\r\nContent-Length: 2\r\n\r\nOK", k200, "", k200},
        ReplyCase{"not_modified_fails", "HTTP/1.1 304 Not Modified\r\n\r\n",
                  "HTTP/1.1 304 Not Modified", "", "HTTP/1.1 304 Not Modified"},
        ReplyCase{"not_found_fails", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nbad",
                  "HTTP/1.1 404 Not Found", "", "HTTP/1.1 404 Not Found"},
        ReplyCase{"server_error_fails", "HTTP/1.0 500 Internal Server Error\r\n\r\noops",
                  "HTTP/1.0 500 Internal Server Error", "", "HTTP/1.0 500 Internal Server Error"},
        ReplyCase{"switching_protocols_fails", "HTTP/1.1 101 Switching Protocols\r\n\r\n",
                  "HTTP/1.1 101 Switching Protocols", "", "HTTP/1.1 101 Switching Protocols"},
        ReplyCase{"unreadable_status_line_fails", "garbage here\r\n\r\n", "garbage here", "",
                  "garbage here"},
        // Server text reaches messages with its control characters spelled out; the status
        // line itself is kept as it came.
        ReplyCase{"status_line_with_terminal_controls",
                  "HTTP/1.1 500 \x1B]0;owned\x07\x1B[2J.\r\n\r\n",
                  "HTTP/1.1 500 \\x1B]0;owned\\x07\\x1B[2J.", "",
                  "HTTP/1.1 500 \x1B]0;owned\x07\x1B[2J."},
        ReplyCase{"status_line_with_c1_controls",
                  "HTTP/1.1 500 \x9B"
                  "2J \xC2\x9B"
                  "2J\r\n\r\n",
                  "HTTP/1.1 500 \\x9B2J \\xC2\\x9B2J", "",
                  "HTTP/1.1 500 \x9B"
                  "2J \xC2\x9B"
                  "2J"},
        ReplyCase{"status_line_in_utf8_kept_and_other_bytes_spelled_out",
                  "HTTP/1.1 503 Non disponibile: riprova più tardi \xE8\r\n\r\n",
                  "HTTP/1.1 503 Non disponibile: riprova più tardi \\xE8", "",
                  "HTTP/1.1 503 Non disponibile: riprova più tardi \xE8"},
        ReplyCase{"basic_challenge_without_credentials_fails",
                  "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                  "Content-Length: 6\r\n\r\ndenied",
                  "HTTP/1.1 401 Unauthorized", "", "HTTP/1.1 401 Unauthorized"},
        ReplyCase{"basic_challenge_with_credentials_gives_body",
                  "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\"\r\n"
                  "www-authenticate: basic realm=\"x\"\r\nContent-Length: 6\r\n\r\ndenied",
                  "", "denied", "HTTP/1.1 401 Unauthorized", "user:secret@"},
        ReplyCase{"other_challenge_with_credentials_fails",
                  "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\"\r\n"
                  "Content-Length: 6\r\n\r\ndenied",
                  "HTTP/1.1 401 Unauthorized", "", "HTTP/1.1 401 Unauthorized", "user:secret@"}),
    rows::Named());

const std::string kLineTooLong = "The server's reply has a line longer than 100 KiB";
const std::string kHeadersTooLarge = "The server's reply headers are larger than 300 KiB";
const std::string kBodyTooLarge = "The server's reply body is larger than 256 MiB";
const std::string kChunked = k200 + "\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string Repeat(const std::string& text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Replies,
    testing::Values(
        ReplyCase{"status_line_over_100_kib",
                  "HTTP/1.1 200 " + std::string(100 * 1024, 'x') + "\r\n\r\n", kLineTooLong, "",
                  ""},
        ReplyCase{"header_line_over_100_kib",
                  k200 + "\r\nX-Big: " + std::string(100 * 1024, 'x') + "\r\n\r\n", kLineTooLong,
                  "", ""},
        ReplyCase{
            "header_line_of_100_kib_accepted",
            k200 + "\r\nX: " + std::string(100 * 1024 - 3, 'x') + "\r\nContent-Length: 2\r\n\r\nOK",
            "", "OK", k200},
        ReplyCase{"headers_over_300_kib",
                  k200 + "\r\n" + Repeat("X: " + std::string(90 * 1024, 'x') + "\r\n", 4) + "\r\n",
                  kHeadersTooLarge, "", ""},
        ReplyCase{"endless_interim_replies", Repeat("HTTP/1.1 100 Continue\r\n\r\n", 20000),
                  kHeadersTooLarge, "", ""},
        ReplyCase{"empty_status_line", "\r\n" + k200 + "\r\n\r\nOK",
                  "The server's reply begins with an empty status line", "", ""},
        ReplyCase{"chunk_size_not_hexadecimal", kChunked + "zz\r\nOK\r\n0\r\n\r\n",
                  "The server's reply has an invalid chunk size: \"zz\"", "", k200},
        ReplyCase{"chunk_size_empty", kChunked + "\r\nOK\r\n0\r\n\r\n",
                  "The server's reply has an invalid chunk size: \"\"", "", k200},
        ReplyCase{"chunk_size_over_16_digits", kChunked + "00000000000000002\r\nOK\r\n0\r\n\r\n",
                  "The server's reply has an invalid chunk size: \"00000000000000002\"", "", k200},
        ReplyCase{"chunk_size_with_terminal_controls", kChunked + "2\x1B[2J\x07\r\nOK\r\n0\r\n\r\n",
                  "The server's reply has an invalid chunk size: \"2\\x1B[2J\\x07\"", "", k200},
        ReplyCase{"chunk_data_longer_than_its_size", kChunked + "2\r\nOK but rejected\r\n0\r\n\r\n",
                  "The server's reply has a broken chunk: no line break after its 2 bytes of data",
                  "OK", k200},
        ReplyCase{"chunk_data_followed_by_a_blank", kChunked + "2\r\nOK \r\n0\r\n\r\n",
                  "The server's reply has a broken chunk: no line break after its 2 bytes of data",
                  "OK", k200},
        ReplyCase{"chunk_data_followed_by_a_bare_line_feed", kChunked + "2\r\nOK\n0\r\n\r\n", "",
                  "OK", k200},
        ReplyCase{"chunk_size_of_16_digits_accepted",
                  kChunked + "0000000000000002\r\nOK\r\n0\r\n\r\n", "", "OK", k200},
        ReplyCase{"chunk_over_256_mib", kChunked + "10000001\r\nOK", kBodyTooLarge, "", k200},
        ReplyCase{"content_length_not_a_number", k200 + "\r\nContent-Length: 2x\r\n\r\nOK",
                  "The server's reply has an invalid Content-Length: \"2x\"", "", k200},
        ReplyCase{"content_length_with_terminal_controls",
                  k200 + "\r\nContent-Length: \x1B[2J2\r\n\r\nOK",
                  "The server's reply has an invalid Content-Length: \"\\x1B[2J2\"", "", k200},
        ReplyCase{"content_length_quoted_up_to_40_bytes",
                  k200 + "\r\nContent-Length: " + std::string(39, '7') + "\x1B[2J\r\n\r\nOK",
                  "The server's reply has an invalid Content-Length: \"" + std::string(39, '7') +
                      "\\x1B...\"",
                  "", k200},
        ReplyCase{"content_length_negative", k200 + "\r\nContent-Length: -1\r\n\r\nOK",
                  "The server's reply has an invalid Content-Length: \"-1\"", "", k200},
        ReplyCase{
            "content_length_overflows", k200 + "\r\nContent-Length: 18446744073709551616\r\n\r\nOK",
            "The server's reply has an invalid Content-Length: \"18446744073709551616\"", "", k200},
        ReplyCase{"content_lengths_differ",
                  k200 + "\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nOKx",
                  "The server's reply has conflicting Content-Length values", "", k200},
        ReplyCase{"content_length_list_differs", k200 + "\r\nContent-Length: 2, 3\r\n\r\nOKx",
                  "The server's reply has conflicting Content-Length values", "", k200},
        ReplyCase{"content_length_repeated_alike",
                  k200 + "\r\nContent-Length: 2\r\ncontent-length: 2, 2\r\n\r\nOK", "", "OK", k200},
        ReplyCase{"content_length_over_256_mib", k200 + "\r\nContent-Length: 268435457\r\n\r\nOK",
                  kBodyTooLarge, "", k200}),
    rows::Named());

TEST(Limits, BodyUntilCloseStopsAt256MiB) {
    ScriptServer server(Script()
                            .ReadRequest()
                            .Send("HTTP/1.0 200 OK\r\n\r\n")
                            .SendFiller(256 * 1024 * 1024 + 1)
                            .Close());
    net::HttpClient client;
    MemoryStream reply;
    try {
        client.Post(server.Address(), BodyOf("a=1"), reply);
        FAIL() << "accepted";
    } catch (const UploadError& e) {
        EXPECT_EQ(std::string(e.what()), kBodyTooLarge);
    }
}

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
    ScriptServer server(Script().ReadRequest().Drip(kOk, std::chrono::milliseconds(30)));
    net::HttpClient client;
    const PostOutcome outcome =
        PostTo(client, server.Address(), "a=1", {.readTimeout = std::chrono::milliseconds(1000)});
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.reply, "OK");
}

}  // namespace
