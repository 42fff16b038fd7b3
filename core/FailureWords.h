// The words both faces use for what a send came to: the system's reason in the words a Linux
// user knows, how the service and the proxy are named, the daily files' phrases, a proxy that
// would not let the upload through, and the verdict. Batch mode's lines and the window's boxes
// are built from these, each adding where its values come from (options or fields).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/UploadError.h"
#include "core/DailyFiles.h"

// The system's reason ("no such file", "permission denied", "connection refused"); none when
// the failure's message says more (a time-out, a certificate's check).
std::optional<std::string> Reason(const std::error_code& cause);

// The service and the proxy of a route: "HOST port N", or "HOST" alone where no port can be
// named.
std::string ServiceName(const Route& route);
std::string ProxyName(const Route& route);
// A service's answer in double quotes, printable, at most 200 characters of it.
std::string QuotedAnswer(std::string_view answer);
// Names joined by ", " ("Digest MD5, Basic").
std::string Listed(const std::vector<std::string>& names);
// `reason` with how many addresses were tried when the host had several.
std::string WithAddressesTried(std::string reason, const UploadError& failure);

// The daily file whose failures are of `kind` (one of the three file kinds).
const DailyFile& DailyFileOf(FailureKind kind);
// "no stock file given", "cannot read the stock file", "the stock file".
std::string NoFileGivenWords(const DailyFile& file);
std::string CannotReadWords(const DailyFile& file);
std::string TheFileWords(const DailyFile& file);
inline constexpr std::string_view kShorterThanSizeWords = "is shorter than its size";

// The verdict: accepted, or the service's answer that was no "OK" (its first line, or what
// stood there instead).
inline constexpr std::string_view kAcceptedWords =
    "the upload was delivered and accepted (the service answered \"OK\")";
std::string NotAcceptedWords(bool emptyReply, std::string_view firstLine);

// A proxy that would not let the upload through, by the cause of its ProxyAuth failure; `proxy`
// names it. The faces add where the user name and password came from and what to do.
inline constexpr std::string_view kNothingReachedWords = "; nothing reached the service";
std::string ProxyAsksWords(std::string_view proxy, const UploadError& failure);
// What the proxy scheme `scheme` (as failures and the check name it) answers with: "Kerberos
// ticket" for Negotiate, which takes the ticket at hand, else "user name and password".
std::string ProxyCredentialWords(std::string_view scheme);
// "the proxy P refused the user name and password given" + `givenWith` + " (SCHEME)", or for
// Negotiate "the proxy P refused our Kerberos ticket (Negotiate)".
std::string ProxyRefusedWords(std::string_view proxy, const UploadError& failure,
                              std::string_view givenWith);
std::string ProxyClosedHandshakeWords(std::string_view proxy, const UploadError& failure);
std::string ProxyForwardedHandshakeWords(std::string_view proxy, const UploadError& failure);
std::string ProxyUnsupportedWords(std::string_view proxy, const UploadError& failure);
std::string NoKerberosTicketWords(std::string_view proxy);
// "the proxy P asks for Negotiate: " and what Kerberos said, as the face shows a message.
std::string KerberosFailedWords(std::string_view proxy, std::string_view said);
inline constexpr std::string_view kKinitWords =
    "Get one with kinit, or give a client keytab in KRB5_CLIENT_KTNAME";
