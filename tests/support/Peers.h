// Real peers for tests, each on a loopback port of its own and stopped at the end of its
// scope: the reference receiver, a slow receiver, tinyproxy and squid; and the port helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Winbind.h"

class KerberosRealm;

class Receiver {
  public:
    // The reference receiver; it expects the given credentials when they are not empty.
    explicit Receiver(const std::string& user = "", const std::string& password = "");
    // A receiver that takes its time over the body and waits `delay` seconds to answer.
    static std::unique_ptr<Receiver> Slow(const std::string& delay);

    std::string Url() const;
    int Port() const { return port_; }
    // Where the reference receiver saves the three files it got.
    const TempDir& Saved() const { return saved_; }

  private:
    explicit Receiver(std::vector<std::string> script);

    TempDir saved_;
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
};

class Tinyproxy {
  public:
    Tinyproxy();
    int Port() const { return port_; }

  private:
    TempDir dir_;
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
};

// Debian's squid in the foreground, from a configuration in a folder of its own (its cache,
// logs and pid file there too), on a port of 127.0.0.1 and the same port of ::1. It forwards
// plain http and opens tunnels to any port, but only for a user that its helpers accept:
// basic_ncsa_auth and digest_file_auth from files of the users given (squid's Digest speaks
// MD5 alone), ntlm_auth through a Winbind (NTLMv2 alone). As root it runs in a mount namespace
// with a /dev/shm of its own, so that several run side by side; with NTLM, in one made from
// the Winbind's.
class Squid {
  public:
    using Users = std::vector<std::pair<std::string, std::string>>;  // name and password
    enum class Scheme { Basic, Digest, Ntlm, Negotiate };
    struct Auth {
        // In the order squid offers them, which is the order of its Proxy-Authenticate lines.
        std::vector<Scheme> schemes;
        Users users;                       // Basic's and Digest's
        const Winbind* winbind = nullptr;  // NTLM's users and domain; it must outlive squid
        // Negotiate's realm, whose service key (HTTP/localhost: clients name the proxy
        // "localhost") negotiate_kerberos_auth takes; it must outlive squid.
        const KerberosRealm* kerberos = nullptr;
    };
    // The sets the first tests asked for: Basic alone, and Digest before Basic.
    enum class Schemes { Basic, DigestAndBasic };

    explicit Squid(const Auth& auth);
    Squid(Schemes schemes, const Users& users);
    ~Squid();
    // Negotiate first; the log names the user's principal. The schemes of `schemes` follow
    // only when `users` has someone for them: none, and Negotiate is offered alone.
    Squid(const KerberosRealm& negotiate, Schemes schemes = Schemes::Basic,
          const Users& users = {});
    int Port() const { return port_; }
    // The access log as written so far: a line per request, with the user it named (NTLM's
    // as DOMAIN\\user: squid writes the backslash twice).
    std::string AccessLog() const;
    // A second log of the same requests, a line each as the client sent it: the client's port
    // (which tells its connections apart), the method, the target, the bytes received (head
    // and body), the Content-Length and Proxy-Authorization headers ("-" for none; a blank in
    // them written %20), the result and the user.
    std::string RequestLog() const;

    // One request of the request log.
    struct LogLine {
        std::string clientPort;  // one per connection
        std::string method;
        std::string target;
        std::uint64_t received = 0;  // head and body
        std::string contentLength;   // "-" for none
        std::string authorization;   // "-" for none; a blank in it written %20
        std::string result;          // "TCP_DENIED/407", "TCP_MISS/200", "TCP_TUNNEL/200"...
        std::string user;            // "-" for none; NTLM's as DOMAIN\\user
    };
    using Lines = std::vector<LogLine>;
    // The request log's lines about the service at 127.0.0.1 port `port` (its http targets and
    // its tunnel), from byte `from` of the log on: a squid that serves several rows is read
    // from where the log ended before the row.
    Lines LinesAbout(int port, std::size_t from = 0) const;
    // Squid logs each request once it is over (a tunnel when it closed), which may be a moment
    // after the client has its reply: waits up to five seconds for LinesAbout(port, from) to
    // satisfy `done`, then a moment more for any line that should not come, and gives them.
    Lines AwaitLines(int port, std::size_t from,
                     const std::function<bool(const Lines&)>& done) const;
    // The same until there are `count` lines.
    Lines AwaitLines(int port, std::size_t from, std::size_t count) const;

  private:
    TempDir dir_;
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
    bool ownShm_ = false;
};

// A listener on a loopback address (numeric: "::1", "127.0.0.2"...) whose queue of
// connections is full, so that the system drops every further attempt unanswered: an address
// that never answers, as one without a route does.
class SilentListener {
  public:
    // On `port`, or one the system chooses with 0.
    explicit SilentListener(const std::string& address, int port = 0);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return port_; }

  private:
    int listener_ = -1;
    std::vector<int> queued_;  // the connections that fill the queue
    int port_ = 0;
};

// Whether IPv6's loopback address ::1 can be listened on here; none of the family in a
// container without IPv6.
bool Ipv6LoopbackUsable();

// A TCP port on 127.0.0.1 that was free a moment ago (and refuses connections now).
int FreeLoopbackPort();
// Waits until something accepts connections on the loopback port, trying `tries` times
// 25 ms apart.
bool WaitForPort(int port, int tries = 200);
