// The challenges of WWW-Authenticate and Proxy-Authenticate headers (RFC 9110, section 11):
// what a possibly hostile server writes, read without trusting it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net::auth {

// One challenge: its scheme as written, its parameters (names in lower case, values
// unquoted) or its token68.
struct Challenge {
    std::string scheme;
    std::vector<std::pair<std::string, std::string>> params;
    std::string token68;

    std::optional<std::string_view> Param(std::string_view name) const;
    bool Is(std::string_view name) const;  // the scheme, without regard to case
};

// Every challenge of the headers' values, in order: one header may list several, and
// parameters follow the scheme they belong to.
std::vector<Challenge> ParseChallenges(std::span<const std::string_view> values);

// The challenges of `offered` whose scheme is `name`.
std::vector<Challenge> ChallengesOf(std::span<const Challenge> offered, std::string_view name);

}  // namespace net::auth
