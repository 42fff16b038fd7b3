#include "common/FailureNames.h"

#include <string.h>

// No default: a new kind or cause does not build until it has its name.
std::string_view FailureKindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::Input:
            return "input_file";
        case FailureKind::StockFile:
            return "stock_file";
        case FailureKind::DeliveriesFile:
            return "deliveries_file";
        case FailureKind::OpenOrdersFile:
            return "open_orders_file";
        case FailureKind::FileChanged:
            return "file_changed";
        case FailureKind::Address:
            return "address";
        case FailureKind::ProxyPort:
            return "proxy_port";
        case FailureKind::ProxyAuth:
            return "proxy_auth";
        case FailureKind::CaFile:
            return "ca_file";
        case FailureKind::Connection:
            return "connection";
        case FailureKind::Reply:
            return "reply";
        case FailureKind::EarlySuccess:
            return "early_success";
        case FailureKind::Log:
            return "log";
        case FailureKind::Password:
            return "password";
        case FailureKind::Aborted:
            return "aborted";
        case FailureKind::Memory:
            return "memory";
        case FailureKind::Internal:
            return "internal";
        case FailureKind::Refused:
            return "refused";
        case FailureKind::StaleFile:
            return "stale_file";
        case FailureKind::Usage:
            return "usage";
        case FailureKind::Metrics:
            return "metrics";
    }
    return "unknown";
}

namespace {

std::string_view OwnCauseName(Cause cause) {
    switch (cause) {
        case Cause::NotRegularFile:
            return "not_regular_file";
        case Cause::OpenForWriting:
            return "open_for_writing";
        case Cause::HostNotFound:
            return "host_not_found";
        case Cause::UntrustedCertificate:
            return "untrusted_certificate";
        case Cause::ShorterThanSize:
            return "shorter_than_size";
        case Cause::ProxyAuthRequired:
            return "proxy_auth_required";
        case Cause::ProxyAuthRefused:
            return "proxy_auth_refused";
        case Cause::ProxyAuthUnsupported:
            return "proxy_auth_unsupported";
        case Cause::ProxyPasswordMissing:
            return "proxy_password_missing";
        case Cause::NoCertificate:
            return "no_certificate";
        case Cause::DamagedCertificate:
            return "damaged_certificate";
        case Cause::ProxyAuthConnectionClosed:
            return "proxy_auth_connection_closed";
        case Cause::ProxyForwardedHandshake:
            return "proxy_forwarded_handshake";
        case Cause::ProxyAuthBroken:
            return "proxy_auth_broken";
        case Cause::NoKerberosTicket:
            return "no_kerberos_ticket";
        case Cause::KerberosFailed:
            return "kerberos_failed";
    }
    return "unknown";
}

}  // namespace

std::optional<std::string> CauseName(const std::error_code& cause) {
    if (!cause) return std::nullopt;
    if (cause.category() == CauseCategory())
        return std::string(OwnCauseName(static_cast<Cause>(cause.value())));
    if (cause.category() == std::system_category() || cause.category() == std::generic_category()) {
        if (const char* name = ::strerrorname_np(cause.value())) return name;
    }
    return std::string(cause.category().name()) + ":" + std::to_string(cause.value());
}
