// A TCP server for tests on 127.0.0.1 (port chosen by the system). Every connection it
// accepts plays a script (read the request or part of it, send bytes, idle, drip, wait for
// the test, close, reset, start TLS) and everything the client sent on it is recorded
// (decrypted, once TLS is on).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A point where a script waits for the test: the test learns when the script has got there,
// does what it must while the connection stands still, and lets the script go on.
class Gate {
  public:
    // Waits until a script has reached the gate; false when none did within `timeout`.
    bool AwaitReached(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Open();

  private:
    friend class ScriptServer;
    void MarkReached();
    bool IsOpen() const;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

class Script {
  public:
    static constexpr std::size_t kRest = static_cast<std::size_t>(-1);

    // Reads the request head up to its empty line.
    Script& ReadHead();
    // Reads the request head and then as many body bytes as its Content-Length names.
    Script& ReadRequest();
    // After ReadHead: reads `count` bytes of the body, or all that its Content-Length leaves.
    Script& ReadBody(std::size_t count = kRest);
    // After ReadHead: waits, reading nothing, until the rest of the body has arrived in the
    // connection's receive buffer (which ReceiveBuffer makes large enough), or 40 s passed.
    Script& AwaitQueued();
    // Waits at `gate` until the test opens it.
    Script& WaitAt(std::shared_ptr<Gate> gate);
    // Gives connections a receive buffer of `bytes` from their start (SO_RCVBUFFORCE where
    // allowed), so that much can arrive while a script reads nothing.
    Script& ReceiveBuffer(std::size_t bytes);
    Script& Send(std::string bytes);
    // Sends `count` filler bytes ('x') without holding them all in memory.
    Script& SendFiller(std::size_t count);
    // Sends one byte at a time with `gap` between them.
    Script& Drip(std::string bytes, std::chrono::milliseconds gap);
    Script& Idle(std::chrono::milliseconds time);
    // Ends the connection in order (FIN), then reads whatever the client still sends.
    // A script that ends without Close or Reset closes this way.
    Script& Close();
    // Ends the connection in order (FIN, and close_notify once TLS is on) and reads no more:
    // the system answers what the client still sends, or left unread, with a reset.
    Script& CloseUnread();
    // Ends the connection with a reset (SO_LINGER 0), once what the script sent has gone out.
    Script& Reset();
    // Takes the TLS handshake as a server with the certificate chain and key (PEM files);
    // later steps then read and send through TLS. Close sends close_notify first.
    Script& StartTls(std::string certificateFile, std::string keyFile);
    // Like Close, but leaves out TLS's close_notify, as a cut connection would.
    Script& CloseWithoutNotify();

    // The usual exchange: read the whole request, send `reply`, close.
    static Script Answer(std::string reply);
    // The same with an accepting reply of `bodyBytes` ("OK", CR LF, then filler), sent without
    // holding it in memory.
    static Script AnswerLarge(std::size_t bodyBytes);

    struct Step {
        enum class Kind {
            ReadHead,
            ReadRequest,
            ReadBody,
            AwaitQueued,
            WaitAt,
            Send,
            SendFiller,
            Drip,
            Idle,
            StartTls,
            Close,
            CloseWithoutNotify,
            CloseUnread,
            Reset
        } kind;
        std::string bytes;  // what Send and Drip send; the certificate file of StartTls
        std::chrono::milliseconds time{0};
        std::size_t count = 0;
        std::string keyFile = {};
        std::shared_ptr<Gate> gate = {};
    };
    const std::vector<Step>& Steps() const { return steps_; }
    std::size_t ReceiveBufferSize() const { return receiveBuffer_; }

  private:
    std::vector<Step> steps_;
    std::size_t receiveBuffer_ = 0;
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
