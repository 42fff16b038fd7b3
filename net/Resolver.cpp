#include "net/Resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <thread>

#include "common/UploadError.h"
#include "net/SocketError.h"

namespace net {

// The state of one lookup, shared with its thread, which owns its share.
struct Resolver::Lookup {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool found = false;
    std::vector<asio::ip::tcp::endpoint> endpoints;
};

void Resolver::Wake() {
    std::lock_guard guard(resolvingLock_);
    if (resolving_) {
        std::lock_guard stateGuard(resolving_->lock);
        resolving_->changed.notify_all();
    }
}

void Resolver::LookUp(const std::shared_ptr<Lookup>& state, const std::string& host,
                      std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const addrinfo* entry = list; status == 0 && entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            endpoints.emplace_back(asio::ip::address_v4(ntohl(address->sin_addr.s_addr)), port);
        } else if (entry->ai_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), address->sin6_addr.s6_addr, bytes.size());
            endpoints.emplace_back(asio::ip::address_v6(bytes, address->sin6_scope_id), port);
        }
    }
    if (list) ::freeaddrinfo(list);
    std::lock_guard guard(state->lock);
    state->endpoints = std::move(endpoints);
    state->found = !state->endpoints.empty();
    state->done = true;
    state->changed.notify_all();
}

std::vector<asio::ip::tcp::endpoint> Resolver::Resolve(const std::string& host, std::uint16_t port,
                                                       EventLoop::Clock::time_point deadline) {
    std::error_code notNumeric;
    const auto address = asio::ip::make_address(host, notNumeric);
    if (!notNumeric) return {asio::ip::tcp::endpoint(address, port)};

    auto state = std::make_shared<Lookup>();
    {
        std::lock_guard guard(resolvingLock_);
        resolving_ = state;
    }
    std::thread([state, host, port] { LookUp(state, host, port); }).detach();
    std::unique_lock wait(state->lock);
    state->changed.wait_until(wait, deadline, [&] { return state->done || aborted_; });
    const bool done = state->done;
    wait.unlock();
    {
        std::lock_guard guard(resolvingLock_);
        resolving_.reset();
    }
    if (aborted_) throw AbortedFailure();
    if (!done) throw TimedOutFailure(kConnectTimedOut);
    if (!state->found)
        throw UploadError(FailureKind::Connection, HostNotFoundMessage(), Cause::HostNotFound);
    return std::move(state->endpoints);
}

}  // namespace net
