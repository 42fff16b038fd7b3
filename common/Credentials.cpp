#include "common/Credentials.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::string_view kMask = "****";

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeCharacter(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsSlash(char c) {
    return c == '/' || c == '\\';
}

// Where the text after "scheme://" begins; 0 when the address does not begin with a scheme.
std::size_t AfterScheme(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(address[0])) return 0;
    if (!std::all_of(address.begin(), address.begin() + colon, IsSchemeCharacter)) return 0;
    if (address.size() < colon + 3 || !IsSlash(address[colon + 1]) || !IsSlash(address[colon + 2]))
        return 0;
    return colon + 3;
}

// Letters, digits and every byte of a multibyte character continue a word.
bool IsWordByte(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
}

// Replaces `word` wherever it stands as a word of its own, so that a short password does
// not take letters out of the words around it.
void MaskWord(std::string& text, std::string_view word) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
        const std::size_t end = at + word.size();
        if ((at > 0 && IsWordByte(text[at - 1])) || (end < text.size() && IsWordByte(text[end]))) {
            ++at;
            continue;
        }
        text.replace(at, word.size(), kMask);
        at += kMask.size();
    }
}

}  // namespace

std::string_view CredentialText(std::string_view address) {
    const std::size_t start = AfterScheme(address);
    const auto at = address.rfind('@');
    if (at == std::string_view::npos || at < start) return {};
    return address.substr(start, at - start);
}

bool CredentialsSpillOver(std::string_view address) {
    return CredentialText(address).find_first_of("/\\?#") != std::string_view::npos;
}

std::string MaskCredentials(std::string_view address) {
    const std::string_view credentials = CredentialText(address);
    std::string masked(address);
    if (!credentials.empty()) {
        const auto start = static_cast<std::size_t>(credentials.data() - address.data());
        masked.replace(start, credentials.size(), kMask);
    }
    return masked;
}

std::string HideCredentials(std::string_view message, std::string_view address) {
    const std::string_view credentials = CredentialText(address);
    std::string hidden(message);
    if (credentials.empty()) return hidden;
    MaskWord(hidden, credentials);
    if (!CredentialsSpillOver(address)) return hidden;
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0; from <= credentials.size();) {
        const auto end = std::min(credentials.find_first_of(":@/\\?#[]", from), credentials.size());
        if (end > from) pieces.push_back(credentials.substr(from, end - from));
        from = end + 1;
    }
    // The longest first, so that a piece is masked whole before a shorter one that is a word
    // of it.
    std::sort(pieces.begin(), pieces.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (const std::string_view piece : pieces) MaskWord(hidden, piece);
    return hidden;
}

std::string HideSecret(std::string_view message, std::string_view secret) {
    std::string hidden(message);
    if (!secret.empty()) MaskWord(hidden, secret);
    return hidden;
}
