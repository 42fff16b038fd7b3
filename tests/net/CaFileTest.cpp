// A file of certificates trusted instead of the system's store: what it takes, the files it
// refuses before anything connects, and https trusting exactly what it holds.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "net/CaCertificates.h"
#include "tests/net/Posting.h"
#include "tests/support/Placeholders.h"
#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

using rows::PrintTo;

// Gives the text of a test certificate or key file, so that the cases can join, cut or damage it
// before writing it to a file of their own.
std::string Pem(const std::string& name) {
    return ReadFile(Certificates().File(name));
}

// The test CA's certificate in DER, as some tools export it.
std::string Der() {
    const std::string pem = Pem("ca.crt");
    // The BIO reads straight from the string's memory without copying it, so `pem` has to outlive
    // `in`.
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself and returns its length.
    // The buffer is then the caller's to release with OPENSSL_free, after the bytes have been
    // copied into the string.
    const int size = i2d_X509(certificate, &der);
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    X509_free(certificate);
    BIO_free(in);
    return bytes;
}

// The CA's certificate with one line of its body no longer base64.
std::string Damaged() {
    std::string pem = Pem("ca.crt");
    // The first newline after the BEGIN marker ends the marker's line, so one past it is the first
    // character of the base64 body.
    const auto line = pem.find('\n', pem.find("-----BEGIN CERTIFICATE-----")) + 1;
    // Eight characters replace eight, so the lines and both markers stay as they were. Only the
    // decoding can fail, as '!' is outside the base64 alphabet.
    pem.replace(line, 8, "!!!!!!!!");
    return pem;
}

// One file that must be refused, with the cause and the full message expected. The file is made by
// a function because its folder exists only while the test runs.
struct BadFileCase {
    std::string label;
    // Makes the file in `dir` and returns its path.
    std::function<std::string(const TempDir& dir)> make;
    // Either the system's error, when the file cannot be read, or one of the program's own causes,
    // when its content is no use.
    std::error_code cause;
    std::string message;  // "{file}" for the path
};

class BadCaFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadCaFile, FailsNamingTheFile) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    try {
        net::CaCertificates::Load(path);
        // Reached only if the load did not throw; without it a file wrongly accepted would pass
        // the test unnoticed.
        ADD_FAILURE() << "loaded";
    } catch (const UploadError& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::CaFile);
        EXPECT_EQ(failure.Cause(), GetParam().cause);
        // The path differs with each temporary folder, so it is filled into the expected text
        // here.
        EXPECT_EQ(failure.what(), Filled(GetParam().message, {{"{file}", path}}));
    }
}

// The first two rows fail on reading, the next four hold nothing in PEM form that is a
// certificate, and the last two begin a certificate that cannot be decoded. In
// "damaged_after_a_good_one" the intact certificate comes first, so the row shows that one good
// certificate does not save the file.
INSTANTIATE_TEST_SUITE_P(
    CaFile, BadCaFile,
    testing::Values(
        BadFileCase{"missing", [](const TempDir& d) { return d.Path() + "/none.pem"; },
                    SystemCause(ENOENT),
                    "Cannot read the CA file {file}: No such file or directory"},
        BadFileCase{"a_folder", [](const TempDir& d) { return d.Path(); }, SystemCause(EISDIR),
                    "Cannot read the CA file {file}: Is a directory"},
        BadFileCase{"empty", [](const TempDir& d) { return d.Write("ca.pem", ""); },
                    Cause::NoCertificate,
                    "There is no certificate in PEM form in the CA file {file}"},
        BadFileCase{
            "text", [](const TempDir& d) { return d.Write("ca.pem", "not a certificate\n"); },
            Cause::NoCertificate, "There is no certificate in PEM form in the CA file {file}"},
        BadFileCase{"der", [](const TempDir& d) { return d.Write("ca.der", Der()); },
                    Cause::NoCertificate,
                    "There is no certificate in PEM form in the CA file {file}"},
        BadFileCase{"only_a_key", [](const TempDir& d) { return d.Write("ca.pem", Pem("ca.key")); },
                    Cause::NoCertificate,
                    "There is no certificate in PEM form in the CA file {file}"},
        BadFileCase{
            "damaged_after_a_good_one",
            [](const TempDir& d) { return d.Write("ca.pem", Pem("other-ca.crt") + Damaged()); },
            Cause::DamagedCertificate,
            "A certificate in the CA file {file} is damaged: bad base64 decode"},
        BadFileCase{"cut_short",
                    [](const TempDir& d) {
                        // Half the text keeps the BEGIN line but loses the END line, hence "bad
                        // end line" and not a missing certificate.
                        const std::string pem = Pem("ca.crt");
                        return d.Write("ca.pem", pem.substr(0, pem.size() / 2));
                    },
                    Cause::DamagedCertificate,
                    "A certificate in the CA file {file} is damaged: bad end line"}),
    rows::Named());

