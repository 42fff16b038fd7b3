// The reader of NTLM's CHALLENGE_MESSAGE, which a hostile proxy writes: any bytes are read
// within their bounds or refused, and what is read is answered with an AUTHENTICATE_MESSAGE
// whose every field lies within it.
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>

#include "common/UploadError.h"
#include "net/auth/Ntlm.h"

namespace {

using namespace net::auth;

std::string Base64(std::span<const std::byte> bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

ntlm::Bytes FromBase64(std::string_view text) {
    ntlm::Bytes bytes(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) __builtin_trap();
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

std::uint64_t Little(std::span<const std::byte> bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | std::to_integer<unsigned>(bytes[at + i]);
    return value;
}

void CheckAuthenticate(std::span<const std::byte> message) {
    if (message.size() < 64) __builtin_trap();
    for (const std::size_t at : {12, 20, 28, 36, 44, 52}) {
        if (Little(message, at + 4, 4) + Little(message, at, 2) > message.size()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    const std::optional<ntlm::ChallengeMessage> challenge = ntlm::ReadChallengeMessage(bytes);
    if (!challenge) return 0;
    if (challenge->targetInfo.size() > size) __builtin_trap();
    if (challenge->timestamp && challenge->targetInfo.empty()) __builtin_trap();

    static const ntlm::Nonce kClient{};
    const auto scheme = ntlm::MakeScheme(
        {.user = "DOMAIN\\user", .password = "secret"},
        {.now = [] { return WallClock::time_point{}; }, .clientChallenge = [] { return kClient; }});
    const LegRequest request{"POST", "/"};
    const Challenge opening{"NTLM", {}, {}};
    const Challenge offered{"NTLM", {}, Base64(bytes)};
    try {
        scheme->Answer({&opening, 1}, request);
        const std::optional<std::string> answer = scheme->Answer({&offered, 1}, request);
        if (!answer || !answer->starts_with("NTLM ")) __builtin_trap();
        CheckAuthenticate(FromBase64(std::string_view(*answer).substr(5)));
    } catch (const UploadError&) {
        __builtin_trap();  // a message the reader took must be answered
    }
    return 0;
}
