// Certificates for https tests, made at test time with the openssl command: a test CA, a
// certificate it issued for the names the tests use ("good"), one it issued for another
// name ("wrong"), one with the common name localhost and no alternative names ("nosan"),
// one for the names the tests use that has expired ("expired"), and a second CA nobody
// trusts ("other-ca").
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Replies.h"
#include "tests/support/Rows.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TempDir.h"

class TestCertificates {
  public:
    TestCertificates();
    // "<name>.crt" or "<name>.key" in the folder holding them.
    std::string File(const std::string& name) const { return dir_.Path() + "/" + name; }

  private:
    void Run(const std::string& command);
    void MakeCa(const std::string& name);
    // The subject's common name is `name` unless `commonName` is given.
    void Issue(const std::string& name, const std::string& ca, const std::string& commonName = "",
               int days = 2);

    TempDir dir_;
};

// Made once per test program.
const TestCertificates& Certificates();

// Script::Answer(reply) behind TLS: the handshake with the certificate `name` ("good",
// "wrong", "expired"...) and its key, then the whole request read, `reply` sent and the
// connection closed, with close_notify unless `closeNotify` is false (as a cut would).
Script SecureAnswer(const std::string& name = "good", const std::string& reply = kOk,
                    bool closeNotify = true);

// Trusts exactly the given CA file (through SSL_CERT_FILE) for the life of the guard.
class TrustedCa {
  public:
    explicit TrustedCa(const std::string& file);
    ~TrustedCa();
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

  private:
    std::optional<std::string> previous_;
};

// A certificate that https must not trust, a row of the tables of every layer that checks one:
// the client's and the program's.
struct UntrustedCertificate {
    const char* label;
    std::string host;         // as written in the address
    std::string certificate;  // the server's
    std::string trusted;      // the CA file trusted
    std::string reason;       // OpenSSL's
};

inline void PrintTo(const UntrustedCertificate& row, std::ostream* os) {
    rows::PrintTo(row, os);
}

// The CA nobody trusts, no alternative names (the common name is not looked at), another name,
// another address and an expired one.
const std::vector<UntrustedCertificate>& UntrustedCertificates();
