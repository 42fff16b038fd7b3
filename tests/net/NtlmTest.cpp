// NTLM: NTLMv2 as MS-NLMP's examples (section 4.2.4) compute it, the proxy's CHALLENGE_MESSAGE
// read without trusting one of its offsets, the legs of the conversation, and no trace of the
// password in what the scheme sends or says.
#include "net/auth/Ntlm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/UploadError.h"
#include "tests/support/Base64.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

namespace {

using namespace net::auth;
using namespace net::auth::ntlm;
using rows::PrintTo;

// Blanks and newlines are dropped before the digits are paired, so a literal may be grouped
// freely: "4100 62" gives 41 00 62. An odd last digit is ignored.
Bytes Hex(std::string_view hex) {
    Bytes bytes;
    std::string digits;
    for (const char c : hex)
        if (c != ' ' && c != '\n') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(std::byte(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A text shorter than N bytes leaves zeros at the end, and a longer one is cut to N.
template <std::size_t N>
std::array<std::byte, N> Array(std::string_view hex) {
    const Bytes bytes = Hex(hex);
    std::array<std::byte, N> array{};
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), array.begin());
    return array;
}

Bytes Of(std::string_view text) {
    Bytes bytes;
    for (const char c : text) bytes.push_back(std::byte(c));
    return bytes;
}

// Goes from the highest byte down, shifting the earlier ones up: 38 00 00 00 gives 56. Nothing
// checks the range, so at + size must not exceed the size of bytes.
std::uint64_t Little(const Bytes& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | std::to_integer<unsigned>(bytes[at + i]);
    return value;
}

// The bytes a field (length, allocated length, offset) of a message points to.
Bytes FieldOf(const Bytes& message, std::size_t at) {
    const std::size_t length = Little(message, at, 2);
    const std::size_t offset = Little(message, at + 4, 4);
    EXPECT_EQ(Little(message, at + 2, 2), length);
    EXPECT_LE(offset + length, message.size());
    // EXPECT_LE records a failure but does not stop the function, so this return is what keeps the
    // iterators below inside the message.
    if (offset + length > message.size()) return {};
    return Bytes(message.begin() + offset, message.begin() + offset + length);
}

// std::search finds an empty needle at the start of any text, so an empty one is counted as not
// contained.
bool Contains(const Bytes& haystack, const Bytes& needle) {
    return !needle.empty() && std::search(haystack.begin(), haystack.end(), needle.begin(),
                                          needle.end()) != haystack.end();
}

// MS-NLMP 4.2.1 and 4.2.4.
const Nonce kServerChallenge = Array<8>("0123456789abcdef");
const Nonce kClientChallenge = Array<8>("aaaaaaaaaaaaaaaa");
// 104 bytes: the target name field at 12 (12 bytes at offset 56), the flags at 20, the server
// challenge at 24 and the target information field at 40 (36 bytes at offset 68). The broken rows
// below patch these positions, so a change of layout here must be followed there.
const Bytes kChallengeFromSpec =
    Hex("4e544c4d53535000 02000000 0c000c00 38000000 33828ae2 0123456789abcdef 0000000000000000"
        "24002400 44000000 06007017 0000000f 530065007200760065007200"
        "02000c00 44006f006d00610069006e00 01000c00 530065007200760065007200 00000000");
// A list of pairs, each a 2-byte type, a 2-byte length and the value: type 2 "Domain", type 1
// "Server", then type 0 with length 0 as the end. 4 + 12 + 4 + 12 + 4 = 36 bytes, the same as the
// tail of kChallengeFromSpec.
const Bytes kTargetInfoFromSpec =
    Hex("02000c0044006f006d00610069006e00 01000c00530065007200760065007200 00000000");
const Key kNtowfV2FromSpec = Array<16>("0c868a403bfd7a93a3001ef22ef02e3f");
const Bytes kNtProofStrFromSpec = Hex("68cd0ab851e51c96aabc927bebef6a1c");
const Bytes kLmV2FromSpec = Hex("86c35097ac9cec102554764a57cccc19 aaaaaaaaaaaaaaaa");
// NTOWFv1 of "Password" (4.2.2.1.2): the NT hash, which must never leave the scheme.
const Bytes kNtHashOfPassword = Hex("a46ecfd7d3e5be03630ec990b6f5164d");

// The client's blob of 4.2.4: time 0, the client challenge and the target information.
Bytes BlobFromSpec() {
    // The time lies at 8, the client challenge at 16 and the target information at 28. With the
    // four zeros after it the blob is 28 + 36 + 4 = 68 bytes.
    Bytes blob = Hex("0101000000000000 0000000000000000 aaaaaaaaaaaaaaaa 00000000");
    blob.insert(blob.end(), kTargetInfoFromSpec.begin(), kTargetInfoFromSpec.end());
    const Bytes zeros(4);
    blob.insert(blob.end(), zeros.begin(), zeros.end());
    return blob;
}

// 2017-05-23 20:13:07 UTC, and its FILETIME.
const WallClock::time_point kFixedTime(std::chrono::seconds(1'495'570'387));
// 100 ns ticks since 1601: (1,495,570,387 + 11,644,473,600) seconds times 10,000,000.
constexpr std::uint64_t kFixedFileTime = 131'400'439'870'000'000;

// The time and the client challenge are the inputs that would change from run to run. With both
// fixed, a response can be compared byte for byte. The clock's lambda holds its own copy of at, so
// it may outlive this call.
Sources FixedSources(WallClock::time_point at = kFixedTime) {
    return {.now = [at] { return at; }, .clientChallenge = [] { return kClientChallenge; }};
}

// Takes the value of one header, which may hold several challenges, and sends it through the real
// parser, so the scheme sees what a proxy's header would give it.
std::vector<Challenge> Offered(const std::string& value) {
    const std::string_view values[] = {value};
    return ParseChallenges(values);
}

// The AUTHENTICATE_MESSAGE the scheme answers `type2` with, after its NEGOTIATE_MESSAGE.
Bytes Type3For(Scheme& scheme, const Bytes& type2) {
    // Both legs go to the same scheme, and the bare "NTLM" has to come first: the scheme takes a
    // Type 2 only after it has sent its own first message.
    const LegRequest request{"POST", "http://upload.example.com/"};
    EXPECT_TRUE(scheme.Answer(Offered("NTLM"), request));
    const std::optional<std::string> answer =
        scheme.Answer(Offered("NTLM " + base64::Encode(type2)), request);
    EXPECT_TRUE(answer && answer->starts_with("NTLM "));
    // 5 is the length of "NTLM ". Without an answer the result is empty, and callers that read
    // fixed positions check the size first.
    return answer ? base64::Decode(answer->substr(5)).value() : Bytes{};
}

TEST(MsNlmpExample, NtowfV2) {
    EXPECT_EQ(NtowfV2("Password", "User", "Domain"), kNtowfV2FromSpec);
}

TEST(MsNlmpExample, ChallengeMessageIsRead) {
    const std::optional<ChallengeMessage> challenge = ReadChallengeMessage(kChallengeFromSpec);
    ASSERT_TRUE(challenge);
    // The bytes 33 82 8a e2 at offset 20, read lowest first.
    EXPECT_EQ(challenge->flags, 0xe28a8233u);
    EXPECT_EQ(challenge->serverChallenge, kServerChallenge);
    EXPECT_EQ(challenge->targetInfo, kTargetInfoFromSpec);
    // The example's list has pairs of type 2 and 1 only, and the time stamp would be one of type
    // 7.
    EXPECT_FALSE(challenge->timestamp);
}

TEST(MsNlmpExample, NtlmV2AndLmV2Responses) {
    // The response is the 16-byte proof followed by the very blob it was computed over, so both
    // parts are compared at once. The time passed is 0, as in the example.
    Bytes expected = kNtProofStrFromSpec;
    const Bytes blob = BlobFromSpec();
    expected.insert(expected.end(), blob.begin(), blob.end());
    EXPECT_EQ(NtlmV2Response(kNtowfV2FromSpec, kServerChallenge, kClientChallenge, 0,
                             kTargetInfoFromSpec),
              expected);
    EXPECT_EQ(LmV2Response(kNtowfV2FromSpec, kServerChallenge, kClientChallenge), kLmV2FromSpec);
}

// The whole way: "Domain\User" split, the example's responses in the message (at the clock's
// time, the example's being 0), the names in UTF-16LE and no workstation.
TEST(MsNlmpExample, SchemeAnswersWithTheExamplesAuthenticateMessage) {
    const auto scheme =
        MakeScheme({.user = "Domain\\User", .password = "Password"}, FixedSources());
    const Bytes type3 = Type3For(*scheme, kChallengeFromSpec);
    ASSERT_GE(type3.size(), 64u);
    // The signature with its closing zero, then the message type 3. The fields read below start at
    // 12 (LM), 20 (NT), 28 (domain), 36 (user), 44 (workstation) and 52 (session key), with the
    // flags at 60.
    EXPECT_EQ(Bytes(type3.begin(), type3.begin() + 12), Hex("4e544c4d53535000 03000000"));
    EXPECT_EQ(FieldOf(type3, 12), kLmV2FromSpec);
    const Bytes nt = FieldOf(type3, 20);
    EXPECT_EQ(nt, NtlmV2Response(kNtowfV2FromSpec, kServerChallenge, kClientChallenge,
                                 kFixedFileTime, kTargetInfoFromSpec));
    Bytes blob = BlobFromSpec();
    // Puts the clock's time over the example's zeros, lowest byte first, so the blob expected here
    // is built without NtlmV2Response. After the 16 bytes of the proof it must match in full.
    for (std::size_t i = 0; i < 8; ++i) blob[8 + i] = std::byte(kFixedFileTime >> (8 * i) & 0xFF);
    ASSERT_EQ(nt.size(), 16 + blob.size());
    EXPECT_EQ(Bytes(nt.begin() + 16, nt.end()), blob);
    EXPECT_EQ(FieldOf(type3, 28), Utf16Le("Domain"));
    EXPECT_EQ(FieldOf(type3, 36), Utf16Le("User"));
    EXPECT_EQ(FieldOf(type3, 44), Bytes{});
    EXPECT_EQ(FieldOf(type3, 52), Bytes{});
    const std::uint64_t flags = Little(type3, 60, 4);
    // The challenge's lowest flag byte is 0x33, which offers both Unicode (1) and OEM (2). The
    // answer has to settle on Unicode alone, since its names are in UTF-16LE.
    EXPECT_EQ(flags & (kUnicode | kNtlm | kExtendedSessionSecurity),
              kUnicode | kNtlm | kExtendedSessionSecurity);
    EXPECT_EQ(flags & kOem, 0u);
}

// The challenge itself names "Domain", but that must not fill the gap: the domain field stays
// empty and the key is made with an empty domain too. The two have to agree, or the proxy would
// compute another key.
TEST(Ntlm, UserWithoutDomainSendsAnEmptyDomain) {
    const auto scheme = MakeScheme({.user = "User", .password = "Password"}, FixedSources());
    const Bytes type3 = Type3For(*scheme, kChallengeFromSpec);
    EXPECT_EQ(FieldOf(type3, 28), Bytes{});
    EXPECT_EQ(FieldOf(type3, 36), Utf16Le("User"));
    const Key key = NtowfV2("Password", "User", "");
    EXPECT_EQ(FieldOf(type3, 12), LmV2Response(key, kServerChallenge, kClientChallenge));
}

// The proxy's time stamp is the blob's time, and the LM response is then 24 zeros.
TEST(Ntlm, ProxysTimestampIsUsedAndLmLeftEmpty) {
    // One pair of type 7 with 8 bytes, then the end of the list: 4 + 8 + 4 = 16 bytes, hence the
    // 10001000 below, placed right after the 48-byte header (30000000).
    const Bytes info = Hex("07000800 0102030405060708 00000000");
    Bytes type2 =
        Hex("4e544c4d53535000 02000000 00000000 30000000 05028a00 0123456789abcdef 0000000000000000"
            "10001000 30000000");
    type2.insert(type2.end(), info.begin(), info.end());
    // The clock stands at 1970, far from the time stamp, so a blob made with the clock's time
    // would not match.
    const auto scheme = MakeScheme({.user = "bob", .password = "pw"},
                                   FixedSources(WallClock::time_point(std::chrono::hours(1))));
    const Bytes type3 = Type3For(*scheme, type2);
    EXPECT_EQ(FieldOf(type3, 12), Bytes(24));
    const Key key = NtowfV2("pw", "bob", "");
    // The stamp's bytes 01 to 08 read lowest first.
    EXPECT_EQ(FieldOf(type3, 20),
              NtlmV2Response(key, kServerChallenge, kClientChallenge, 0x0807060504030201, info));
}

// Without one, the clock's time as a FILETIME.
TEST(Ntlm, ClockTimeWithoutTimestamp) {
    EXPECT_EQ(FileTimeOf(WallClock::time_point{}), 116'444'736'000'000'000u);
    EXPECT_EQ(FileTimeOf(kFixedTime), kFixedFileTime);
    // 15 microseconds are 150 ticks of 100 ns, so the part below a second must survive the
    // conversion.
    EXPECT_EQ(FileTimeOf(kFixedTime + std::chrono::microseconds(15)), kFixedFileTime + 150);

    const auto scheme = MakeScheme({.user = "bob", .password = "pw"},
                                   FixedSources(kFixedTime + std::chrono::hours(1)));
    const Bytes nt = FieldOf(Type3For(*scheme, kChallengeFromSpec), 20);
    ASSERT_GE(nt.size(), 32u);
    // 16 skips the proof and 8 the start of the blob. One hour is 3,600 times 10,000,000 ticks.
    EXPECT_EQ(Little(nt, 16 + 8, 8), kFixedFileTime + 36'000'000'000u);
}

TEST(Ntlm, UserIsUpperCasedForTheKeyAndTheDomainIsNot) {
    const Key key = NtowfV2("Password", "User", "Domain");
    EXPECT_EQ(NtowfV2("Password", "uSeR", "Domain"), key);
    EXPECT_NE(NtowfV2("Password", "User", "DOMAIN"), key);
    EXPECT_NE(NtowfV2("password", "User", "Domain"), key);
    // Beyond ASCII: the simple Unicode mapping.
    EXPECT_EQ(NtowfV2("pw", "jos\xC3\xA9 \xCE\xB1", "D"),
              NtowfV2("pw", "JOS\xC3\x89 \xCE\x91", "D"));
}

struct TextCase {
    const char* label;
    std::string utf8;
    Bytes utf16;
};

class Utf16Text : public testing::TestWithParam<TextCase> {};

TEST_P(Utf16Text, Converts) {
    EXPECT_EQ(Utf16Le(GetParam().utf8), GetParam().utf16);
}

// A valid sequence becomes one or two UTF-16 units: U+1F600 gives D83D DE00, stored as 3d d8 00
// de. Bytes that form no valid UTF-8 are each taken as Latin-1, so a lone E9 gives e9 00, and the
// cut sequence E2 82 gives two units. Overlong forms and encoded surrogates count as invalid and
// go the same way.
INSTANTIATE_TEST_SUITE_P(
    Ntlm, Utf16Text,
    testing::Values(TextCase{"ascii", "Ab1", Hex("41006200 3100")},
                    TextCase{"two_bytes", "\xC3\xA9", Hex("e900")},
                    TextCase{"three_bytes", "\xE2\x82\xAC", Hex("ac20")},
                    TextCase{"beyond_the_bmp", "\xF0\x9F\x98\x80", Hex("3dd8 00de")},
                    TextCase{"latin1_byte", "Jos\xE9", Hex("4a006f007300 e900")},
                    TextCase{"stray_bytes",
                             "a\xFF\x80"
                             "b",
                             Hex("6100 ff00 8000 6200")},
                    TextCase{"overlong_nul", "\xC0\x80", Hex("c000 8000")},
                    TextCase{"cut_sequence", "\xE2\x82", Hex("e200 8200")},
                    TextCase{"surrogate_in_utf8", "\xED\xA0\x80", Hex("ed00 a000 8000")}),
    rows::Named());

// A valid CHALLENGE_MESSAGE's header for the rows below to break: target name empty, the
// target information flag set and its field at 40.
Bytes Header(std::uint32_t infoLength, std::uint32_t infoOffset) {
    Bytes message =
        Hex("4e544c4d53535000 02000000 00000000 30000000 05028a00 0123456789abcdef "
            "0000000000000000");
    // The first value holds the length twice, as length and allocated length: 12 gives 0c 00 0c
    // 00. The length must fit in 16 bits, or the two halves would run into each other. The second
    // value is the offset.
    for (const std::uint64_t value :
         {std::uint64_t{infoLength} | std::uint64_t{infoLength} << 16, std::uint64_t{infoOffset}}) {
        for (int i = 0; i < 4; ++i) message.push_back(std::byte(value >> (8 * i) & 0xFF));
    }
    return message;
}

Bytes WithInfo(const Bytes& info) {
    // 48 is the size of what Header builds, so the list starts right behind its field.
    Bytes message = Header(static_cast<std::uint32_t>(info.size()), 48);
    message.insert(message.end(), info.begin(), info.end());
    return message;
}

// Overwrites in place and never grows the message, so at plus the size of bytes must stay within
// it. The message is taken by value, which leaves the shared constants as they are.
Bytes Replaced(Bytes message, std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), message.begin() + at);
    return message;
}

struct BrokenCase {
    const char* label;
    Bytes message;
};

class BrokenChallenge : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenChallenge, IsRefused) {
    EXPECT_FALSE(ReadChallengeMessage(GetParam().message));
}

// The scheme says so in its failure, with the cause callers decide by.
TEST_P(BrokenChallenge, SchemeFailsWithProxyAuthBroken) {
    const auto scheme = MakeScheme({.user = "bob", .password = "pw"}, FixedSources());
    const LegRequest request{"CONNECT", "upload.example.com:443"};
    // The first leg has to be out before a Type 2 means anything to the scheme, so each row starts
    // with it.
    ASSERT_TRUE(scheme->Answer(Offered("NTLM"), request));
    // No bytes are no token: the proxy started over, refusing.
    if (GetParam().message.empty()) {
        EXPECT_FALSE(scheme->Answer(Offered("NTLM "), request));
        return;
    }
    try {
        scheme->Answer(Offered("NTLM " + base64::Encode(GetParam().message)), request);
        ADD_FAILURE() << "no failure";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::ProxyAuth);
        EXPECT_EQ(failure.Cause(), Cause::ProxyAuthBroken);
        EXPECT_STREQ(failure.what(),
                     "The proxy's NTLM challenge is damaged: no Type 2 message, or fields "
                     "pointing outside it");
    }
    // A damaged challenge also ends the conversation: even a bare "NTLM", which would open a fresh
    // one, gets no answer from this scheme.
    EXPECT_FALSE(scheme->Answer(Offered("NTLM"), request));
}

// A pair of type 1 with 4 bytes, then the end of the list: 12 bytes, so WithInfo(kInfo) is 60
// bytes long.
const Bytes kInfo = Hex("01000400 53007600 00000000");

// Several rows miss by the least amount. The target name of 13 bytes at 48 ends at 61 in a message
// of 60, and the target information of 37 bytes at 68 ends at 105 in one of 104. In the wrapping
// row, offset 0xfffffff8 plus length 12 is 4 in 32 bits, so a sum of that width would look as if
// it fitted.
INSTANTIATE_TEST_SUITE_P(
    Ntlm, BrokenChallenge,
    testing::Values(
        BrokenCase{"empty", {}},
        BrokenCase{"truncated_header",
                   Bytes(kChallengeFromSpec.begin(), kChallengeFromSpec.begin() + 31)},
        BrokenCase{"signature_only", Of(std::string("NTLMSSP\0", 8))},
        BrokenCase{"wrong_signature", Replaced(kChallengeFromSpec, 0, Of("NTLMSSQ"))},
        BrokenCase{"negotiate_type", Replaced(kChallengeFromSpec, 8, Hex("01000000"))},
        BrokenCase{"authenticate_type", Replaced(kChallengeFromSpec, 8, Hex("03000000"))},
        BrokenCase{"type_in_high_bytes", Replaced(kChallengeFromSpec, 8, Hex("02000001"))},
        BrokenCase{"target_name_offset_past_the_end",
                   Replaced(kChallengeFromSpec, 16, Hex("00100000"))},
        BrokenCase{"target_name_length_past_the_end",
                   Replaced(kChallengeFromSpec, 12, Hex("ff00ff00"))},
        BrokenCase{"target_name_ends_one_past",
                   Replaced(WithInfo(kInfo), 12, Hex("0d000d00 30000000"))},
        BrokenCase{"target_info_offset_past_the_end",
                   Replaced(kChallengeFromSpec, 44, Hex("00010000"))},
        BrokenCase{"target_info_offset_wraps", Replaced(WithInfo(kInfo), 44, Hex("f8ffffff"))},
        BrokenCase{"target_info_length_past_the_end",
                   Replaced(kChallengeFromSpec, 40, Hex("25002500"))},
        BrokenCase{"target_info_flag_without_its_field",
                   Bytes(kChallengeFromSpec.begin(), kChallengeFromSpec.begin() + 40)},
        BrokenCase{"av_pairs_without_eol", WithInfo(Hex("01000400 53007600"))},
        BrokenCase{"av_pair_longer_than_the_list", WithInfo(Hex("01001000 53007600 00000000"))},
        BrokenCase{"av_pair_header_cut", WithInfo(Hex("010004"))},
        BrokenCase{"eol_cut", WithInfo(Hex("01000400 53007600 0000"))},
        BrokenCase{"timestamp_of_four_bytes", WithInfo(Hex("07000400 01020304 00000000"))},
        BrokenCase{"target_info_too_long_to_answer", WithInfo([] {
                       // One pair of 0xffd0 bytes and an end of zeros: a sound list of 65,496
                       // bytes, whose length still fits its 16-bit field. The answer would need 16
                       // + 28 + 65,496 + 4 = 65,544 bytes for the NT response, more than the
                       // 65,535 its own field can state.
                       Bytes info = Hex("0100d0ff");
                       info.resize(4 + 0xffd0 + 4);
                       return info;
                   }())}),
    rows::Named());

struct ValidCase {
    const char* label;
    Bytes message;
    // What must be read from the message: empty where the flag or the field is absent.
    Bytes targetInfo;
};

class OddButValidChallenge : public testing::TestWithParam<ValidCase> {};

TEST_P(OddButValidChallenge, IsRead) {
    const std::optional<ChallengeMessage> challenge = ReadChallengeMessage(GetParam().message);
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->serverChallenge, kServerChallenge);
    EXPECT_EQ(challenge->targetInfo, GetParam().targetInfo);
}

// The bounds count only where bytes are pointed to: a length of 0 passes with the offset
// 0xffffffff. The flag decides whether the target information is read at all, so kInfo is ignored
// once the flag is cleared. Bytes after the end of the list stay in, as the whole field is kept
// and not just its pairs.
INSTANTIATE_TEST_SUITE_P(
    Ntlm, OddButValidChallenge,
    testing::Values(
        // An old server's 32 bytes, without the target information's flag or field.
        ValidCase{"header_only",
                  Hex("4e544c4d53535000 02000000 00000000 20000000 05820000 0123456789abcdef"),
                  {}},
        ValidCase{"empty_target_info", WithInfo({}), {}},
        ValidCase{"empty_field_pointing_anywhere",
                  Replaced(WithInfo(kInfo), 12, Hex("00000000 ffffffff")), kInfo},
        ValidCase{"bytes_after_eol_kept", WithInfo(Hex("01000400 53007600 00000000 abcd")),
                  Hex("01000400 53007600 00000000 abcd")},
        ValidCase{"target_info_field_without_its_flag",
                  Replaced(WithInfo(kInfo), 20, Hex("05020000")),
                  {}}),
    rows::Named());

// A Type 2 in base64 ends in "=" as often as not: the token keeps its padding, at the end of
// the header as before another challenge.
TEST(NtlmScheme, ChallengeTokenKeepsItsPadding) {
    // Tokens with no, two and one "=" at the end, and one with "/" and "+" inside. In the longer
    // header the "=" of realm must not be mixed up with the token's padding.
    for (const std::string token : {"TlRM", "TlRMTQ==", "TlRMTVM=", "Tl/M+VM="}) {
        for (const std::string& value :
             {"NTLM " + token, "NTLM " + token + ", Basic realm=\"r\""}) {
            const std::vector<Challenge> challenges = Offered(value);
            ASSERT_FALSE(challenges.empty()) << value;
            EXPECT_TRUE(challenges[0].Is("NTLM"));
            EXPECT_EQ(challenges[0].token68, token) << value;
        }
    }
}

TEST(NtlmScheme, DescribesItself) {
    const auto scheme = MakeNtlm({.user = "bob", .password = ""});
    EXPECT_EQ(scheme->Name(), "NTLM");
    EXPECT_EQ(scheme->Description(), "NTLM");
    EXPECT_EQ(scheme->Rank(), 2);
    EXPECT_TRUE(scheme->NeedsPassword());
    EXPECT_TRUE(scheme->BoundToConnection());
    // Scheme names are matched without regard to case.
    EXPECT_TRUE(scheme->Understands(Offered("ntlm")));
    EXPECT_TRUE(scheme->Understands(Offered("NTLM " + base64::Encode(kChallengeFromSpec))));
    EXPECT_FALSE(scheme->Understands(Offered("Basic realm=\"r\"")));
    EXPECT_FALSE(scheme->Understands({}));
    // An empty password is a password.
    EXPECT_TRUE(scheme->HasCredential());
    // What counts is the user name left after the domain is split off, so "DOMAIN\" has none,
    // whatever the password.
    EXPECT_FALSE(MakeNtlm({.user = "", .password = "pw"})->HasCredential());
    EXPECT_FALSE(MakeNtlm({.user = "DOMAIN\\", .password = "pw"})->HasCredential());
}

TEST(NtlmScheme, LegsAreNegotiateThenAuthenticateThenNone) {
    const auto scheme = MakeNtlm({.user = "DOM\\bob", .password = "pw"});
    const LegRequest request{"POST", "http://upload.example.com/"};

    const std::optional<std::string> first = scheme->Answer(Offered("NTLM"), request);
    ASSERT_TRUE(first && first->starts_with("NTLM "));
    EXPECT_FALSE(scheme->LegCarriesBody());
    // The first message gives nothing away: its two fields, for domain and workstation, are empty
    // although the user came with the domain DOM. Both have the offset 0x20, which is the
    // message's own length of 32.
    EXPECT_EQ(base64::Decode(first->substr(5)),
              Hex("4e544c4d53535000 01000000 05820800 00000000 20000000 00000000 20000000"));

    const std::optional<std::string> second = scheme->Answer(
        Offered("NTLM " + base64::Encode(kChallengeFromSpec) + ", Basic realm=\"r\""), request);
    ASSERT_TRUE(second && second->starts_with("NTLM "));
    EXPECT_TRUE(scheme->LegCarriesBody());
    const Bytes type3 = base64::Decode(second->substr(5)).value();
    EXPECT_EQ(Little(type3, 8, 4), 3u);
    EXPECT_EQ(FieldOf(type3, 36), Utf16Le("bob"));
    // A random client challenge, at its place in the LMv2 response and in the blob.
    const Bytes lm = FieldOf(type3, 12);
    const Bytes nt = FieldOf(type3, 20);
    ASSERT_EQ(lm.size(), 24u);
    ASSERT_GE(nt.size(), 40u);
    // The client challenge follows the 16-byte proof in the LM response. In the NT response it
    // lies 16 bytes into the blob, at 16 + 16 = 32. Both must hold the same one, as the proxy
    // checks each response with the challenge it carries.
    EXPECT_TRUE(std::equal(lm.begin() + 16, lm.end(), nt.begin() + 32));
    EXPECT_NE(Bytes(lm.begin() + 16, lm.end()), Bytes(8));

    // Once the third message is out the conversation is spent. Another challenge then means a
    // refusal, and answering it would only repeat the same credential.
    EXPECT_FALSE(scheme->Answer(Offered("NTLM " + base64::Encode(kChallengeFromSpec)), request));
    EXPECT_FALSE(scheme->Answer(Offered("NTLM"), request));
}

// A second 407 that opens the conversation again refuses what the first leg sent.
TEST(NtlmScheme, SecondChallengeWithoutTokenIsARefusal) {
    const auto scheme = MakeNtlm({.user = "bob", .password = "pw"});
    const LegRequest request{"CONNECT", "upload.example.com:443"};
    ASSERT_TRUE(scheme->Answer(Offered("NTLM"), request));
    EXPECT_FALSE(scheme->Answer(Offered("NTLM"), request));
    // The refusal is final: a sound Type 2 arriving afterwards is not answered either.
    EXPECT_FALSE(scheme->Answer(Offered("NTLM " + base64::Encode(kChallengeFromSpec)), request));
}

TEST(NtlmScheme, TokenThatIsNotBase64FailsClearly) {
    const auto scheme = MakeNtlm({.user = "bob", .password = "pw"});
    const LegRequest request{"POST", "/"};
    ASSERT_TRUE(scheme->Answer(Offered("NTLM"), request));
    try {
        // "-" and "~" may stand in a header's token but not in standard base64, so the text gets
        // through the header's syntax and fails when it is decoded.
        scheme->Answer(Offered("NTLM abc-def~"), request);
        ADD_FAILURE() << "no failure";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Cause(), Cause::ProxyAuthBroken);
        EXPECT_STREQ(failure.what(), "The proxy's NTLM challenge is not base64");
    }
}

