// The reply reader fed from a fake connection that hands out the input in small pieces: the
// body read as a reply, and read past as a 407's page.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/UploadError.h"
#include "net/ReplyReader.h"

namespace {

class FakeConnection : public net::ByteSource {
  public:
    explicit FakeConnection(std::string_view bytes) : rest_(bytes) {}
    std::size_t ReadSome(std::span<char> into) override {
        // The first byte decides the piece size, so short reads are explored too.
        const std::size_t piece = std::min({into.size(), rest_.size(), step_});
        std::memcpy(into.data(), rest_.data(), piece);
        rest_.remove_prefix(piece);
        step_ = step_ * 2 + 1;
        return piece;
    }

  private:
    std::string_view rest_;
    std::size_t step_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FakeConnection connection({reinterpret_cast<const char*>(data), size});
    net::ReplyReader reader(connection);
    try {
        const net::ReplyHead head = reader.ReadHead();
        MemoryStream body;
        reader.ReadBody(head, body);
        if (body.Size() > size) __builtin_trap();  // a body cannot outgrow what arrived
    } catch (const UploadError&) {
    }
    // The same bytes as a proxy's 407, its page read past within a small limit.
    FakeConnection again({reinterpret_cast<const char*>(data), size});
    net::ReplyReader skipping(again);
    try {
        const net::ReplyHead head = skipping.ReadHead();
        const bool kept = skipping.SkipBody(head, 4096);
        // A page read to its end is one the connection can carry on from.
        if (skipping.AtMessageEnd() && !kept) __builtin_trap();
    } catch (const UploadError&) {
    }
    return 0;
}
