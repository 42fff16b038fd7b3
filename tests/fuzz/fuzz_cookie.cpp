// The Set-Cookie parser and the Cookie header built from what it kept.
#include <cstdint>
#include <string_view>

#include "net/CookieJar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const net::Url url = net::ParseUrl("http://upload.example.com:8080/dir/page.asp?x=1");
    static const net::Url other = net::ParseUrl("http://example.com/");
    net::CookieJar jar;
    // Several headers in one input, one per line.
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        jar.Store(url, text.substr(start, end - start));
        start = end + 1;
    }
    for (const net::Url* u : {&url, &other}) {
        const std::string header = jar.CookieHeader(*u);
        if (header.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    }
    return 0;
}
