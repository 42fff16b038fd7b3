#include "common/Credentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Passwords made of the mask's own "*", or holding the whole mask, beside the separators a
// parse or a proxy's percent-encoding puts around them. Each is masked once: the line stays
// within four times the message and no piece of the password shows.
//
// What "shows" means: a piece of two bytes or more must not stand anywhere in the line once
// each "****" is taken out of it; a mask is four "*" and never more, as places that touch
// share one. A one-byte piece, "*" above all, is hidden where it stands as a word of its
// own, as every secret is (a password "a" leaves "back" alone): it must not stand as a word
// of its own once the masks are taken out, but a "*" next to a letter or digit ("h*") stays.
struct StarCase {
    const char* label;
    std::string address;  // an upload address or proxy server holding the password, or ""
    std::string apart;    // a password given apart, as the proxy's percent-decoded one, or ""
    std::string message;
    std::string hidden;
};

class StarPassword : public testing::TestWithParam<StarCase> {};

// `line` with each run of exactly four "*" (a mask) replaced by a space.
std::string WithoutMasks(const std::string& line) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t run = std::min(line.find_first_not_of('*', at), line.size()) - at;
        if (run == 4) {
            out += ' ';
        } else {
            out.append(line, at, std::max<std::size_t>(run, 1));
        }
        at += std::max<std::size_t>(run, 1);
    }
    return out;
}

// Letters, digits and the bytes of multibyte characters make words.
bool IsWordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Whether `piece` shows in `line` as the comment above the table says.
bool Shows(const std::string& line, const std::string& piece) {
    const std::string open = WithoutMasks(line);
    for (auto at = open.find(piece); at != std::string::npos; at = open.find(piece, at + 1)) {
        const std::size_t end = at + piece.size();
        if (piece.size() >= 2) return true;
        if ((at == 0 || !IsWordByte(open[at - 1])) &&
            (end == open.size() || !IsWordByte(open[end])))
            return true;
    }
    return false;
}

// Each secret and its pieces between the separators of addresses and of percent-encoding.
std::vector<std::string> Pieces(const std::vector<std::string_view>& secrets) {
    std::vector<std::string> pieces;
    for (const std::string_view secret : secrets) {
        pieces.emplace_back(secret);
        for (std::size_t from = 0; from < secret.size();) {
            const auto end = std::min(secret.find_first_of(":@/\\?#[]%", from), secret.size());
            if (end > from) pieces.emplace_back(secret.substr(from, end - from));
            from = end + 1;
        }
    }
    return pieces;
}

