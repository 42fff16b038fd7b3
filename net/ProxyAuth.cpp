/*
 * Parses a proxy's Proxy-Authenticate values into challenges, picks the strongest one it can
 * answer and builds the Proxy-Authorization value for it. ProxyAuthenticator::Take drives the
 * first half: ChallengeReader splits the header text, Strength ranks the results and the winner is
 * copied into chosen_. Authorization and Scheme only read chosen_, so they return empty text until
 * a Take has succeeded. For Digest, Authorization relies on the parameters Strength insisted on
 * and has DigestResponse compute the hash through OpenSSL.
 */
#include "net/ProxyAuth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "common/AsciiText.h"
#include "common/PrintableText.h"
#include "common/UploadError.h"
#include "net/ReplyReader.h"

namespace net {
namespace {

// The characters of an HTTP token, which scheme names, parameter names and unquoted values are
// made of. Neither '=' nor ',' is among them, so a token stops at the separators the reader looks
// for.
bool IsTchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Leaves out '=', which a token68 may have only at its end; ReadFirstItem takes those in a loop of
// its own.
bool IsToken68(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~+/", c) != nullptr;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a byte from 0x80 up would be negative without the cast and count
        // as a control, so a realm with UTF-8 letters would be turned down.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Reads challenges from one header value, moving through it with `at`.
class ChallengeReader {
  public:
    explicit ChallengeReader(std::string_view text) : text_(text) {}

    // A token followed by '=' is a parameter of the scheme before it, and one without is a new
    // scheme. In: Digest realm="a", qop="auth", Basic realm="b" the token qop has its '=' and
    // joins Digest, while Basic has none and starts a second challenge.
    void ReadInto(std::vector<Challenge>& challenges) {
        // Parameters before any scheme belong to none and are passed over.
        Challenge* current = nullptr;
        for (;;) {
            SkipBlanksAndCommas();
            if (at_ == text_.size()) return;
            const std::string_view token = Token();
            // What stands here cannot begin an item, such as a stray quote. SkipPastComma moves on
            // by at least one character, without which this loop would never end.
            if (token.empty()) {
                SkipPastComma();
                continue;
            }
            const std::size_t afterToken = at_;
            SkipBlanks();
            if (Peek() == '=') {
                ++at_;
                ReadParamValue(current, token);
                continue;
            }
            challenges.push_back({std::string(token), {}, {}});
            // push_back may move the elements, so the pointer is taken anew after each one;
            // nothing else grows the vector while it is in use.
            current = &challenges.back();
            // A scheme without a blank after it, or with only a comma or the end of the text
            // behind it, keeps empty params and token68, as the first one does in: Negotiate,
            // Basic realm="b".
            if (at_ == afterToken || Peek() == ',' || at_ == text_.size()) continue;
            ReadFirstItem(*current);
        }
    }

  private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void SkipBlanks() {
        while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    }
    // Empty list items go here too: the commas of ", ,Basic" are passed over in one go.
    void SkipBlanksAndCommas() {
        while (at_ < text_.size() && (IsBlank(text_[at_]) || text_[at_] == ',')) ++at_;
    }
    // Past what cannot be read, to the next item of the list (a comma outside quotes).
    void SkipPastComma() {
        bool quoted = false;
        for (; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (quoted && c == '\\') {
                ++at_;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == ',') {
                ++at_;
                return;
            }
        }
    }
    std::string_view Token() {
        const std::size_t start = at_;
        while (at_ < text_.size() && IsTchar(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }
    // A token or a quoted string, unquoted; none when neither stands here.
    std::optional<std::string> Value() {
        if (Peek() != '"') {
            const std::string_view token = Token();
            if (token.empty()) return std::nullopt;
            return std::string(token);
        }
        std::string value;
        for (++at_; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return value;
            }
            // A backslash gives way to the character after it, so a\"b is stored as a"b and the
            // escaped quote does not end the string. Quoted puts the backslash back when the value
            // is echoed.
            if (c == '\\' && at_ + 1 < text_.size()) ++at_;
            value += text_[at_];
        }
        return std::nullopt;  // no closing quote
    }
    void ReadParamValue(Challenge* current, std::string_view name) {
        SkipBlanks();
        const std::optional<std::string> value = Value();
        SkipBlanks();
        // Anything but a comma or the end after the value, as in realm="a"b, makes the whole
        // parameter unreadable. It is dropped, while its challenge and the parameters after the
        // next comma stay.
        if (!value || (at_ < text_.size() && Peek() != ',')) {
            SkipPastComma();
            return;
        }
        // Without a scheme to belong to, the parameter has still been read in full, so that at_
        // stands at the next item.
        if (current != nullptr) current->params.emplace_back(AsciiLower(name), *value);
    }
    // After the scheme and its blank: the first parameter ("name=value"), or a token68
    // ("abc", "abc==").
    void ReadFirstItem(Challenge& challenge) {
        const std::size_t start = at_;
        const std::string_view name = Token();
        SkipBlanks();
        if (!name.empty() && Peek() == '=') {
            ++at_;
            SkipBlanks();
            if (Peek() == '"' || IsTchar(Peek())) return ReadParamValue(&challenge, name);
        }
        // Not a parameter after all, so the item is read again from its start as a token68. With
        // "abc==" the second '=' cannot begin a value; with "ab/c" the token stopped at '/', which
        // only a token68 may contain.
        at_ = start;
        while (at_ < text_.size() && IsToken68(text_[at_])) ++at_;
        while (at_ < text_.size() && text_[at_] == '=') ++at_;
        const std::size_t end = at_;
        SkipBlanks();
        if (end > start && (at_ == text_.size() || Peek() == ','))
            challenge.token68 = std::string(text_.substr(start, end - start));
        else
            SkipPastComma();
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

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
        // Starting afresh on each call lets one Hasher compute all the hashes of a response, one
        // after the other.
        if (EVP_DigestInit_ex(context_.get(), md_, nullptr) != 1) throw DigestFailed();
        bool first = true;
        // The colon goes before each piece but the first, and an empty piece keeps its colon: "a",
        // "" and "b" are hashed as a::b.
        for (const std::string_view piece : pieces) {
            if ((!first && EVP_DigestUpdate(context_.get(), ":", 1) != 1) ||
                EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) != 1)
                throw DigestFailed();
            first = false;
        }
        std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), value.data(), &length) != 1) throw DigestFailed();
        // Only the bytes the hash filled are used: 16 for MD5 and 32 for SHA-256, giving 32 or 64
        // hex digits.
        return Hex(std::span(value).first(length));
    }

