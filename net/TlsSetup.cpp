#include "net/TlsSetup.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/UploadError.h"
#include "net/CaCertificates.h"

namespace net {
namespace {

// The certificate must name `host`: a host name, also sent as server name, or an address.
void ExpectHost(SSL* ssl, const std::string& host) {
    std::error_code notNumeric;
    asio::ip::make_address(host, notNumeric);
    // The names are those of the subject alternative names only, as browsers check them:
    // a certificate that has none matches no name, whatever its common name says.
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT |
                                                             X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (notNumeric) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    }
}

}  // namespace

std::unique_ptr<asio::ssl::context> VerifyingContext(const CaCertificates* trusted) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    std::error_code ignored;
    if (trusted)
        trusted->TrustIn(context->native_handle());
    else
        context->set_default_verify_paths(ignored);  // no store at all fails every chain below
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

std::error_code Handshake(EventLoop& loop, TlsStream& stream, const std::string& host,
                          EventLoop::Clock::time_point deadline) {
    SSL* ssl = stream.native_handle();
    ExpectHost(ssl, host);
    const auto [error, unused] = loop.Await(
        [&](EventLoop::Handler done) {
            stream.async_handshake(asio::ssl::stream_base::client,
                                   [done](const std::error_code& e) { done(e, 0); });
        },
        deadline, kConnectTimedOut);
    if (!error) return {};
    const long verification = SSL_get_verify_result(ssl);
    if (verification != X509_V_OK)
        throw UploadError(FailureKind::Connection,
                          "The certificate of \"" + host +
                              "\" is not trusted: " + X509_verify_cert_error_string(verification),
                          Cause::UntrustedCertificate);
    return error;
}

}  // namespace net
