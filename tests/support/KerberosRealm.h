// An MIT Kerberos realm of a test's own: Debian's krb5kdc in the foreground on a free TCP
// port of 127.0.0.1, with its database, configuration, keytabs, ticket cache and replay cache
// in a folder of its own, stopped and removed at the end of the scope. Neither it nor a client
// given its environment reads the machine's /etc/krb5.conf or /etc/krb5kdc.
//
// Names are taken as written: no DNS for the KDC or the realm, and no canonical or reverse
// names, so that GSSAPI's host-based service "HTTP@localhost" is HTTP/localhost@DAILY.TEST.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

class KerberosRealm {
  public:
    // The realm with its user (who has a password and a client keytab) and the service
    // HTTP/<serviceHost> (a random key, in the service keytab).
    explicit KerberosRealm(const std::string& serviceHost = "localhost");

    const std::string& Name() const { return name_; }  // "DAILY.TEST"
    std::string UserPrincipal() const;                 // "uploader@DAILY.TEST"
    std::string ServicePrincipal() const;              // "HTTP/localhost@DAILY.TEST"
    const std::string& UserName() const { return user_; }
    const std::string& Password() const { return password_; }
    const std::string& Folder() const { return dir_.Path(); }

    std::string ConfigFile() const;         // krb5.conf, for KRB5_CONFIG
    std::string Cache() const;              // "FILE:<folder>/ccache", for KRB5CCNAME
    std::string ClientKeytab() const;       // the user's keys, for KRB5_CLIENT_KTNAME
    std::string ServiceKeytab() const;      // HTTP/<serviceHost>'s keys, for KRB5_KTNAME
    std::string ReplayCacheFolder() const;  // for KRB5RCACHEDIR

    // "NAME=value" entries for a client: KRB5_CONFIG, KRB5CCNAME (Cache()) and
    // KRB5_CLIENT_KTNAME: ClientKeytab() with `clientKeytab`, else a keytab that does not
    // exist, whatever the caller's environment names.
    std::vector<std::string> ClientEnv(bool clientKeytab = false) const;
    // For an acceptor: KRB5_CONFIG, KRB5_KTNAME (the service keytab) and KRB5RCACHEDIR.
    std::vector<std::string> AcceptorEnv() const;

    // Gets the user's ticket into Cache() with kinit and the password; `lifetime` as kinit's
    // -l reads it ("10s"), the realm's default when empty. Throws when kinit fails.
    void Kinit(const std::string& lifetime = "") const;
    // Empties Cache() (kdestroy).
    void Kdestroy() const;

  private:
    std::string NoKeytab() const;  // a path where no keytab is
    // The KDC's and kadmin.local's: the acceptor's and the KDC's own profile.
    std::vector<std::string> KdcEnv() const;
    void Run(const std::vector<std::string>& argv, const std::string& what) const;
    void AddPrincipals(const std::string& serviceHost);

    TempDir dir_;
    std::string name_ = "DAILY.TEST";
    std::string user_ = "uploader";
    std::string password_ = "Kerb-pw-1";
    std::string service_;
    std::unique_ptr<BackgroundProcess> kdc_;
    int port_ = 0;
};
