/*
 * Assembles the text of a POST head and of a proxy CONNECT request by appending header lines to
 * one string. Both go through AddProxyAuthorization for the proxy credentials, and both end with
 * an empty line. Values go in exactly as given; nothing is sent or checked here.
 */
#include "net/RequestHead.h"

namespace net {

namespace {

void AddProxyAuthorization(std::string& head, std::string_view value) {
    if (value.empty()) return;
    head += "Proxy-Authorization: ";
    head += value;
    head += "\r\n";
}

}  // namespace

std::string PostTarget(const Url& url, bool viaProxy) {
    // A proxy needs the whole address to know where the request goes.
    if (viaProxy) return url.scheme + "://" + url.HostAndPort() + url.target;
    return url.target;
}

std::string PostHead(const Url& url, const PostOptions& options) {
    std::string head;
    // 512 is room for the fixed lines; a long address only costs a reallocation.
    head.reserve(512 + options.contentType.size() + options.cookies.size() +
                 options.proxyAuthorization.size());
    head += "POST ";
    head += PostTarget(url, options.viaProxy);
    head += " HTTP/1.0\r\n";
    // HTTP/1.0 closes the connection after a reply unless asked otherwise; through a proxy the
    // Proxy-Connection line below asks instead.
    if (!options.viaProxy) head += "Connection: keep-alive\r\n";
    head += "Content-Type: ";
    head += options.contentType;
    head += "\r\nContent-Length: ";
    head += std::to_string(options.contentLength);
    head += "\r\n";
    if (options.viaProxy) {
        head += "Proxy-Connection: keep-alive\r\n";
        AddProxyAuthorization(head, options.proxyAuthorization);
    }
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

std::string ConnectTarget(const Url& url) {
    return url.host + ":" + std::to_string(url.port);
}

std::string ConnectHead(const Url& url, std::string_view proxyAuthorization) {
    // The authority carries the port even when it is the default, e.g. "example.com:443", where
    // HostAndPort would drop it.
    const std::string authority = ConnectTarget(url);
    std::string head = "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority +
                       "\r\nProxy-Connection: keep-alive\r\n";
    AddProxyAuthorization(head, proxyAuthorization);
    return head + "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

}  // namespace net
