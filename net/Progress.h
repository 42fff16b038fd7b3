// What a Post reports while it goes on, on the thread that posts.
#pragma once

#include <cstdint>
#include <functional>

namespace net {

// Called while the body goes out: bytes of the body the peer (the service, or the proxy on
// the way) has acknowledged so far, and the body's size. The count only grows within one
// sending of the body, at most every 100 ms and once more when the sending ends; it reaches
// the size once the peer has acknowledged every byte. A proxy's handshake may make a Post
// send the body again: the count then starts again from 0.
using ProgressFn = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// The steps of a Post, each told as it begins. Resolve, Connect, Tunnel and Tls may come
// again when a proxy's handshake needs a new connection, and Send and Reply once per request.
enum class Phase {
    Resolve,  // the host's name (or the proxy's) is looked up
    Connect,  // the connection to the host (or the proxy) is made
    Tunnel,   // the proxy is asked for a tunnel to the host
    Tls,      // the TLS handshake, the certificate's check included
    Send,     // the request goes out; ProgressFn counts its body as it reaches the peer
    Reply,    // the peer has acknowledged the whole request, or answered before it had all
              // of it: the reply is awaited and read
};
using PhaseFn = std::function<void(Phase)>;

}  // namespace net
