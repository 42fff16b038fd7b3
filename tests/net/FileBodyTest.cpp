// A body of texts and open files goes out whole and in order, over TCP and over TLS (both in
// blocks read from the files), with the progress counting up to its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "multipart/MultiPartFormData.h"
#include "net/HttpClient.h"
#include "tests/support/BodyBytes.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

// Lines that differ all the way, so a piece out of place or repeated shows.
std::string Lines(const std::string& tag, std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += tag + std::to_string(i) + ";\r\n";
    text.resize(size);
    return text;
}

struct TransportCase {
    const char* label;
    bool secure;
};

class FileBody : public testing::TestWithParam<TransportCase> {};

TEST_P(FileBody, GoesOutByteForByteWithProgressUpToItsSize) {
    const bool secure = GetParam().secure;
    ScriptServer server(secure ? SecureAnswer() : Script::Answer(kOk));
    TrustedCa trust(Certificates().File("ca.crt"));
    TempDir dir;
    // Sizes around the 2 MiB blocks a send reads, and an empty file.
    const std::string big = Lines("ART", (5 << 20) + 17);
    const std::string exact = Lines("DEL", 2 << 20);
    const std::string stock = dir.Write("sto.txt", big);
    const std::string delivery = dir.Write("del.txt", exact);
    const std::string orders = dir.Write("ope.txt", "");

    TMultiPartFormDataStream body;
    body.AddTextField("coduser", "U");
    body.AddFilePart("stock", stock, "text/plain");
    body.AddFilePart("delivery", delivery, "text/plain");
    body.AddFilePart("openorder", orders, "text/plain");
    body.FinishBody();
    const std::string expected = BodyBytes(body);
    ASSERT_EQ(expected.size(), body.Size());
    ASSERT_NE(expected.find(big), std::string::npos);

    net::HttpClient client;
    std::vector<std::uint64_t> sent;
    MemoryStream reply;
    client.Post((secure ? "https://localhost:" : "http://localhost:") +
                    std::to_string(server.Port()) + "/u",
                body, reply, {}, [&](std::uint64_t done, std::uint64_t total) {
                    EXPECT_EQ(total, body.Size());
                    sent.push_back(done);
                });

    EXPECT_EQ(reply.View(), "OK");
    const std::string got = server.Received();
    ASSERT_NE(got.find("\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(got.substr(got.find("\r\n\r\n") + 4) == expected);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(sent.back(), body.Size());
}

INSTANTIATE_TEST_SUITE_P(Transports, FileBody,
                         testing::Values(TransportCase{"tcp", false}, TransportCase{"tls", true}),
                         rows::Named());

}  // namespace
