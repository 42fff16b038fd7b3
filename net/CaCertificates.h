// The certificates a run trusts instead of the system's store (--ca-file), read once before
// anything connects, so that a file that cannot be used stops the run before it sends.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace net {

class CaCertificates {
  public:
    // Every PEM certificate in the file at `path`. Throws UploadError of FailureKind::CaFile,
    // naming the file, when it cannot be read, holds no certificate or a damaged one.
    static std::shared_ptr<const CaCertificates> Load(const std::string& path);

    std::size_t Count() const { return certificates_.size(); }
    // Makes `context` trust these certificates and no others.
    void TrustIn(SSL_CTX* context) const;

  private:
    struct Free {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    std::vector<std::unique_ptr<X509, Free>> certificates_;
};

}  // namespace net
