#include "net/auth/Ntlm.h"

#include <locale.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cwctype>
#include <initializer_list>
#include <string>

#include "common/PrintableText.h"
#include "common/UploadError.h"

namespace net::auth::ntlm {
namespace {

constexpr std::array<std::byte, 8> kSignature = {std::byte{'N'}, std::byte{'T'}, std::byte{'L'},
                                                 std::byte{'M'}, std::byte{'S'}, std::byte{'S'},
                                                 std::byte{'P'}, std::byte{0}};
constexpr std::size_t kChallengeHeader = 32;          // up to the server challenge
constexpr std::size_t kChallengeWithTargetInfo = 48;  // and the target information's field
constexpr std::size_t kAuthenticateHeader = 64;
constexpr std::uint16_t kAvEol = 0;
constexpr std::uint16_t kAvTimestamp = 7;
// The NTLMv2 response is the target information and 48 bytes, and its length a 16-bit field.
constexpr std::size_t kMaxTargetInfo = 0xFFFF - 48;
// What the AUTHENTICATE_MESSAGE says was agreed: the texts in it are UTF-16LE.
constexpr std::uint32_t kAuthenticateFlags =
    kUnicode | kNtlm | kAlwaysSign | kExtendedSessionSecurity;

std::uint64_t Little(std::span<const std::byte> bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | std::to_integer<std::uint64_t>(bytes[at + i]);
    return value;
}

void PutLittle(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[at + i] = std::byte(value >> (8 * i) & 0xFF);
}

void Append(Bytes& bytes, std::span<const std::byte> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// The parts one after the other.
Bytes Joined(std::initializer_list<std::span<const std::byte>> parts) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    Bytes joined(size);
    auto at = joined.begin();
    for (const auto part : parts) at = std::copy(part.begin(), part.end(), at);
    return joined;
}

void AppendLittle(Bytes& bytes, std::uint64_t value, std::size_t size) {
    bytes.resize(bytes.size() + size);
    PutLittle(bytes, bytes.size() - size, value, size);
}

// Wipes a secret when it goes out of scope, however the scope is left.
class Wiped {
  public:
    Wiped(void* data, std::size_t size) : data_(data), size_(size) {}
    ~Wiped() { OPENSSL_cleanse(data_, size_); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

  private:
    void* data_;
    std::size_t size_;
};

// The bytes a field (length, allocated length, 32-bit offset) at `at` points to; none when
// they lie outside the message. An empty field may point anywhere.
std::optional<std::span<const std::byte>> Field(std::span<const std::byte> message,
                                                std::size_t at) {
    const std::uint64_t length = Little(message, at, 2);
    const std::uint64_t offset = Little(message, at + 4, 4);
    if (length == 0) return std::span<const std::byte>{};
    if (offset > message.size() || length > message.size() - offset) return std::nullopt;
    return message.subspan(offset, length);
}

// Walks the AV pairs up to MsvAvEOL, taking MsvAvTimestamp; false for a list that runs past
// its end, ends without MsvAvEOL or holds a timestamp of another size.
bool ReadAvPairs(std::span<const std::byte> pairs, ChallengeMessage& into) {
    if (pairs.empty()) return true;
    std::size_t at = 0;
    while (pairs.size() - at >= 4) {
        const std::uint64_t id = Little(pairs, at, 2);
        const std::uint64_t length = Little(pairs, at + 2, 2);
        at += 4;
        if (length > pairs.size() - at) return false;
        if (id == kAvEol) return true;
        if (id == kAvTimestamp) {
            if (length != 8) return false;
            if (!into.timestamp) into.timestamp = Little(pairs, at, 8);
        }
        at += length;
    }
    return false;
}

std::u32string CodePoints(std::string_view text) {
    std::u32string points;
    points.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        char32_t point = length <= 1 ? byte(0) : byte(0) & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) point = point << 6 | (byte(i) & 0x3F);
        points += point;
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return points;
}

Bytes Utf16LeOf(std::u32string_view points) {
    Bytes bytes;
    bytes.reserve(4 * points.size());
    for (const char32_t point : points) {
        if (point < 0x10000) {
            AppendLittle(bytes, point, 2);
        } else {
            AppendLittle(bytes, 0xD800 + ((point - 0x10000) >> 10), 2);
            AppendLittle(bytes, 0xDC00 + ((point - 0x10000) & 0x3FF), 2);
        }
    }
    return bytes;
}

// The simple upper-case mapping of C.UTF-8, whatever locale the program runs in; ASCII alone
// where that locale is missing.
char32_t Upper(char32_t point) {
    struct Utf8Locale {
        locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        ~Utf8Locale() {
            if (locale != locale_t{}) ::freelocale(locale);
        }
    };
    static const Utf8Locale utf8;
    if (point < 0x80) return point >= 'a' && point <= 'z' ? point - 'a' + 'A' : point;
    if (utf8.locale == locale_t{}) return point;
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(point), utf8.locale));
}

