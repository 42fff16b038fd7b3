#include "net/auth/Digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "common/AsciiText.h"
#include "common/UploadError.h"

namespace net::auth {
namespace {

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

UploadError DigestFailed() {
    return UploadError(FailureKind::Connection, "OpenSSL could not compute the digest");
}

std::string Hex(std::span<const unsigned char> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

class Hasher {
  public:
    explicit Hasher(DigestAlgorithm algorithm)
        : md_(algorithm == DigestAlgorithm::Sha256 || algorithm == DigestAlgorithm::Sha256Sess
                  ? EVP_sha256()
                  : EVP_md5()),
          context_(EVP_MD_CTX_new()) {
        if (!context_ || md_ == nullptr) throw DigestFailed();
    }

    // Lower-case hex of the hash of the pieces joined by ":".
    std::string operator()(std::initializer_list<std::string_view> pieces) {
        if (EVP_DigestInit_ex(context_.get(), md_, nullptr) != 1) throw DigestFailed();
        bool first = true;
        for (const std::string_view piece : pieces) {
            if ((!first && EVP_DigestUpdate(context_.get(), ":", 1) != 1) ||
                EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) != 1)
                throw DigestFailed();
            first = false;
        }
        std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), value.data(), &length) != 1) throw DigestFailed();
        return Hex(std::span(value).first(length));
    }

  private:
    const EVP_MD* md_;
    std::unique_ptr<EVP_MD_CTX, DigestFree> context_;
};

bool IsSession(DigestAlgorithm algorithm) {
    return algorithm == DigestAlgorithm::Md5Sess || algorithm == DigestAlgorithm::Sha256Sess;
}

const char* AlgorithmName(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5:
            return "MD5";
        case DigestAlgorithm::Md5Sess:
            return "MD5-sess";
        case DigestAlgorithm::Sha256:
            return "SHA-256";
        case DigestAlgorithm::Sha256Sess:
            return "SHA-256-sess";
    }
    return "";
}

bool OffersQopAuth(const Challenge& challenge) {
    const std::optional<std::string_view> qop = challenge.Param("qop");
    if (!qop) return false;
    std::string_view rest = *qop;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (EqualsIgnoringCase(TrimBlanks(rest.substr(0, comma)), "auth")) return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// How strong an answer to a Digest challenge is; 0 for one this program cannot give.
int Strength(const Challenge& challenge) {
    const std::optional<DigestAlgorithm> algorithm = DigestAlgorithmOf(challenge);
    const std::optional<std::string_view> realm = challenge.Param("realm");
    const std::optional<std::string_view> nonce = challenge.Param("nonce");
    if (!algorithm || !realm || !nonce || nonce->empty() || !OffersQopAuth(challenge)) return 0;
    // What the answer echoes must not break the request's head.
    for (const auto& [name, value] : challenge.params)
        if (HasControl(value)) return 0;
    return *algorithm == DigestAlgorithm::Sha256 || *algorithm == DigestAlgorithm::Sha256Sess ? 3
                                                                                              : 2;
}

// A quoted string: '"' and '\' escaped.
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// A user name that a quoted string cannot carry goes as username* (RFC 8187's encoding).
bool NeedsExtendedName(std::string_view user) {
    return std::any_of(user.begin(), user.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte >= 0x7F;
    });
}

std::string ExtendedValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string value = "UTF-8''";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("!#$&+-.^_`|~", c) != nullptr) {
            value += c;
        } else {
            value += '%';
            value += kHex[byte >> 4];
            value += kHex[byte & 0xF];
        }
    }
    return value;
}

std::string NewCnonce() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw DigestFailed();
    return Hex(bytes);
}

const Challenge* Strongest(std::span<const Challenge> offered) {
    const Challenge* best = nullptr;
    for (const Challenge& challenge : offered)
        if (Strength(challenge) > (best ? Strength(*best) : 0)) best = &challenge;
    return best;
}

