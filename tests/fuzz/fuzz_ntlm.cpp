// The reader of NTLM's CHALLENGE_MESSAGE, which a hostile proxy writes: any bytes are read
// within their bounds or refused, and what is read is answered with an AUTHENTICATE_MESSAGE
// whose every field lies within it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/UploadError.h"
#include "net/auth/Ntlm.h"
#include "tests/support/Base64.h"

namespace {

using namespace net::auth;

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
    const Challenge offered{"NTLM", {}, base64::Encode(bytes)};
    try {
        scheme->Answer({&opening, 1}, request);
        const std::optional<std::string> answer = scheme->Answer({&offered, 1}, request);
        if (!answer || !answer->starts_with("NTLM ")) __builtin_trap();
        const std::optional<ntlm::Bytes> message =
            base64::Decode(std::string_view(*answer).substr(5));
        if (!message) __builtin_trap();
        CheckAuthenticate(*message);
    } catch (const UploadError&) {
        __builtin_trap();  // a message the reader took must be answered
    }
    return 0;
}