// MD4, which OpenSSL 3 keeps in its legacy provider: loaded once into a library context of
// the program's own, so that nothing else the program does sees the legacy algorithms.
class LegacyMd4 {
  public:
    LegacyMd4() {
        context_ = OSSL_LIB_CTX_new();
        if (context_ != nullptr) provider_ = OSSL_PROVIDER_load(context_, "legacy");
        if (provider_ != nullptr) digest_ = EVP_MD_fetch(context_, "MD4", nullptr);
        // A failed load leaves its reasons queued, where a later TLS call would read them.
        if (digest_ == nullptr) ERR_clear_error();
    }
    ~LegacyMd4() {
        EVP_MD_free(digest_);
        if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
        OSSL_LIB_CTX_free(context_);
    }
    LegacyMd4(const LegacyMd4&) = delete;
    LegacyMd4& operator=(const LegacyMd4&) = delete;

    const EVP_MD* Digest() const { return digest_; }

  private:
    OSSL_LIB_CTX* context_ = nullptr;
    OSSL_PROVIDER* provider_ = nullptr;
    EVP_MD* digest_ = nullptr;
};

const EVP_MD* Md4() {
    static const LegacyMd4 md4;
    if (md4.Digest() == nullptr) {
        throw UploadError(FailureKind::ProxyAuth,
                          "NTLM needs MD4, which OpenSSL gives only in its legacy provider "
                          "(ossl-modules/legacy.so of libssl3), and that cannot be loaded");
    }
    return md4.Digest();
}

const unsigned char* Data(std::span<const std::byte> bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

Key HmacMd5(std::span<const std::byte> key, std::span<const std::byte> data) {
    Key mac{};
    std::size_t size = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, key.data(), key.size(), Data(data),
                  data.size(), reinterpret_cast<unsigned char*>(mac.data()), mac.size(),
                  &size) == nullptr ||
        size != mac.size()) {
        ERR_clear_error();
        throw UploadError(FailureKind::Internal, "OpenSSL cannot compute HMAC-MD5 for NTLM");
    }
    return mac;
}

Nonce RandomNonce() {
    Nonce nonce{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size()) != 1) {
        ERR_clear_error();
        throw UploadError(FailureKind::Internal,
                          "The system gives no random bytes for the NTLM client challenge");
    }
    return nonce;
}

