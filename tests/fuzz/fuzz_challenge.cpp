// The parser of Proxy-Authenticate values: any text, one header value a line, gives challenges
// whose schemes, parameter names and tokens are what their grammar allows, or none.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "net/auth/Challenge.h"

namespace {

// strchr also finds the terminating NUL of its list, so NUL has to be ruled out first.
bool IsTchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!IsTchar(c)) return false;
    return true;
}

// Trailing '=' are padding and cut off first: "ab==" is checked as "ab", "==" alone is refused,
// and "a=b" fails on its inner '='.
bool IsToken68(std::string_view text) {
    const std::size_t end = text.find_last_not_of('=');
    if (end == std::string_view::npos) return false;
    for (const char c : text.substr(0, end + 1)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || std::strchr("-._~+/", c) != nullptr;
        if (!ok || c == '\0') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> values;
    std::size_t start = 0;
    // With <= the text after the last newline is kept even when empty: "a\nb\n" gives "a", "b" and
    // "", and an empty input gives one empty value. When no newline is left, end is size() and
    // start steps past it, which ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        values.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::vector<net::auth::Challenge> challenges = net::auth::ParseChallenges(values);
    std::size_t ntlm = 0;
    for (const net::auth::Challenge& challenge : challenges) {
        if (!IsToken(challenge.scheme)) __builtin_trap();
        if (!challenge.token68.empty() && !IsToken68(challenge.token68)) __builtin_trap();
        for (const auto& [name, value] : challenge.params) {
            if (!IsToken(name)) __builtin_trap();
            // Names must come out in lower case, whatever the header's spelling.
            for (const char c : name)
                if (c >= 'A' && c <= 'Z') __builtin_trap();
            if (challenge.Param(name) == std::nullopt) __builtin_trap();
        }
        if (challenge.Is("NTLM")) ++ntlm;
    }
    // Counted with "NTLM" but selected with "ntlm", so the two lookups must agree across case.
    if (net::auth::ChallengesOf(challenges, "ntlm").size() != ntlm) __builtin_trap();
    return 0;
}
