#include "common/Credentials.h"

#include <gtest/gtest.h>
#include "tests/support/Rows.h"

namespace {

using rows::PrintTo;

struct MaskCase {
    const char* label;
    std::string address;
    std::string masked;
};

class Masked : public testing::TestWithParam<MaskCase> {};

TEST_P(Masked, HidesEverythingBetweenTheSchemeAndTheLastAtSign) {
    EXPECT_EQ(MaskCredentials(GetParam().address), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Masked,
    testing::Values(
        MaskCase{"no_credentials", "http://host/x", "http://host/x"},
        MaskCase{"user_and_password", "http://alice:pw@host/x", "http://****@host/x"},
        MaskCase{"user_alone", "http://alice@host/x", "http://****@host/x"},
        MaskCase{"password_with_hash", "http://alice:S3cret#x@host/", "http://****@host/"},
        MaskCase{"password_with_slash", "http://alice:4711/x@host/", "http://****@host/"},
        MaskCase{"password_with_question_mark", "http://alice:a?b@host/", "http://****@host/"},
        MaskCase{"password_with_backslash", "http://alice:a\\b@host/", "http://****@host/"},
        MaskCase{"password_with_at_sign", "http://alice:p@ss@host/", "http://****@host/"},
        MaskCase{"backslashes_as_slashes", "http:\\\\alice:pw@host\\x", "http:\\\\****@host\\x"},
        MaskCase{"scheme_in_capitals", "HTTPS://alice:pw@host", "HTTPS://****@host"},
        MaskCase{"at_sign_in_the_path_counts", "http://host/a@b", "http://****@b"},
        MaskCase{"empty_credentials", "http://@host/", "http://@host/"},
        MaskCase{"proxy_without_scheme", "bob:pw@proxy", "****@proxy"},
        MaskCase{"proxy_with_scheme", "http://bob:pw@proxy:3128", "http://****@proxy:3128"},
        MaskCase{"proxy_without_credentials", "proxy.lan", "proxy.lan"},
        MaskCase{"password_holding_a_scheme_separator", "alice:x://y@host", "****@host"},
        MaskCase{"no_scheme_before_the_separator", "1http://a:b@c", "****@c"}),
    rows::Named());

struct HideCase {
    const char* label;
    std::string message;
    std::string address;
    std::string hidden;
};

class Hidden : public testing::TestWithParam<HideCase> {};

TEST_P(Hidden, TakesEveryTraceOfTheCredentialsOutOfAMessage) {
    EXPECT_EQ(HideCredentials(GetParam().message, GetParam().address), GetParam().hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Hidden,
    testing::Values(
        HideCase{"port_text_from_a_password_with_hash", "'S3cret' is not a valid integer value",
                 "http://alice:S3cret#x@host/", "'****' is not a valid integer value"},
        HideCase{"host_and_port_from_a_password_with_slash",
                 "upload to alice port 4711 failed: Host not found.", "http://alice:4711/x@host/",
                 "upload to **** port **** failed: Host not found."},
        HideCase{"host_from_a_password_with_question_mark",
                 "The certificate of \"alice\" is not trusted", "https://alice:pw?q@host/",
                 "The certificate of \"****\" is not trusted"},
        HideCase{"whole_credential_text", "through the proxy bob:pw@proxy port 3128",
                 "bob:pw@proxy", "through the proxy ****@proxy port 3128"},
        HideCase{"names_left_alone_when_the_parse_keeps_them_whole",
                 "Cannot open file /home/alice/sto.txt", "http://alice:pw@host/",
                 "Cannot open file /home/alice/sto.txt"},
        HideCase{"pieces_only_as_words_of_their_own", "Socket Error # 11001 Host not found.",
                 "http://o:e/t@host/", "Socket Error # 11001 Host not found."},
        HideCase{"longer_piece_before_its_words", "'pa-ss' is not a valid integer value",
                 "http://pa:pa-ss/x@host/", "'****' is not a valid integer value"},
        HideCase{"no_credentials", "'8o' is not a valid integer value", "http://host:8o/",
                 "'8o' is not a valid integer value"}),
    rows::Named());

TEST(CredentialsSpillOver, OnlyWhenTheTextHoldsWhatEndsAHost) {
    EXPECT_FALSE(CredentialsSpillOver("http://alice:p@ss@host/"));
    EXPECT_FALSE(CredentialsSpillOver("http://host/a"));
    for (const char* address : {"http://alice:S3cret#x@host/", "http://alice:4711/x@host/",
                                "http://alice:a?b@host/", "http://alice:a\\b@host/"})
        EXPECT_TRUE(CredentialsSpillOver(address)) << address;
}

}  // namespace