// Neither the password nor the NT hash, nor the key made of them, in any leg or failure.
TEST(NtlmScheme, SecretsNeverLeave) {
    const Identity identity{.user = "Domain\\User", .password = "Password"};
    // The password is searched for as plain bytes and as UTF-16LE, the form it is hashed in.
    const Bytes secrets[] = {Of("Password"), Utf16Le("Password"), kNtHashOfPassword,
                             Bytes(kNtowfV2FromSpec.begin(), kNtowfV2FromSpec.end())};
    // A failure might print a secret as hex digits, so each text is also searched for the
    // lower-case hex of every secret.
    const auto hexOf = [](const Bytes& bytes) {
        std::string hex;
        for (const std::byte b : bytes) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", std::to_integer<unsigned>(b));
            hex += digits;
        }
        return hex;
    };
    std::vector<Bytes> said;
    const auto scheme = MakeScheme(identity, FixedSources());
    said.push_back(Type3For(*scheme, kChallengeFromSpec));
    // Two ways to fail: a token that does not decode, and one that decodes to 40 bytes without the
    // signature.
    for (const std::string& token : {std::string("abc-def~"), base64::Encode(Bytes(40))}) {
        const auto failing = MakeScheme(identity, FixedSources());
        const LegRequest request{"POST", "/"};
        try {
            failing->Answer(Offered("NTLM"), request);
            failing->Answer(Offered("NTLM " + token), request);
        } catch (const UploadError& failure) {
            said.push_back(Of(failure.what()));
        }
    }
    // The Type 3 message and two failure texts. If a bad token did not throw, its text would be
    // absent and the search below would pass without having looked at it.
    ASSERT_EQ(said.size(), 3u);
    for (const Bytes& text : said) {
        for (const Bytes& secret : secrets) {
            EXPECT_FALSE(Contains(text, secret));
            EXPECT_FALSE(Contains(text, Of(hexOf(secret))));
        }
    }
}

// Without OpenSSL's legacy provider there is no MD4: a failure that says so, in a process of
// its own, where the provider was never loaded.
bool FailsWithoutLegacyProvider() {
    // The folder is new and nothing creates no-modules in it, so OpenSSL finds no provider there.
    // The variable has to be set before the first NtowfV2 of the process, since a provider already
    // loaded would still serve.
    const TempDir folder;
    ::setenv("OPENSSL_MODULES", (folder.Path() + "/no-modules").c_str(), 1);
    try {
        NtowfV2("Password", "User", "Domain");
    } catch (const UploadError& failure) {
        const std::string message = failure.what();
        return failure.Kind() == FailureKind::ProxyAuth &&
               message.find("legacy provider") != std::string::npos &&
               message.find("Password") == std::string::npos;
    }
    return false;
}

TEST(NtlmDeathTest, MissingLegacyProviderFailsClearly) {
    // The threadsafe style runs the test program anew for the child. A plain fork would inherit a
    // provider that earlier tests had loaded, and the key would then be computed without a
    // failure.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(FailsWithoutLegacyProvider() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
