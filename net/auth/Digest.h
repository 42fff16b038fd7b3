// Digest (RFC 7616): MD5 and SHA-256, with and without "-sess", qop=auth; the strongest
// challenge offered is answered, and once more only when the proxy says the nonce was stale.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/auth/Scheme.h"

namespace net::auth {

enum class DigestAlgorithm { Md5, Md5Sess, Sha256, Sha256Sess };

// The algorithm a Digest challenge names (MD5 when it names none); none for one we do not know.
std::optional<DigestAlgorithm> DigestAlgorithmOf(const Challenge& challenge);

// What the Digest "response" of qop=auth is computed from.
struct DigestInput {
    DigestAlgorithm algorithm = DigestAlgorithm::Md5;
    std::string_view user;
    std::string_view password;
    std::string_view realm;
    std::string_view nonce;
    std::string_view cnonce;
    std::string_view nc;  // the nonce count, eight hex digits
    std::string_view method;
    std::string_view uri;  // the request target as the request line has it
};

// The "response" value: lower-case hex of the algorithm's hash, through OpenSSL's EVP.
std::string DigestResponse(const DigestInput& input);

std::unique_ptr<Scheme> MakeDigest(const Identity& identity);

}  // namespace net::auth