  private:
    const EVP_MD* md_;
    std::unique_ptr<EVP_MD_CTX, DigestFree> context_;
};

bool IsSession(DigestAlgorithm algorithm) {
    return algorithm == DigestAlgorithm::Md5Sess || algorithm == DigestAlgorithm::Sha256Sess;
}

// These spellings serve both ways: DigestAlgorithmOf compares a proxy's algorithm with them, and
// Scheme reports them. Changing one changes what is recognised.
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

bool IsScheme(const Challenge& challenge, std::string_view scheme) {
    return EqualsIgnoringCase(challenge.scheme, scheme);
}

// A challenge without a qop parameter counts as not offering it, since DigestResponse always
// hashes "auth" into its result. The list is compared item by item, so "auth-int" alone does not
// match, but "auth-int, auth" does at its second item.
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

// How strong an answer to `challenge` is; 0 for one this program cannot give.
int Strength(const Challenge& challenge) {
    // Basic ranks 1, Digest with MD5 2 and with SHA-256 3; the "-sess" forms rank as their base
    // hash does.
    if (IsScheme(challenge, "Basic")) return 1;
    if (!IsScheme(challenge, "Digest")) return 0;
    const std::optional<DigestAlgorithm> algorithm = DigestAlgorithmOf(challenge);
    const std::optional<std::string_view> realm = challenge.Param("realm");
    const std::optional<std::string_view> nonce = challenge.Param("nonce");
    // Authorization uses these parameters without checking them again, so a Digest challenge
    // lacking one must rank 0 and never be chosen. An empty realm is accepted, an empty nonce is
    // not.
    if (!algorithm || !realm || !nonce || nonce->empty() || !OffersQopAuth(challenge)) return 0;
    // What the answer echoes must not break the request's head.
    for (const auto& [name, value] : challenge.params)
        if (HasControl(value)) return 0;
    return *algorithm == DigestAlgorithm::Sha256 || *algorithm == DigestAlgorithm::Sha256Sess ? 3
                                                                                              : 2;
}

