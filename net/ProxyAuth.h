// Answers a proxy that asks who we are (a 407): Basic (RFC 7617) and Digest (RFC 7616: MD5
// and SHA-256, with and without "-sess", qop=auth), whichever of those it offers is strongest,
// and only once: a second 407 means the proxy refused what we gave.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct ReplyHead;

// One challenge of a Proxy-Authenticate header: its scheme as written, its parameters (names
// in lower case, values unquoted) or its token68.
struct Challenge {
    std::string scheme;
    std::vector<std::pair<std::string, std::string>> params;
    std::string token68;

    std::optional<std::string_view> Param(std::string_view name) const;
};

// Every challenge of the headers' values, in order: one header may list several, and
// parameters follow the scheme they belong to.
std::vector<Challenge> ParseChallenges(std::span<const std::string_view> values);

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

// The Proxy-Authorization value of Basic: "Basic " and base64 of "user:password".
std::string BasicAuthorization(std::string_view user, std::string_view password);

class ProxyAuthenticator {
  public:
    // `user` and `password` as given; both empty when none were.
    ProxyAuthenticator(std::string user, std::string password);

    // The Proxy-Authorization value for a request `method` `uri`; empty while no challenge
    // was taken.
    std::string Authorization(std::string_view method, std::string_view uri) const;
    // Takes the challenges of a 407: from then on Authorization answers the strongest one
    // this program speaks. Throws UploadError (FailureKind::ProxyAuth) when there is none, when
    // no user name and password were given, or when one challenge was taken already: the
    // proxy then refused the answer.
    void Take(const ReplyHead& head);
    // The scheme answered, as "Basic" or "Digest SHA-256"; empty while none was asked for.
    std::string Scheme() const;

  private:
    std::string user_;
    std::string password_;
    std::optional<Challenge> chosen_;
};

}  // namespace net