// The bundle holds a line of plain text, a certificate, a private key and a second certificate.
// The count of 2 shows that the text and the key are neither counted nor refused, and that reading
// goes on past them.
TEST(CaFile, TakesEveryCertificateAndPassesOverOtherBlocks) {
    TempDir dir;
    const std::string bundle = dir.Write(
        "bundle.pem", "Upload Test CA\n" + Pem("other-ca.crt") + Pem("ca.key") + Pem("ca.crt"));
    EXPECT_EQ(net::CaCertificates::Load(bundle)->Count(), 2u);
    EXPECT_EQ(net::CaCertificates::Load(Certificates().File("ca.crt"))->Count(), 1u);
}

// The start of the failure's message; a row's reason completes it, as in "...is not trusted:
// hostname mismatch".
const std::string kUntrusted = "The certificate of \"localhost\" is not trusted: ";

// One https post, with the certificates in the CA file and those in the system's store chosen
// separately, so that a row can tell which of the two decided the outcome.
struct TrustCase {
    const char* label;
    std::vector<std::string> caFile;  // the files whose certificates it holds
    std::string systemStore;          // SSL_CERT_FILE meanwhile
    std::string certificate;          // the server's
    std::string reason;               // why it is not trusted; empty: it is
};

class Trusting : public testing::TestWithParam<TrustCase> {};

// The system's store is left out entirely: what the file holds is all that is trusted.
TEST_P(Trusting, IsAllThatHttpsTrusts) {
    const TrustCase& c = GetParam();
    ScriptServer server(SecureAnswer(c.certificate));
    TempDir dir;
    std::string pem;
    for (const std::string& file : c.caFile) pem += Pem(file);
    net::PostSettings settings;
    settings.trusted = net::CaCertificates::Load(dir.Write("ca.pem", pem));
    // Stands in for the system's store while this object lives, so it is set up before the post
    // and kept until the test ends.
    TrustedCa system(Certificates().File(c.systemStore));
    net::HttpClient client;
    const PostOutcome outcome = PostTo(
        client, "https://localhost:" + std::to_string(server.Port()) + "/u", "a=1", settings);
    // Failure and reply are checked together: a trusted server gives "OK" and no failure, an
    // untrusted one the full message and no reply.
    EXPECT_EQ(outcome.failure, c.reason.empty() ? "" : kUntrusted + c.reason);
    EXPECT_EQ(outcome.reply, c.reason.empty() ? "OK" : "");
}

// The first and third rows mirror each other. With "ca.crt" only in the file the post succeeds,
// and with it only in the system's store the post fails, so the store is neither needed nor
// consulted. The last row has the right CA in both places and still fails, on the host name.
INSTANTIATE_TEST_SUITE_P(
    CaFile, Trusting,
    testing::Values(
        TrustCase{
            "ca_file_trusted_where_the_system_is_not", {"ca.crt"}, "other-ca.crt", "good", ""},
        TrustCase{
            "ca_file_holding_a_bundle", {"other-ca.crt", "ca.crt"}, "other-ca.crt", "good", ""},
        TrustCase{"ca_file_instead_of_the_system_store",
                  {"other-ca.crt"},
                  "ca.crt",
                  "good",
                  "unable to get local issuer certificate"},
        TrustCase{"ca_file_keeps_the_host_name_check",
                  {"ca.crt"},
                  "ca.crt",
                  "wrong",
                  "hostname mismatch"}),
    rows::Named());

}  // namespace
