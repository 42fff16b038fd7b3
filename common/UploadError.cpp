#include "common/UploadError.h"

namespace {

class CauseCategoryImpl : public std::error_category {
  public:
    const char* name() const noexcept override { return "daily-upload"; }
    std::string message(int value) const override {
        switch (static_cast<Cause>(value)) {
            case Cause::NotRegularFile:
                return "not a regular file";
            case Cause::OpenForWriting:
                return "another program has it open for writing";
            case Cause::HostNotFound:
                return "host not found";
            case Cause::UntrustedCertificate:
                return "the certificate is not trusted";
            case Cause::ShorterThanSize:
                return "shorter than its size";
            case Cause::ProxyAuthRequired:
                return "the proxy asks for a user name and password";
            case Cause::ProxyAuthRefused:
                return "the proxy refused the user name and password";
            case Cause::ProxyAuthUnsupported:
                return "the proxy asks for a scheme this program does not speak";
            case Cause::ProxyPasswordMissing:
                return "no password for the proxy user";
            case Cause::NoCertificate:
                return "it holds no certificate in PEM form (-----BEGIN CERTIFICATE-----)";
            case Cause::DamagedCertificate:
                return "a certificate in it is damaged";
            case Cause::ProxyAuthConnectionClosed:
                return "the proxy closed the connection during its handshake";
            case Cause::ProxyForwardedHandshake:
                return "the proxy forwarded the handshake's empty request";
            case Cause::ProxyAuthBroken:
                return "the proxy's challenge cannot be read";
            case Cause::NoKerberosTicket:
                return "no Kerberos ticket was found; get one with kinit, or give a client keytab "
                       "in KRB5_CLIENT_KTNAME";
            case Cause::KerberosFailed:
                return "Kerberos could not authenticate us to the proxy";
        }
        return "unknown cause";
    }
};

}  // namespace

const std::error_category& CauseCategory() {
    static const CauseCategoryImpl category;
    return category;
}