// The challenges as a message names them: the scheme, for Digest with its algorithm (MD5 when
// it names none) and a word when it lacks qop=auth; each once.
std::vector<std::string> Offered(const std::vector<Challenge>& challenges) {
    // Keeps the message short however many schemes a proxy lists: further names are left out. Take
    // chooses among all the challenges, not from this list.
    constexpr std::size_t kShown = 8;
    std::vector<std::string> offered;
    for (const Challenge& challenge : challenges) {
        std::string name = PrintableText(challenge.scheme, 40);
        if (IsScheme(challenge, "Digest")) {
            name.append(" ").append(
                PrintableText(challenge.Param("algorithm").value_or("MD5"), 40));
            if (!OffersQopAuth(challenge)) name.append(" without qop=auth");
        }
        if (std::find(offered.begin(), offered.end(), name) == offered.end() &&
            offered.size() < kShown)
            offered.push_back(std::move(name));
    }
    return offered;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text.append(text.empty() ? "" : ", ").append(name);
    return text;
}

// A quoted string: '"' and '\' escaped.
std::string Quoted(std::string_view text) {
    // ChallengeReader stored the values without their escapes, so they are put back here: a"b goes
    // out as "a\"b".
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
    // The bytes are percent-encoded as they stand and nothing is converted, so the text must
    // already be UTF-8. José becomes UTF-8''Jos%C3%A9, with the language between the two quotes
    // left empty.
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
    // A failure throws, as the array would otherwise go out as sixteen zero bytes, the same cnonce
    // each time. On success the result is 32 hex digits.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw DigestFailed();
    return Hex(bytes);
}

}  // namespace

// The first parameter of that name wins when it is repeated. The view points into this challenge,
// so it must not outlive it or a change to params. A parameter that is present but empty gives an
// empty view, not nullopt.
std::optional<std::string_view> Challenge::Param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (EqualsIgnoringCase(key, name)) return std::string_view(value);
    return std::nullopt;
}

std::vector<Challenge> ParseChallenges(std::span<const std::string_view> values) {
    std::vector<Challenge> challenges;
    // Each value gets a reader of its own, so a parameter at the start of one header never joins
    // the last scheme of the header before it.
    for (const std::string_view value : values) ChallengeReader(value).ReadInto(challenges);
    return challenges;
}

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
    // The "-sess" forms hash the first result again, as its hex text, together with both nonces.
    // The call returns before ha1 is assigned, so the view of the old text holds while it is
    // hashed.
    if (IsSession(in.algorithm)) ha1 = hash({ha1, in.nonce, in.cnonce});
    const std::string ha2 = hash({in.method, in.uri});
    return hash({ha1, in.nonce, in.nc, in.cnonce, "auth", ha2});
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
    std::string plain(user);
    plain.append(":").append(password);
    // Base64 takes four characters for every three bytes begun, and EVP_EncodeBlock writes a NUL
    // after them. For "ab:c", 4 bytes, that is 4 * (6 / 3) + 1 = 9; the call returns 8 and the
    // resize below cuts the NUL off.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

