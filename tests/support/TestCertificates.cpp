/*
 * Builds two certificate authorities and four server certificates by running openssl in a
 * temporary folder, and hands out their paths. One shared set serves the whole program, made on
 * first use and removed with its folder at exit. A server script takes a certificate and key from
 * it, while a guard points SSL_CERT_FILE at the authority a client is to trust. The table pairs
 * the two so that a handshake fails for one known reason per row.
 */
#include "tests/support/TestCertificates.h"

#include <cstdlib>
#include <stdexcept>

TestCertificates::TestCertificates() {
    dir_.Write("ca.cnf",
               "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Upload Test CA\n"
               "[ca]\nbasicConstraints = critical, CA:true\n"
               "keyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n");
    // The section names are the certificate names: Issue passes its `name` to -extensions, so a
    // new certificate needs a section here.
    dir_.Write("leaf.cnf",
               "[good]\nbasicConstraints = CA:false\nextendedKeyUsage = serverAuth\n"
               "subjectAltName = DNS:localhost, DNS:upload.example, IP:127.0.0.1\n"
               "[wrong]\nbasicConstraints = CA:false\nextendedKeyUsage = serverAuth\n"
               "subjectAltName = DNS:wrong.example, IP:10.1.2.3\n"
               "[nosan]\nbasicConstraints = CA:false\nextendedKeyUsage = serverAuth\n"
               "[expired]\nbasicConstraints = CA:false\nextendedKeyUsage = serverAuth\n"
               "subjectAltName = DNS:localhost, DNS:upload.example, IP:127.0.0.1\n");
    // The authorities come first, as Issue signs with their .crt and .key files.
    MakeCa("ca");
    MakeCa("other-ca");
    Issue("good", "ca");
    Issue("wrong", "ca");
    Issue("nosan", "ca", "localhost");
    // Valid for -1 days: it ended the moment it began.
    Issue("expired", "ca", "", -1);
}

void TestCertificates::Run(const std::string& command) {
    // The cd makes the relative file names in the commands land in the temporary folder. Output is
    // discarded, so the exception names the command that failed but not openssl's reason.
    const std::string line = "cd '" + dir_.Path() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void TestCertificates::MakeCa(const std::string& name) {
    Run("openssl req -x509 -config ca.cnf -extensions ca -newkey ec -pkeyopt "
        "ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " +
        name + ".key -out " + name + ".crt");
}

void TestCertificates::Issue(const std::string& name, const std::string& ca,
                             const std::string& commonName, int days) {
    Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
        (commonName.empty() ? name : commonName) + " -keyout " + name + ".key -out " + name +
        ".csr");
    // Extensions come from leaf.cnf, not from the request. The first signature by an authority
    // also creates its serial file, which later ones reuse.
    Run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".crt -CAkey " + ca +
        ".key -CAcreateserial -days " + std::to_string(days) + " -extfile leaf.cnf -extensions " +
        name + " -out " + name + ".crt");
}

const std::vector<UntrustedCertificate>& UntrustedCertificates() {
    // The first row's certificate does name localhost, so trust in its issuer is what fails.
    // "wrong" serves twice, as a host name and an IP address are matched against different kinds
    // of alternative name.
    static const std::vector<UntrustedCertificate> table{
        {"ca_not_trusted", "localhost", "good", "other-ca.crt",
         "unable to get local issuer certificate"},
        {"no_alternative_names", "localhost", "nosan", "ca.crt", "hostname mismatch"},
        {"issued_for_another_name", "localhost", "wrong", "ca.crt", "hostname mismatch"},
        {"issued_for_another_address", "127.0.0.1", "wrong", "ca.crt", "IP address mismatch"},
        {"expired", "localhost", "expired", "ca.crt", "certificate has expired"}};
    return table;
}

const TestCertificates& Certificates() {
    static const TestCertificates certificates;
    return certificates;
}

Script SecureAnswer(const std::string& name, const std::string& reply, bool closeNotify) {
    Script script;
    script.StartTls(Certificates().File(name + ".crt"), Certificates().File(name + ".key"))
        .ReadRequest()
        .Send(reply);
    return closeNotify ? script.Close() : script.CloseWithoutNotify();
}

TrustedCa::TrustedCa(const std::string& file) {
    // The value is copied because the setenv below may invalidate getenv's pointer. An unset
    // variable leaves previous_ empty, which the destructor turns back into unset. Nested guards
    // must end in reverse order to restore correctly.
    if (const char* old = std::getenv("SSL_CERT_FILE")) previous_ = old;
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
}

TrustedCa::~TrustedCa() {
    if (previous_) {
        ::setenv("SSL_CERT_FILE", previous_->c_str(), 1);
    } else {
        ::unsetenv("SSL_CERT_FILE");
    }
}
