// Where the environment gives a password when no option does: a variable, a file a
// variable names, or a credential the service manager hands over. Batch mode reads the
// service's and the proxy's passwords this way, the window the proxy's.
#pragma once

#include <optional>
#include <string>

#include "core/ProxyServer.h"

// The names under which the environment gives one password: a variable, a variable naming
// a file whose first line it is, a credential in $CREDENTIALS_DIRECTORY, and what messages
// call it.
struct PasswordNames {
    const char* variable;
    const char* fileVariable;
    const char* credential;
    const char* what;
};
// The service's password: DAILY_UPLOAD_PASSWORD, DAILY_UPLOAD_PASSWORD_FILE, "password".
extern const PasswordNames kServicePassword;
// The proxy's: DAILY_UPLOAD_PROXY_PASSWORD, DAILY_UPLOAD_PROXY_PASSWORD_FILE, "proxy-password".
extern const PasswordNames kProxyPassword;

// Where a batch run finds its password when no "-p" is given, first to last: the variable
// DAILY_UPLOAD_PASSWORD, the first line of the file DAILY_UPLOAD_PASSWORD_FILE names, and
// the first line of the credential "password" the service manager hands over in
// $CREDENTIALS_DIRECTORY. Empty variables count as unset. The proxy password the same way,
// under its own names.
struct PasswordEnvironment {
    std::string password;              // DAILY_UPLOAD_PASSWORD
    std::string passwordFile;          // DAILY_UPLOAD_PASSWORD_FILE
    std::string credentialsDirectory;  // CREDENTIALS_DIRECTORY
    const PasswordNames* names = &kServicePassword;

    static PasswordEnvironment OfThisProcess(const PasswordNames& names = kServicePassword);
};

// The password `env` gives, none when it gives none. A first line loses its line end (LF or
// CR LF). A named file, or a credential that is there, which cannot be read throws
// UploadError saying which one and why.
std::optional<std::string> PasswordFrom(const PasswordEnvironment& env);

// The proxy password as `env` (of kProxyPassword) gives it, for a SendTarget that asks only
// for a proxy server "USER@HOST".
ProxyPasswordSource ProxyPasswordFrom(PasswordEnvironment env);
