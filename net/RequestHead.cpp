#include "net/RequestHead.h"

namespace net {

std::string PostHead(const Url& url, const PostOptions& options) {
    std::string head;
    head.reserve(512 + options.contentType.size() + options.cookies.size());
    head += "POST ";
    // A proxy needs the whole address to know where the request goes.
    if (options.viaProxy) head += url.scheme + "://" + url.HostAndPort();
    head += url.target;
    head += " HTTP/1.0\r\n";
    if (!options.viaProxy) head += "Connection: keep-alive\r\n";
    head += "Content-Type: ";
    head += options.contentType;
    head += "\r\nContent-Length: ";
    head += std::to_string(options.contentLength);
    head += "\r\n";
    if (options.viaProxy) head += "Proxy-Connection: keep-alive\r\n";
    head += "Host: " + url.HostAndPort() + "\r\n";
    head += "Accept: text/html, */*\r\n";
    head += "Accept-Encoding: identity\r\n";
    head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!options.cookies.empty()) {
        head += "Cookie: ";
        head += options.cookies;
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

std::string ConnectHead(const Url& url) {
    const std::string authority = url.host + ":" + std::to_string(url.port);
    return "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority +
           "\r\nProxy-Connection: keep-alive\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

}  // namespace net