std::string Base64(std::span<const std::byte> bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), Data(bytes),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The bytes of a token68 in base64, its padding optional; none for another text.
std::optional<Bytes> FromBase64(std::string_view token) {
    constexpr std::size_t kLongest = 1 << 20;
    std::string text(token);
    if (text.size() > kLongest || text.size() % 4 == 1) return std::nullopt;
    while (text.size() % 4 != 0) text += '=';
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    Bytes bytes(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0 || static_cast<std::size_t>(length) < padding) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

UploadError Unreadable(const std::string& what) {
    return UploadError(FailureKind::ProxyAuth, "The proxy's NTLM challenge " + what,
                       Cause::ProxyAuthBroken);
}

class NtlmScheme final : public Scheme {
  public:
    NtlmScheme(const Identity& identity, Sources sources)
        : password_(identity.password), sources_(std::move(sources)) {
        const std::size_t backslash = identity.user.find('\\');
        if (backslash == std::string::npos) {
            user_ = identity.user;
        } else {
            domain_ = identity.user.substr(0, backslash);
            user_ = identity.user.substr(backslash + 1);
        }
    }
    ~NtlmScheme() override { OPENSSL_cleanse(password_.data(), password_.size()); }
    NtlmScheme(const NtlmScheme&) = delete;
    NtlmScheme& operator=(const NtlmScheme&) = delete;

    std::string_view Name() const override { return "NTLM"; }
    int Rank() const override { return 2; }
    bool NeedsPassword() const override { return true; }
    bool BoundToConnection() const override { return true; }
    bool Understands(std::span<const Challenge> offered) const override {
        return std::any_of(offered.begin(), offered.end(),
                           [](const Challenge& challenge) { return challenge.Is("NTLM"); });
    }
    // The password may be empty: an account may have none.
    bool HasCredential() const override { return !user_.empty(); }

    std::optional<std::string> Answer(std::span<const Challenge> offered,
                                      const LegRequest&) override {
        carriesBody_ = false;
        switch (legs_++) {
            case 0:
                return "NTLM " + Base64(NegotiateMessage());
            case 1: {
                const auto withToken =
                    std::find_if(offered.begin(), offered.end(), [](const Challenge& challenge) {
                        return challenge.Is("NTLM") && !challenge.token68.empty();
                    });
                // The proxy opens the conversation again: what was sent is refused.
                if (withToken == offered.end()) return std::nullopt;
                const std::string answer = "NTLM " + Base64(Authenticate(withToken->token68));
                carriesBody_ = true;
                return answer;
            }
            default:
                legs_ = 2;
                return std::nullopt;
        }
    }
    bool LegCarriesBody() const override { return carriesBody_; }

  private:
    Bytes Authenticate(std::string_view token) const {
        const std::optional<Bytes> bytes = FromBase64(token);
        if (!bytes) throw Unreadable("is not base64");
        const std::optional<ChallengeMessage> challenge = ReadChallengeMessage(*bytes);
        if (!challenge)
            throw Unreadable("is damaged: no Type 2 message, or fields pointing outside it");
        Key key = NtowfV2(password_, user_, domain_);
        const Wiped wipeKey(key.data(), key.size());
        const Nonce client = sources_.clientChallenge ? sources_.clientChallenge() : RandomNonce();
        const std::uint64_t time = challenge->timestamp.value_or(FileTimeOf(sources_.now()));
        const Bytes nt =
            NtlmV2Response(key, challenge->serverChallenge, client, time, challenge->targetInfo);
        // With the proxy's time stamp the LM response is left empty (MS-NLMP 3.1.5.1.2).
        const Bytes lm = challenge->timestamp
                             ? Bytes(24)
                             : LmV2Response(key, challenge->serverChallenge, client);
        const Bytes domain = Utf16Le(domain_);
        const Bytes user = Utf16Le(user_);
        return AuthenticateMessage({.lmResponse = lm,
                                    .ntResponse = nt,
                                    .domain = domain,
                                    .user = user,
                                    .workstation = {},
                                    .flags = kAuthenticateFlags});
    }

    std::string domain_;
    std::string user_;
    std::string password_;
    Sources sources_;
    int legs_ = 0;
    bool carriesBody_ = false;
};

}  // namespace

std::optional<ChallengeMessage> ReadChallengeMessage(std::span<const std::byte> message) {
    if (message.size() < kChallengeHeader ||
        !std::equal(kSignature.begin(), kSignature.end(), message.begin()) ||
        Little(message, 8, 4) != 2 || !Field(message, 12)) {
        return std::nullopt;
    }
    ChallengeMessage challenge;
    challenge.flags = static_cast<std::uint32_t>(Little(message, 20, 4));
    std::copy_n(message.begin() + 24, challenge.serverChallenge.size(),
                challenge.serverChallenge.begin());
    if ((challenge.flags & kTargetInfo) == 0) return challenge;
    if (message.size() < kChallengeWithTargetInfo) return std::nullopt;
    const std::optional<std::span<const std::byte>> info = Field(message, 40);
    if (!info || info->size() > kMaxTargetInfo || !ReadAvPairs(*info, challenge))
        return std::nullopt;
    challenge.targetInfo.assign(info->begin(), info->end());
    return challenge;
}

Bytes Utf16Le(std::string_view text) {
    return Utf16LeOf(CodePoints(text));
}

