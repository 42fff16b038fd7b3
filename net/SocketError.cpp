#include "net/SocketError.h"

#include <asio/error.hpp>
#include <cerrno>
#include <cstring>

#include "common/UploadError.h"

namespace net {
namespace {

// `text` points to a string literal, or is null when the table has no wording and the caller must
// supply one.
struct WinsockError {
    int code;
    const char* text;
};

// Takes a bare errno value, so the caller has to make sure first that the number comes from an
// errno category.
WinsockError Translate(int error) {
    switch (error) {
        case EINTR:
            return {10004, "Interrupted system call."};
        case EBADF:
            return {10009, "Bad file number."};
        case EACCES:
            return {10013, "Permission denied."};
        // EPERM shares 10013 with EACCES, so the two cannot be told apart in the message.
        case EPERM:
            return {10013, "Permission denied."};
        case EFAULT:
            return {10014, "Bad address."};
        case EINVAL:
            return {10022, "Invalid argument."};
        case EMFILE:
            return {10024, "Too many open files."};
        // Where EAGAIN has the same value, as on Linux, this covers it too, and a separate case
        // for it would not compile.
        case EWOULDBLOCK:
            return {10035, "Operation would block."};
        case EINPROGRESS:
            return {10036, "Operation now in progress."};
        case EALREADY:
            return {10037, "Operation already in progress."};
        case ENOTSOCK:
            return {10038, "Socket operation on non-socket."};
        case EDESTADDRREQ:
            return {10039, "Destination address required."};
        case EMSGSIZE:
            return {10040, "Message too long."};
        case EPROTOTYPE:
            return {10041, "Protocol wrong type for socket."};
        case ENOPROTOOPT:
            return {10042, "Bad protocol option."};
        case EPROTONOSUPPORT:
            return {10043, "Protocol not supported."};
        case ESOCKTNOSUPPORT:
            return {10044, "Socket type not supported."};
        case EOPNOTSUPP:
            return {10045, "Operation not supported on socket."};
        case EPFNOSUPPORT:
            return {10046, "Protocol family not supported."};
        case EAFNOSUPPORT:
            return {10047, "Address family not supported by protocol family."};
        case EADDRINUSE:
            return {10048, "Address already in use."};
        case EADDRNOTAVAIL:
            return {10049, "Cannot assign requested address."};
        case ENETDOWN:
            return {10050, "Network is down."};
        case ENETUNREACH:
            return {10051, "Network is unreachable."};
        case ENETRESET:
            return {10052, "Net dropped connection or reset."};
        case ECONNABORTED:
            return {10053, "Software caused connection abort."};
        case ECONNRESET:
            return {10054, "Connection reset by peer."};
        // Writing to a connection the peer has reset.
        case EPIPE:
            return {10054, "Connection reset by peer."};
        case ENOBUFS:
            return {10055, "No buffer space available."};
        case EISCONN:
            return {10056, "Socket is already connected."};
        case ENOTCONN:
            return {10057, "Socket is not connected."};
        case ESHUTDOWN:
            return {10058, "Cannot send or receive after socket is closed."};
        case ETOOMANYREFS:
            return {10059, "Too many references, cannot splice."};
        case ETIMEDOUT:
            return {10060, "Connection timed out."};
        case ECONNREFUSED:
            return {10061, "Connection refused."};
        case ELOOP:
            return {10062, "Too many levels of symbolic links."};
        case ENAMETOOLONG:
            return {10063, "File name too long."};
        case EHOSTDOWN:
            return {10064, "Host is down."};
        case EHOSTUNREACH:
            return {10065, "No route to host."};
        default:
            // The number passes through unchanged, and the null text sends SocketErrorMessage to
            // the category's own message.
            return {error, nullptr};
    }
}

}  // namespace

std::string SocketErrorMessage(const std::error_code& error) {
    // A number means nothing without its category: asio's end-of-stream error, for one, has a
    // small number of its own that could equal an unrelated errno. Such errors must skip the
    // table.
    const bool systemError = error.category() == asio::error::get_system_category() ||
                             error.category() == std::system_category() ||
                             error.category() == std::generic_category();
    const WinsockError translated =
        systemError ? Translate(error.value()) : WinsockError{error.value(), nullptr};
    // The table's texts already end in a period; the category's message gets one here to match.
    const std::string text = translated.text ? translated.text : error.message() + ".";
    return "Socket Error # " + std::to_string(translated.code) + "\r\n" + text;
}

// Name lookup failures have their own codes outside errno, so this one does not go through
// Translate.
std::string HostNotFoundMessage() {
    return "Socket Error # 11001\r\nHost not found.";
}

std::error_code FailureCause(const std::error_code& error) {
    if (error.category() == asio::error::get_system_category()) return SystemCause(error.value());
    return error;
}

}  // namespace net
