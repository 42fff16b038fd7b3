// Debian's winbindd as a standalone Samba server whose own passdb (tdbsam) holds the users
// a test gives, so that Debian's ntlm_auth checks NTLM for real (NTLMv2 alone) against it:
// the peer squid's NTLM asks. Everything it keeps (smb.conf, passdb, locks, state, cache,
// pid file, logs) lies in a folder of its own, and it runs in a mount namespace of its own,
// where that folder's files lie over /run/samba (the place Samba's clients look for
// winbindd's pipes), /etc/passwd and /etc/group (which name its users to Samba): nothing
// on the machine changes. It is stopped, with every process it started, at the end of its
// scope.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

class Winbind {
  public:
    using Users = std::vector<std::pair<std::string, std::string>>;  // name and password

    // Starts it and returns once its pipes answer; throws with its log when it cannot.
    explicit Winbind(const Users& users);
    Winbind(const Winbind&) = delete;
    Winbind& operator=(const Winbind&) = delete;

    // Why no winbindd can run here (not root, no namespace, a program missing); empty when
    // one can.
    static const std::string& Unavailable();

    // The domain a client names its user in: the server's own NetBIOS name, which its SAM
    // bears.
    static const std::string& Domain();
    // The smb.conf it reads, for `ntlm_auth --configfile=`.
    std::string ConfigFile() const { return dir_.Path() + "/smb.conf"; }
    // `argv` run in its mount namespace, where its pipes and users are seen.
    std::vector<std::string> Inside(const std::vector<std::string>& argv) const;
    // What winbindd wrote so far.
    std::string Log() const;

  private:
    TempDir dir_;
    std::unique_ptr<BackgroundProcess> process_;
};
