#include "net/auth/Challenge.h"

#include <algorithm>
#include <cstring>

#include "common/AsciiText.h"

namespace net::auth {
namespace {

// strchr finds NUL too (the list's terminator): Peek's NUL at the end is no character.
bool IsTchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken68(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("-._~+/", c) != nullptr);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads challenges from one header value, moving through it with `at`.
class ChallengeReader {
  public:
    explicit ChallengeReader(std::string_view text) : text_(text) {}

    void ReadInto(std::vector<Challenge>& challenges) {
        // Parameters before any scheme belong to none and are passed over.
        Challenge* current = nullptr;
        for (;;) {
            SkipBlanksAndCommas();
            if (at_ == text_.size()) return;
            const std::string_view token = Token();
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
            current = &challenges.back();
            if (at_ == afterToken || Peek() == ',' || at_ == text_.size()) continue;
            ReadFirstItem(*current);
        }
    }

  private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void SkipBlanks() {
        while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    }
    void SkipBlanksAndCommas() {
        while (at_ < text_.size() && (IsBlank(text_[at_]) || text_[at_] == ',')) ++at_;
    }
    // Past what cannot be read, to the next item of the list (a comma outside quotes).
    void SkipPastComma() {
        bool quoted = false;
        for (; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (quoted && c == '\\') {
                // Past the escaped character, or to the end where the backslash is the last.
                at_ = std::min(at_ + 1, text_.size() - 1);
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
            if (c == '\\' && at_ + 1 < text_.size()) ++at_;
            value += text_[at_];
        }
        return std::nullopt;  // no closing quote
    }
    void ReadParamValue(Challenge* current, std::string_view name) {
        SkipBlanks();
        const std::optional<std::string> value = Value();
        SkipBlanks();
        if (!value || (at_ < text_.size() && Peek() != ',')) {
            SkipPastComma();
            return;
        }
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

}  // namespace

std::optional<std::string_view> Challenge::Param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (EqualsIgnoringCase(key, name)) return std::string_view(value);
    return std::nullopt;
}

bool Challenge::Is(std::string_view name) const {
    return EqualsIgnoringCase(scheme, name);
}

std::vector<Challenge> ParseChallenges(std::span<const std::string_view> values) {
    std::vector<Challenge> challenges;
    for (const std::string_view value : values) ChallengeReader(value).ReadInto(challenges);
    return challenges;
}

std::vector<Challenge> ChallengesOf(std::span<const Challenge> offered, std::string_view name) {
    std::vector<Challenge> ours;
    for (const Challenge& challenge : offered)
        if (challenge.Is(name)) ours.push_back(challenge);
    return ours;
}

}  // namespace net::auth