class Digest final : public Scheme {
  public:
    explicit Digest(const Identity& identity) : identity_(identity) {}

    std::string_view Name() const override { return "Digest"; }
    std::string Description() const override {
        return std::string("Digest ") + AlgorithmName(algorithm_);
    }
    int Rank() const override { return 3; }
    bool NeedsPassword() const override { return true; }
    bool BoundToConnection() const override { return false; }
    bool Understands(std::span<const Challenge> offered) const override {
        return Strongest(offered) != nullptr;
    }
    bool HasCredential() const override {
        return !identity_.user.empty() || !identity_.password.empty();
    }
    std::optional<std::string> Answer(std::span<const Challenge> offered,
                                      const LegRequest& request) override;

  private:
    const Identity& identity_;
    DigestAlgorithm algorithm_ = DigestAlgorithm::Md5;
    int answers_ = 0;
};

std::optional<std::string> Digest::Answer(std::span<const Challenge> offered,
                                          const LegRequest& request) {
    const Challenge* chosen = Strongest(offered);
    // A second challenge is a refusal, unless the proxy only found the nonce stale.
    const bool stale = chosen && EqualsIgnoringCase(chosen->Param("stale").value_or(""), "true");
    if (chosen == nullptr || answers_ >= 2 || (answers_ == 1 && !stale)) return std::nullopt;
    ++answers_;
    algorithm_ = DigestAlgorithmOf(*chosen).value_or(DigestAlgorithm::Md5);
    const std::string_view realm = chosen->Param("realm").value_or("");
    const std::string_view nonce = chosen->Param("nonce").value_or("");
    const std::string cnonce = NewCnonce();
    // Every nonce is answered once: the first count.
    constexpr std::string_view kCount = "00000001";
    const std::string response = DigestResponse({.algorithm = algorithm_,
                                                 .user = identity_.user,
                                                 .password = identity_.password,
                                                 .realm = realm,
                                                 .nonce = nonce,
                                                 .cnonce = cnonce,
                                                 .nc = kCount,
                                                 .method = request.method,
                                                 .uri = request.uri});
    std::string value = "Digest ";
    value += NeedsExtendedName(identity_.user) ? "username*=" + ExtendedValue(identity_.user)
                                               : "username=" + Quoted(identity_.user);
    value +=
        ", realm=" + Quoted(realm) + ", nonce=" + Quoted(nonce) + ", uri=" + Quoted(request.uri);
    if (const auto named = chosen->Param("algorithm"))
        value += ", algorithm=" + std::string(*named);
    value += ", response=" + Quoted(response) + ", qop=auth, nc=" + std::string(kCount) +
             ", cnonce=" + Quoted(cnonce);
    if (const auto opaque = chosen->Param("opaque")) value += ", opaque=" + Quoted(*opaque);
    return value;
}

}  // namespace

std::optional<DigestAlgorithm> DigestAlgorithmOf(const Challenge& challenge) {
    const std::optional<std::string_view> name = challenge.Param("algorithm");
    if (!name) return DigestAlgorithm::Md5;
    for (const DigestAlgorithm algorithm : {DigestAlgorithm::Md5, DigestAlgorithm::Md5Sess,
                                            DigestAlgorithm::Sha256, DigestAlgorithm::Sha256Sess})
        if (EqualsIgnoringCase(*name, AlgorithmName(algorithm))) return algorithm;
    return std::nullopt;
}

std::string DigestResponse(const DigestInput& in) {
    Hasher hash(in.algorithm);
    std::string ha1 = hash({in.user, in.realm, in.password});
    if (IsSession(in.algorithm)) ha1 = hash({ha1, in.nonce, in.cnonce});
    const std::string ha2 = hash({in.method, in.uri});
    return hash({ha1, in.nonce, in.nc, in.cnonce, "auth", ha2});
}

std::unique_ptr<Scheme> MakeDigest(const Identity& identity) {
    return std::make_unique<Digest>(identity);
}

}  // namespace net::auth
