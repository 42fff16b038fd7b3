// A TCP server for tests on 127.0.0.1 (port chosen by the system). Every connection it
// accepts plays a script (read the request, send bytes, idle, drip, close, reset, start
// TLS) and everything the client sent on it is recorded (decrypted, once TLS is on).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class Script {
  public:
    // Reads the request head up to its empty line.
    Script& ReadHead();
    // Reads the request head and then as many body bytes as its Content-Length names.
    Script& ReadRequest();
    Script& Send(std::string bytes);
    // Sends `count` filler bytes ('x') without holding them all in memory.
    Script& SendFiller(std::size_t count);
    // Sends one byte at a time with `gap` between them.
    Script& Drip(std::string bytes, std::chrono::milliseconds gap);
    Script& Idle(std::chrono::milliseconds time);
    // Ends the connection in order (FIN), then reads whatever the client still sends.
    // A script that ends without Close or Reset closes this way.
    Script& Close();
    // Ends the connection with a reset (SO_LINGER 0).
    Script& Reset();
    // Takes the TLS handshake as a server with the certificate chain and key (PEM files);
    // later steps then read and send through TLS. Close sends close_notify first.
    Script& StartTls(std::string certificateFile, std::string keyFile);
    // Like Close, but leaves out TLS's close_notify, as a cut connection would.
    Script& CloseWithoutNotify();

    // The usual exchange: read the whole request, send `reply`, close.
    static Script Answer(std::string reply);

    struct Step {
        enum Kind {
            kReadHead,
            kReadRequest,
            kSend,
            kSendFiller,
            kDrip,
            kIdle,
            kStartTls,
            kClose,
            kCloseWithoutNotify,
            kReset
        } kind;
        std::string bytes;  // what Send and Drip send; the certificate file of StartTls
        std::chrono::milliseconds time{0};
        std::size_t count = 0;
        std::string keyFile = {};
    };
    const std::vector<Step>& Steps() const { return steps_; }

  private:
    std::vector<Step> steps_;
};

class ScriptServer {
  public:
    // Every connection plays `script`.
    explicit ScriptServer(Script script);
    // The same, on a port of the caller's choosing (one that came free a moment ago).
    ScriptServer(Script script, std::uint16_t port);
    // Connection i plays scripts[i]; connections after the last play the last one.
    explicit ScriptServer(std::vector<Script> scripts, std::uint16_t port = 0);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Address(std::string_view path = "/") const;
    // What the client sent on connection `index` (counted from 0), once its script has
    // ended; empty when no such connection came within a few seconds.
    std::string Received(std::size_t index = 0) const;
    // Connections accepted so far.
    std::size_t Connections() const;

  private:
    class Peer;
    void Serve();
    void Play(Peer& peer, const Script& script);
    // Waits until `fd` is ready for `events`; false when the server is stopping or the
    // time runs out.
    bool WaitFor(int fd, short events, int timeoutMs = -1) const;
    // Sleeps; false when the server is stopping.
    bool Pause(std::chrono::milliseconds time) const;
    void Append(std::size_t index, std::string_view bytes);

    std::vector<Script> scripts_;
    int listener_ = -1;
    int stop_ = -1;  // eventfd that wakes every wait when the server stops
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> received_;
    std::vector<bool> finished_;
    std::thread thread_;
};
