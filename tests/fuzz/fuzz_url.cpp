// The address parser: any text either parses into a usable address or fails cleanly, with
// a message of a length bounded by the address's.
#include <cstdint>
#include <string_view>

#include "common/UploadError.h"
#include "net/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const net::Url url = net::ParseUrl(text);
        // A parsed address must never carry a control character into the request head.
        for (const std::string& part : {url.host, url.target, url.HostAndPort()}) {
            for (const char c : part) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
            }
        }
        (void)url.Path();
    } catch (const UploadError& e) {
        // The message quotes the address escaped (each byte at most four) and masked (each
        // place at most four times as long): anything longer is masking gone wrong.
        if (std::string_view(e.what()).size() > 16 * size + 256) __builtin_trap();
    }
    return 0;
}
