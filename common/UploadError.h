// The one exception type of the program. It carries what failed (its kind, which callers
// decide by), the message a user of the window sees, and, where the system said why, the
// cause, which batch mode words for Linux users.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

enum class FailureKind {
    Input,           // an input file, before the upload procedure says which one
    StockFile,       // the stock file cannot be opened or read
    DeliveriesFile,  // the deliveries file
    OpenOrdersFile,  // the open orders file
    FileChanged,     // an input file changed while it was being sent
    Address,         // the upload address cannot be used
    ProxyPort,       // the proxy port is no number or out of range
    ProxyAuth,       // the proxy asks who we are and cannot be answered, or refused the answer
    Connection,      // resolving, connecting, the proxy's tunnel, TLS, sending or receiving
    Reply,           // the server's reply is no success or cannot be read
    EarlySuccess,    // the server answered with a success before it had the whole body, then
                     // the rest could not be sent: the upload did not reach it whole
    Log,             // the reply log cannot be written
    Password,        // the password file or credential cannot be read
    CaFile,          // the file of certificates to trust (--ca-file) cannot be used
    Aborted,         // the exchange was stopped
    Memory,          // memory ran out
    Internal,        // anything else the send threw (a thread or TLS context the system refused)
    // A run's failures that are no failure of the send itself, named for the record of the
    // run (see FailureKindName).
    Refused,    // the service answered, but the first line of its reply was not "OK"
    StaleFile,  // an input file was changed too long ago (or in the future) for --max-age
    Usage,      // an option of the command line cannot be used
    Metrics,    // the metrics file cannot be written
};

// Causes the system reports without an errno of its own; errno values use the system category.
enum class Cause {
    NotRegularFile = 1,
    OpenForWriting,
    HostNotFound,
    UntrustedCertificate,
    ShorterThanSize,            // a file ended before the size the system gave for it
    ProxyAuthRequired,          // the proxy asks for a user name and password, and none was given
    ProxyAuthRefused,           // the proxy refused the user name and password given
    ProxyAuthUnsupported,       // the proxy offers no scheme this program speaks
    ProxyPasswordMissing,       // the proxy server names a user, and no route gives a password
    NoCertificate,              // a file of certificates that holds none in PEM form
    DamagedCertificate,         // a PEM certificate that cannot be decoded
    ProxyAuthConnectionClosed,  // the proxy closed the connection a handshake was bound to
    ProxyForwardedHandshake,    // the proxy forwarded a handshake's empty request
    ProxyAuthBroken,            // the proxy's challenge cannot be read (an NTLM message damaged)
    NoKerberosTicket,           // Negotiate: no Kerberos credential at hand, or only an expired one
    KerberosFailed,             // Negotiate: Kerberos could not give, or take, a token
};
const std::error_category& CauseCategory();
inline std::error_code make_error_code(Cause cause) {
    return {static_cast<int>(cause), CauseCategory()};
}
template <>
struct std::is_error_code_enum<Cause> : std::true_type {};

inline std::error_code SystemCause(int error) {
    return {error, std::system_category()};
}

// Where a connection went: the address's host and port, and the proxy when one is used.
// Port 0 where no port can be named (see ShownRoute in core/SendTarget.h).
struct Route {
    std::string host;  // as written; an IPv6 literal keeps its brackets
    std::uint16_t port = 0;
    std::string proxyHost;  // empty: direct
    std::uint16_t proxyPort = 0;
    std::string scheme;  // "http" or "https"; empty when the address cannot be used

    // The host as a resolver or a certificate names it: without an IPv6 literal's brackets.
    std::string HostName() const {
        const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
        return bracketed ? host.substr(1, host.size() - 2) : host;
    }
};

// What a failure tells beyond its kind and cause, for the lines that word it.
struct FailureDetails {
    // A proxy that asks who we are: the schemes it offered, in its order, printable, and the
    // one answered (as "NTLM", "Digest SHA-256"); empty when none was.
    std::vector<std::string> offered;
    std::string scheme;
    // How many addresses a connect tried before it failed, when the host had several; else 0.
    int addressesTried = 0;
    // For FailureKind::EarlySuccess: the bytes of the body that went out, and its size.
    std::uint64_t bodySent = 0;
    std::uint64_t bodySize = 0;
    // For FailureKind::Aborted: the peer had acknowledged every byte of the body before the
    // stop, so the service may have the upload. False says less: the last bytes may have
    // reached it while their acknowledgement was still on its way.
    bool bodyDelivered = false;
};

// How far an exchange had come when it failed. Up to Tls not a byte of the request had been
// written; from Request on, the service may have received some or all of it.
enum class Stage {
    Resolve,  // the name of the host (or proxy) was being looked up
    Connect,  // the connection to the host (or proxy) was being made
    Tunnel,   // the proxy was asked for a tunnel to the host
    Tls,      // the TLS handshake, the certificate's check included
    Request,  // the request was being written, or its reply read
};

class UploadError : public std::runtime_error {
  public:
    UploadError(FailureKind kind, const std::string& message, std::error_code cause = {})
        : std::runtime_error(message), kind_(kind), cause_(cause) {}

    FailureKind Kind() const { return kind_; }
    std::error_code Cause() const { return cause_; }
    // Both none for a failure before the exchange began (an input file, the address...).
    const std::optional<::Route>& Route() const { return route_; }
    std::optional<::Stage> Stage() const { return stage_; }
    const FailureDetails& Details() const { return details_; }
    const std::vector<std::string>& Offered() const { return details_.offered; }
    int AddressesTried() const { return details_.addressesTried; }

    // The same failure with one thing changed: told of what it concerns once a caller knows
    // more, told in other words (its secrets hidden, say), or with its route shown.
    UploadError WithKind(FailureKind kind) const {
        UploadError copy = *this;
        copy.kind_ = kind;
        return copy;
    }
    UploadError WithMessage(const std::string& message) const {
        UploadError copy(kind_, message, cause_);
        copy.route_ = route_;
        copy.stage_ = stage_;
        copy.details_ = details_;
        return copy;
    }
    UploadError WithDetails(FailureDetails details) const {
        UploadError copy = *this;
        copy.details_ = std::move(details);
        return copy;
    }
    UploadError WithRoute(const ::Route& route) const {
        UploadError copy = *this;
        copy.route_ = route;
        return copy;
    }

    // Where and how far the exchange went, told once by the exchange that failed.
    void SetRoute(const ::Route& route) {
        if (!route_) route_ = route;
    }
    void SetStage(::Stage stage) {
        if (!stage_) stage_ = stage;
    }
    void SetAddressesTried(int count) { details_.addressesTried = count; }
    void SetBodyDelivered() { details_.bodyDelivered = true; }

  private:
    FailureKind kind_;
    std::error_code cause_;
    std::optional<::Route> route_;
    std::optional<::Stage> stage_;
    FailureDetails details_;
};