Key NtowfV2(std::string_view password, std::string_view user, std::string_view domain) {
    std::u32string passwordPoints = CodePoints(password);
    const Wiped wipePoints(passwordPoints.data(), passwordPoints.size() * sizeof(char32_t));
    Bytes passwordText = Utf16LeOf(passwordPoints);
    const Wiped wipeText(passwordText.data(), passwordText.size());
    Key ntHash{};
    const Wiped wipeHash(ntHash.data(), ntHash.size());
    unsigned int size = 0;
    if (EVP_Digest(passwordText.data(), passwordText.size(),
                   reinterpret_cast<unsigned char*>(ntHash.data()), &size, Md4(), nullptr) != 1 ||
        size != ntHash.size()) {
        ERR_clear_error();
        throw UploadError(FailureKind::Internal, "OpenSSL cannot compute MD4 for NTLM");
    }
    std::u32string identity = CodePoints(user);
    std::transform(identity.begin(), identity.end(), identity.begin(), Upper);
    identity += CodePoints(domain);
    return HmacMd5(ntHash, Utf16LeOf(identity));
}

Bytes NtlmV2Response(const Key& key, const Nonce& serverChallenge, const Nonce& clientChallenge,
                     std::uint64_t time, std::span<const std::byte> targetInfo) {
    // The client's blob (NTLMv2_CLIENT_CHALLENGE): versions 1 and 1, reserved zeros, the
    // time, the client challenge, zeros, the target information and zeros again.
    Bytes blob = {std::byte{1}, std::byte{1}};
    blob.resize(8);
    AppendLittle(blob, time, 8);
    Append(blob, clientChallenge);
    AppendLittle(blob, 0, 4);
    Append(blob, targetInfo);
    AppendLittle(blob, 0, 4);
    const Key proof = HmacMd5(key, Joined({serverChallenge, blob}));
    return Joined({proof, blob});
}

Bytes LmV2Response(const Key& key, const Nonce& serverChallenge, const Nonce& clientChallenge) {
    const Key mac = HmacMd5(key, Joined({serverChallenge, clientChallenge}));
    return Joined({mac, clientChallenge});
}

std::uint64_t FileTimeOf(WallClock::time_point at) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    constexpr std::int64_t kUnixEpoch = 116'444'736'000'000'000;  // 1970 in ticks since 1601
    // The clock's nanoseconds reach back to 1677 only: the sum is never negative.
    const std::int64_t ticks = std::chrono::duration_cast<Ticks>(at.time_since_epoch()).count();
    return static_cast<std::uint64_t>(ticks + kUnixEpoch);
}

Bytes NegotiateMessage() {
    // No domain and no workstation: both fields empty, pointing at the message's end.
    Bytes message(kSignature.begin(), kSignature.end());
    AppendLittle(message, 1, 4);
    AppendLittle(message, kNegotiateFlags, 4);
    for (int field = 0; field < 2; ++field) {
        AppendLittle(message, 0, 4);
        AppendLittle(message, kChallengeHeader, 4);
    }
    return message;
}

Bytes AuthenticateMessage(const AuthenticateFields& fields) {
    Bytes message(kAuthenticateHeader);
    std::copy(kSignature.begin(), kSignature.end(), message.begin());
    PutLittle(message, 8, 3, 4);
    const auto put = [&](std::size_t at, std::span<const std::byte> field) {
        if (field.size() > 0xFFFF)
            throw UploadError(FailureKind::ProxyAuth, "A field of the NTLM answer is too long");
        PutLittle(message, at, field.size(), 2);
        PutLittle(message, at + 2, field.size(), 2);
        PutLittle(message, at + 4, message.size(), 4);
        Append(message, field);
    };
    put(28, fields.domain);
    put(36, fields.user);
    put(44, fields.workstation);
    put(12, fields.lmResponse);
    put(20, fields.ntResponse);
    put(52, {});  // no session key
    PutLittle(message, 60, fields.flags, 4);
    return message;
}

std::unique_ptr<Scheme> MakeScheme(const Identity& identity, Sources sources) {
    return std::make_unique<NtlmScheme>(identity, std::move(sources));
}

}  // namespace net::auth::ntlm

namespace net::auth {

std::unique_ptr<Scheme> MakeNtlm(const Identity& identity) {
    return ntlm::MakeScheme(identity, {});
}

}  // namespace net::auth
