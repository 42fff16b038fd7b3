#include "net/auth/Basic.h"

#include <openssl/evp.h>

namespace net::auth {
namespace {

class Basic final : public Scheme {
  public:
    explicit Basic(const Identity& identity) : identity_(identity) {}

    std::string_view Name() const override { return "Basic"; }
    int Rank() const override { return 1; }
    bool NeedsPassword() const override { return true; }
    bool BoundToConnection() const override { return false; }
    bool Understands(std::span<const Challenge>) const override { return true; }
    bool HasCredential() const override {
        return !identity_.user.empty() || !identity_.password.empty();
    }
    std::optional<std::string> Answer(std::span<const Challenge>, const LegRequest&) override {
        if (answered_) return std::nullopt;
        answered_ = true;
        return BasicAuthorization(identity_.user, identity_.password);
    }

  private:
    const Identity& identity_;
    bool answered_ = false;
};

}  // namespace

std::string BasicAuthorization(std::string_view user, std::string_view password) {
    std::string plain(user);
    plain.append(":").append(password);
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

std::unique_ptr<Scheme> MakeBasic(const Identity& identity) {
    return std::make_unique<Basic>(identity);
}

}  // namespace net::auth
