/*
 * Loads a PEM file into a list of certificates and gives that list to a TLS context as its whole
 * trust store. Load either returns at least one certificate or throws an UploadError of kind
 * CaFile that names the path. TrustIn builds a new store on each call, so one loaded list can
 * serve several contexts.
 */
#include "net/CaCertificates.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/PrintableText.h"
#include "common/UploadError.h"

namespace net {
namespace {

// A bundle of every public authority is some 200 KiB; anything near this is no CA file.
constexpr std::size_t kLargestFile = 16 << 20;

std::string Named(const std::string& path) {
    return "the CA file " + PrintableText(path);
}

[[noreturn]] void Unreadable(const std::string& path, int error) {
    throw UploadError(FailureKind::CaFile,
                      "Cannot read " + Named(path) + ": " + std::strerror(error),
                      SystemCause(error));
}

std::string ReadWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Unreadable(path, errno);
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // close may overwrite errno, so the reason of the failed read is kept first.
            const int error = errno;
            ::close(fd);
            Unreadable(path, error);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each chunk, so an endless source stops too: 16 MiB exactly passes, one
        // byte more fails as EFBIG. This also keeps the size within the int that Load casts it to.
        if (text.size() > kLargestFile) {
            ::close(fd);
            Unreadable(path, EFBIG);
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

std::shared_ptr<const CaCertificates> CaCertificates::Load(const std::string& path) {
    const std::string text = ReadWhole(path);
    auto loaded = std::make_shared<CaCertificates>();
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    ERR_clear_error();
    // Blocks of other kinds (a key, parameters) are passed over, as the system's store does.
    while (X509* certificate = PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr))
        loaded->certificates_.emplace_back(certificate);
    // Null ends the loop both at the end of the file and at a damaged block; a missing start line
    // means the end. After two good certificates the third read finds no further block, while a
    // broken second block rejects the file although the first was loaded.
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    const bool atEnd =
        ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    if (error != 0 && !atEnd) {
        const char* reason = ERR_reason_error_string(error);
        throw UploadError(FailureKind::CaFile,
                          "A certificate in " + Named(path) +
                              " is damaged: " + (reason ? reason : "it cannot be decoded"),
                          Cause::DamagedCertificate);
    }
    if (loaded->certificates_.empty())
        throw UploadError(FailureKind::CaFile,
                          "There is no certificate in PEM form in " + Named(path),
                          Cause::NoCertificate);
    return loaded;
}

void CaCertificates::TrustIn(SSL_CTX* context) const {
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference to the certificate, so certificates_ keeps its share.
    for (const auto& certificate : certificates_) X509_STORE_add_cert(store, certificate.get());
    SSL_CTX_set_cert_store(context, store);  // the context owns it from here
}

}  // namespace net