ProxyAuthenticator::ProxyAuthenticator(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

void ProxyAuthenticator::Take(const ReplyHead& head) {
    const std::vector<std::string_view> values = head.Headers("Proxy-Authenticate");
    const std::vector<Challenge> challenges = ParseChallenges(values);
    // Made before the checks, since each of the failures below carries the list.
    const std::vector<std::string> offered = Offered(challenges);
    // Comes before the new challenges are ranked: once one is held, another 407 is a refusal
    // whatever it offers.
    if (chosen_) {
        throw UploadError(FailureKind::ProxyAuth, "The proxy refused the user name and password",
                          Cause::ProxyAuthRefused)
            .WithOffered(offered);
    }
    // Only a strictly greater strength replaces the best so far, so the first of equals wins and a
    // challenge of strength 0 is never taken. Basic, Digest SHA-256, Digest MD5 rank 1, 3 and 2:
    // the second replaces the first and the third changes nothing.
    const Challenge* best = nullptr;
    for (const Challenge& challenge : challenges)
        if (Strength(challenge) > (best ? Strength(*best) : 0)) best = &challenge;
    // Checked before the user name and password, so that nobody is asked for them when they could
    // not be used.
    if (best == nullptr) {
        const std::string message =
            offered.empty() ? "The proxy asks who we are but names no way to answer"
                            : "The proxy asks for " + Joined(offered) +
                                  ", which this program does not speak (it answers Basic, and "
                                  "Digest MD5 or SHA-256 with qop=auth)";
        throw UploadError(FailureKind::ProxyAuth, message, Cause::ProxyAuthUnsupported)
            .WithOffered(offered);
    }
    // One of the two is enough: a user name with an empty password is sent as it is.
    if (user_.empty() && password_.empty()) {
        throw UploadError(FailureKind::ProxyAuth,
                          "The proxy asks for a user name and password (it offers " +
                              Joined(offered) +
                              "): give them with the proxy server, as USER:PASSWORD@HOST",
                          Cause::ProxyAuthRequired)
            .WithOffered(offered);
    }
    // A copy, because best points into the local vector. As the last step, it leaves chosen_
    // untouched when a check above throws.
    chosen_ = *best;
}

std::string ProxyAuthenticator::Authorization(std::string_view method, std::string_view uri) const {
    if (!chosen_) return {};
    if (IsScheme(*chosen_, "Basic")) return BasicAuthorization(user_, password_);
    // Take lets no Digest challenge through without a known algorithm, a realm and a nonce, so the
    // fallbacks here and below only satisfy the types.
    const DigestAlgorithm algorithm = DigestAlgorithmOf(*chosen_).value_or(DigestAlgorithm::Md5);
    const std::string_view realm = chosen_->Param("realm").value_or("");
    const std::string_view nonce = chosen_->Param("nonce").value_or("");
    // Drawn anew on each call, so two Digest answers for the same request differ. The hash and the
    // header must carry this same value.
    const std::string cnonce = NewCnonce();
    // Each answer goes on a new connection with a nonce of its own use: the first count.
    constexpr std::string_view kCount = "00000001";
    // The user name is hashed as given, even when the header below carries it percent-encoded as
    // username*.
    const std::string response = DigestResponse({.algorithm = algorithm,
                                                 .user = user_,
                                                 .password = password_,
                                                 .realm = realm,
                                                 .nonce = nonce,
                                                 .cnonce = cnonce,
                                                 .nc = kCount,
                                                 .method = method,
                                                 .uri = uri});
    std::string value = "Digest ";
    value += NeedsExtendedName(user_) ? "username*=" + ExtendedValue(user_)
                                      : "username=" + Quoted(user_);
    value += ", realm=" + Quoted(realm) + ", nonce=" + Quoted(nonce) + ", uri=" + Quoted(uri);
    // Sent back only when the proxy named it, and in its own spelling. DigestAlgorithmOf matched
    // it to one of four names, so it needs no quotes.
    if (const auto named = chosen_->Param("algorithm"))
        value += ", algorithm=" + std::string(*named);
    // RFC 7616 wants qop and nc without quotes, unlike the values around them.
    value += ", response=" + Quoted(response) + ", qop=auth, nc=" + std::string(kCount) +
             ", cnonce=" + Quoted(cnonce);
    // Goes back unchanged, and even when empty, as long as the challenge had it.
    if (const auto opaque = chosen_->Param("opaque")) value += ", opaque=" + Quoted(*opaque);
    return value;
}

std::string ProxyAuthenticator::Scheme() const {
    if (!chosen_) return {};
    if (IsScheme(*chosen_, "Basic")) return "Basic";
    // Gives this program's spelling, not the proxy's: "digest" with algorithm=sha-256 reads
    // "Digest SHA-256", and with no algorithm "Digest MD5".
    return std::string("Digest ") +
           AlgorithmName(DigestAlgorithmOf(*chosen_).value_or(DigestAlgorithm::Md5));
}

}  // namespace net
