#include "common/Credentials.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>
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

// Whether the text from `at` to `end` is a word of its own, so that a short password does not
// take letters out of the words around it.
bool StandsAlone(std::string_view text, std::size_t at, std::size_t end) {
    return (at == 0 || !IsWordByte(text[at - 1])) && (end == text.size() || !IsWordByte(text[end]));
}

// Every secret in one automaton (Aho and Corasick's), so that the places of all of them are
// found in one pass over a message, however many pieces credentials fall into.
class SecretMatcher {
  public:
    explicit SecretMatcher(std::span<const std::string_view> secrets) {
        for (const std::string_view secret : secrets) Add(secret);
        Link();
    }

    // Calls found(at, end) for each place of a secret in `text`, overlapping ones too.
    template <typename Found>
    void FindAll(std::string_view text, Found found) const {
        std::size_t state = 0;
        for (std::size_t end = 1; end <= text.size(); ++end) {
            state = Step(state, static_cast<unsigned char>(text[end - 1]));
            const Node& reached = nodes_[state];
            for (std::size_t n = reached.length > 0 ? state : reached.shorter; n != 0;
                 n = nodes_[n].shorter)
                found(end - nodes_[n].length, end);
        }
    }

  private:
    struct Node {
        std::size_t parent = 0;
        unsigned char byte = 0;
        std::size_t depth = 0;
        std::size_t fail = 0;     // the node of the longest proper suffix of this one's text
        std::size_t length = 0;   // of the secret that ends here; 0 when none does
        std::size_t shorter = 0;  // the next node along the fail links where a secret ends
    };

    static std::uint64_t Key(std::size_t node, unsigned char byte) { return node * 256 + byte; }

    std::size_t Child(std::size_t node, unsigned char byte) const {
        const auto edge = edges_.find(Key(node, byte));
        return edge == edges_.end() ? 0 : edge->second;
    }

    std::size_t Step(std::size_t state, unsigned char byte) const {
        for (;; state = nodes_[state].fail) {
            if (const std::size_t next = Child(state, byte); next != 0) return next;
            if (state == 0) return 0;
        }
    }

    void Add(std::string_view secret) {
        if (secret.empty()) return;
        std::size_t node = 0;
        for (const char c : secret) {
            const auto byte = static_cast<unsigned char>(c);
            std::size_t next = Child(node, byte);
            if (next == 0) {
                next = nodes_.size();
                nodes_.push_back(Node{node, byte, nodes_[node].depth + 1});
                edges_.emplace(Key(node, byte), next);
            }
            node = next;
        }
        nodes_[node].length = secret.size();
    }

    // Shallower nodes first, as each node's fail link leads to a shallower one.
    void Link() {
        std::vector<std::size_t> order(nodes_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return nodes_[a].depth < nodes_[b].depth;
        });
        for (const std::size_t n : order) {
            Node& node = nodes_[n];
            if (node.depth < 2) continue;  // the root and its children fail to the root
            node.fail = Step(nodes_[node.parent].fail, node.byte);
            const Node& fail = nodes_[node.fail];
            node.shorter = fail.length > 0 ? node.fail : fail.shorter;
        }
    }

    std::vector<Node> nodes_{1};
    std::unordered_map<std::uint64_t, std::size_t> edges_;
};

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

std::vector<std::string_view> CredentialWords(std::string_view address) {
    const std::string_view credentials = CredentialText(address);
    if (credentials.empty()) return {};
    std::vector<std::string_view> words{credentials};
    if (!CredentialsSpillOver(address)) return words;
    for (std::size_t from = 0; from <= credentials.size();) {
        const auto end = std::min(credentials.find_first_of(":@/\\?#[]", from), credentials.size());
        if (end > from) words.push_back(credentials.substr(from, end - from));
        from = end + 1;
    }
    return words;
}

std::string HideSecrets(std::string_view message, std::span<const std::string_view> secrets) {
    // reach[i]: where the longest place of a secret that begins at i ends; 0 for none.
    std::vector<std::size_t> reach(message.size(), 0);
    SecretMatcher(secrets).FindAll(message, [&](std::size_t at, std::size_t end) {
        if (StandsAlone(message, at, end)) reach[at] = std::max(reach[at], end);
    });
    std::string hidden;
    hidden.reserve(message.size());
    for (std::size_t at = 0; at < message.size();) {
        if (reach[at] == 0) {
            hidden += message[at++];
            continue;
        }
        // The places that overlap or touch this one go under the same mask.
        std::size_t end = reach[at];
        for (std::size_t i = at + 1; i <= end && i < message.size(); ++i)
            end = std::max(end, reach[i]);
        hidden += kMask;
        at = end;
    }
    return hidden;
}

std::string HideCredentials(std::string_view message, std::string_view address) {
    return HideSecrets(message, CredentialWords(address));
}
