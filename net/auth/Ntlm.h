// NTLM (MS-NLMP), NTLMv2 only: a NEGOTIATE_MESSAGE opens the conversation on the connection,
// the proxy's CHALLENGE_MESSAGE is answered with an AUTHENTICATE_MESSAGE. Neither LM nor
// NTLMv1 is ever sent, whatever the proxy's flags ask. Nothing of the password, and nothing
// computed from it, leaves this file but the NTLMv2 and LMv2 responses.
//
// The user's "DOMAIN\NAME" gives the domain (split at the first backslash); without one the
// domain is empty, which Windows and Samba take as the server's own. The workstation is sent
// empty: the proxy learns no host name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/WallClock.h"
#include "net/auth/Scheme.h"

namespace net::auth {

// The scheme "NTLM": Rank 2, bound to its connection, its first leg carries no body.
std::unique_ptr<Scheme> MakeNtlm(const Identity& identity);

namespace ntlm {

using Bytes = std::vector<std::byte>;
using Nonce = std::array<std::byte, 8>;  // a server or client challenge
using Key = std::array<std::byte, 16>;   // NTOWFv2's result, the response key

// Negotiate flags (MS-NLMP 2.2.2.5).
inline constexpr std::uint32_t kUnicode = 0x00000001;
inline constexpr std::uint32_t kOem = 0x00000002;
inline constexpr std::uint32_t kRequestTarget = 0x00000004;
inline constexpr std::uint32_t kNtlm = 0x00000200;
inline constexpr std::uint32_t kAlwaysSign = 0x00008000;
inline constexpr std::uint32_t kExtendedSessionSecurity = 0x00080000;
inline constexpr std::uint32_t kTargetInfo = 0x00800000;
// What the NEGOTIATE_MESSAGE asks for.
inline constexpr std::uint32_t kNegotiateFlags =
    kUnicode | kRequestTarget | kNtlm | kAlwaysSign | kExtendedSessionSecurity;

// What a CHALLENGE_MESSAGE gives.
struct ChallengeMessage {
    std::uint32_t flags = 0;
    Nonce serverChallenge{};
    Bytes targetInfo;  // the AV pairs as sent, MsvAvEOL included; may be empty
    std::optional<std::uint64_t> timestamp;  // MsvAvTimestamp, a FILETIME
};

// A CHALLENGE_MESSAGE as the proxy sent it (base64 decoded); none when it is not one, or
// any offset or length in it points outside it.
std::optional<ChallengeMessage> ReadChallengeMessage(std::span<const std::byte> message);

// UTF-16LE of a UTF-8 text; a byte that starts no valid UTF-8 sequence is taken as Latin-1.
Bytes Utf16Le(std::string_view text);

// NTOWFv2: HMAC-MD5 keyed with MD4(UTF-16LE(password)) over UTF-16LE(upper-case user and
// domain). Upper case is the simple Unicode mapping (towupper of C.UTF-8). Throws
// UploadError when OpenSSL's legacy provider, which alone holds MD4, cannot be loaded.
Key NtowfV2(std::string_view password, std::string_view user, std::string_view domain);

// The NTLMv2 response: NTProofStr followed by the client's blob (time, client challenge and
// the target information).
Bytes NtlmV2Response(const Key& key, const Nonce& serverChallenge, const Nonce& clientChallenge,
                     std::uint64_t time, std::span<const std::byte> targetInfo);
// The LMv2 response: HMAC-MD5 over both challenges, then the client challenge.
Bytes LmV2Response(const Key& key, const Nonce& serverChallenge, const Nonce& clientChallenge);

// A point of the wall clock as a FILETIME (100 ns since 1601-01-01 UTC).
std::uint64_t FileTimeOf(WallClock::time_point at);

Bytes NegotiateMessage();

// The fields of an AUTHENTICATE_MESSAGE; the texts already UTF-16LE.
struct AuthenticateFields {
    std::span<const std::byte> lmResponse;
    std::span<const std::byte> ntResponse;
    std::span<const std::byte> domain;
    std::span<const std::byte> user;
    std::span<const std::byte> workstation;
    std::uint32_t flags = 0;
};
// Throws UploadError (FailureKind::ProxyAuth) for a field longer than the message can say.
Bytes AuthenticateMessage(const AuthenticateFields& fields);

// Where the scheme takes the time and its client challenge from; tests fix both.
struct Sources {
    Now now = WallClock::now;
    std::function<Nonce()> clientChallenge;  // none: RAND_bytes
};
std::unique_ptr<Scheme> MakeScheme(const Identity& identity, Sources sources);

}  // namespace ntlm
}  // namespace net::auth