TEST_P(StarPassword, IsMaskedOnceAndShowsNoPiece) {
    const StarCase& c = GetParam();
    std::vector<std::string_view> secrets = CredentialWords(c.address);
    if (!c.apart.empty()) secrets.push_back(c.apart);

    const std::string hidden = HideSecrets(c.message, secrets);

    EXPECT_EQ(hidden, c.hidden);
    EXPECT_LE(hidden.size(), 4 * c.message.size());
    for (const std::string& piece : Pieces(secrets)) EXPECT_FALSE(Shows(hidden, piece)) << piece;
    if (c.apart.empty()) {
        EXPECT_EQ(HideCredentials(c.message, c.address), hidden);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StarPassword,
    testing::Values(
        StarCase{"star_taken_for_the_port", "http://alice:*/x@host/", "",
                 "'*' is not a valid integer value", "'****' is not a valid integer value"},
        StarCase{"two_stars_taken_for_the_port", "http://alice:**?x@host/", "",
                 "'**' is not a valid integer value", "'****' is not a valid integer value"},
        StarCase{"the_mask_taken_for_the_port", "http://alice:****#x@host/", "",
                 "'****' is not a valid integer value", "'****' is not a valid integer value"},
        StarCase{"the_mask_inside_a_password", "http://alice:a****b\\x@host/", "",
                 "'a****b' is not a valid integer value", "'****' is not a valid integer value"},
        StarCase{"stars_beside_every_separator", "http://*:**@*/*%*@host/", "",
                 "upload to * port ** failed: *:**@*/*%* at *%*/**",
                 "upload to **** port **** failed: **** at ****/****"},
        StarCase{"stars_between_at_signs_and_question_marks", "xttp://u:*@h*@*?*@h@*?*@x/**", "",
                 "Unsupported address \"xttp://****@x/**\": use an http:// address",
                 "Unsupported address \"xttp://****@x/****\": use an http:// address"},
        StarCase{"a_star_apart_meets_the_masks_before_it", "", "*",
                 "HTTP/1.1 407 * refused for ****@proxy.lan",
                 "HTTP/1.1 407 **** refused for ****@proxy.lan"},
        StarCase{"stars_side_by_side_under_one_mask", "", "*",
                 "* ** *** ***** :*:", "**** **** **** **** :****:"},
        StarCase{"a_run_longer_than_the_mask", "", "****", "HTTP/1.1 407 ****** refused",
                 "HTTP/1.1 407 **** refused"},
        StarCase{"a_star_next_to_a_letter_stays", "", "*", "h* *h *", "h* *h ****"},
        StarCase{"percent_encoded_proxy_password", "bob:*%40*%3A%25%2F@proxy.lan", "*@*:%/",
                 "HTTP/1.1 407 *@*:%/ is wrong for bob:*%40*%3A%25%2F@proxy.lan",
                 "HTTP/1.1 407 **** is wrong for ****@proxy.lan"},
        StarCase{"address_and_proxy_password_in_one_line", "http://u:*/*@host/", "**",
                 "upload to u port * failed: the proxy refused ** and ****",
                 "upload to **** port **** failed: the proxy refused **** and ****"}),
    rows::Named());

// What HideSecrets does, spelled out slowly: each secret searched for on its own in the
// message, every place kept that stands as a word of its own, places that overlap or touch
// under one mask.
std::string HiddenOneSecretAtATime(const std::string& message,
                                   const std::vector<std::string>& secrets) {
    std::vector<std::pair<std::size_t, std::size_t>> places;
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (auto at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + 1)) {
            const std::size_t end = at + secret.size();
            if ((at == 0 || !IsWordByte(message[at - 1])) &&
                (end == message.size() || !IsWordByte(message[end])))
                places.emplace_back(at, end);
        }
    }
    std::sort(places.begin(), places.end());
    std::string hidden;
    std::size_t written = 0;
    for (std::size_t i = 0; i < places.size();) {
        auto [at, end] = places[i];
        for (++i; i < places.size() && places[i].first <= end; ++i)
            end = std::max(end, places[i].second);
        hidden.append(message, written, at - written).append("****");
        written = end;
    }
    return hidden.append(message, written);
}

TEST(HideSecrets, FindsEveryPlaceThatASearchForEachSecretFinds) {
    // Few bytes, so that secrets overlap, nest and repeat; "é" is a word's byte.
    const std::string bytes = "**a:@/% \xC3\xA9";
    std::mt19937 random(20240501);
    const auto text = [&](std::size_t most) {
        std::string t(random() % (most + 1), ' ');
        for (char& c : t) c = bytes[random() % bytes.size()];
        return t;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string message = text(24);
        std::vector<std::string> secrets(1 + random() % 4);
        for (std::string& secret : secrets) secret = text(5);
        const std::vector<std::string_view> views(secrets.begin(), secrets.end());

        const std::string hidden = HideSecrets(message, views);

        ASSERT_EQ(hidden, HiddenOneSecretAtATime(message, secrets)) << "in '" << message << "'";
        ASSERT_LE(hidden.size(), 4 * message.size());
    }
}

TEST(CredentialsSpillOver, OnlyWhenTheTextHoldsWhatEndsAHost) {
    EXPECT_FALSE(CredentialsSpillOver("http://alice:p@ss@host/"));
    EXPECT_FALSE(CredentialsSpillOver("http://host/a"));
    for (const char* address : {"http://alice:S3cret#x@host/", "http://alice:4711/x@host/",
                                "http://alice:a?b@host/", "http://alice:a\\b@host/"})
        EXPECT_TRUE(CredentialsSpillOver(address)) << address;
}

}  // namespace
