#include "tests/support/Peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

std::vector<std::string> Python(std::vector<std::string> script) {
    script.insert(script.begin(), {"/usr/bin/env", "python3"});
    return script;
}

}  // namespace

Receiver::Receiver(const std::string& user, const std::string& password) {
    std::vector<std::string> script{DAILY_UPLOAD_SOURCE_DIR "/tools/receiver.py", "--port", "0",
                                    "--save-dir", saved_.path()};
    if (!user.empty() || !password.empty()) {
        script.insert(script.end(), {"--user", user, "--password", password});
    }
    process_ = std::make_unique<BackgroundProcess>(Python(script));
    port_ = std::stoi(process_->ReadLine());
}

Receiver::Receiver(std::vector<std::string> script)
    : process_(std::make_unique<BackgroundProcess>(Python(std::move(script)))),
      port_(std::stoi(process_->ReadLine())) {}

std::unique_ptr<Receiver> Receiver::Slow(const std::string& delay) {
    return std::unique_ptr<Receiver>(new Receiver(
        {DAILY_UPLOAD_SOURCE_DIR "/tests/support/slow_receiver.py", "--delay", delay}));
}

std::string Receiver::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/uploadmanager/ricevifile.asp";
}

Tinyproxy::Tinyproxy() : port_(FreeLoopbackPort()) {
    const bool root = ::geteuid() == 0;
    const std::string conf = dir_.Write(
        "tinyproxy.conf", "Port " + std::to_string(port_) +
                              "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n"
                              "DisableViaHeader Yes\nLogLevel Critical\n" +
                              std::string(root ? "User nobody\nGroup nogroup\n" : ""));
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf});
    if (!WaitForPort(port_)) throw std::runtime_error("tinyproxy did not start");
}

namespace {

// `address` and `port` as a socket address of the family the address is written in.
sockaddr_storage SocketAddress(const std::string& address, int port, socklen_t& size) {
    sockaddr_storage storage{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v6;
    } else if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v4;
    } else {
        throw std::runtime_error("no numeric address: " + address);
    }
    return storage;
}

}  // namespace

SilentListener::SilentListener(const std::string& address, int port) {
    socklen_t size = 0;
    sockaddr_storage at = SocketAddress(address, port, size);
    auto* where = reinterpret_cast<sockaddr*>(&at);
    listener_ = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A queue of length 0 takes one connection; every later one is dropped unanswered.
    if (::bind(listener_, where, size) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, where, &size) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("cannot listen on " + address + ": " + reason);
    }
    port_ = ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    // Connects until one attempt goes unanswered: then the queue is full.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, where, size);
        pollfd connected{fd, POLLOUT, 0};
        if (::poll(&connected, 1, 200) == 0) {
            ::close(fd);
            return;
        }
        queued_.push_back(fd);
    }
    for (const int fd : queued_) ::close(fd);
    ::close(listener_);
    throw std::runtime_error("the queue of the listener on " + address + " never filled");
}

SilentListener::~SilentListener() {
    for (const int fd : queued_) ::close(fd);
    ::close(listener_);
}

bool Ipv6LoopbackUsable() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool usable = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return usable;
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool WaitForPort(int port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}
