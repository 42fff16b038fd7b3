// The batch command line: argument list and the option walk into UploadValues.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/UploadValues.h"

// argv without the program name and without empty arguments.
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv);

// One step of the option walk: an option with its value, or an argument that is no option.
struct WalkStep {
    std::string_view option;  // "-u", "-p"...; empty for an argument that names no option
    std::size_t at = 0;       // index of the argument
    // Index of the option's value; none for a non-option and for an option given last.
    std::optional<std::size_t> value;
};

// The walk over `args` in order: an option takes the argument after it as its value (a value
// is never itself taken as an option); any other argument is passed over.
std::vector<WalkStep> WalkOptions(std::span<const std::string> args);

using NewestFileFinder =
    std::function<std::string(const std::string& folder, const std::string& mask)>;

// Applies the options in order; unknown arguments are skipped, a missing value is empty.
void ApplyArguments(std::span<const std::string> args, UploadValues& values,
                    const NewestFileFinder& findNewest);

// Whether the walk takes a "-p" option (also one with an empty or missing value).
bool GivesPassword(std::span<const std::string> args);

// The values of a batch run: the options over the initial values and, when no "-p" is given,
// `passwordFromEnvironment` as the password (when it is not null).
UploadValues BatchValues(std::span<const std::string> args, const char* passwordFromEnvironment,
                         const NewestFileFinder& findNewest);
UploadValues BatchValues(std::span<const std::string> args, const char* passwordFromEnvironment);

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

// For a proxy server "USER@HOST", which names a user and no password: the password `env`
// (of kProxyPassword) gives. None for any other proxy server, and `env` is not read then.
std::optional<std::string> ProxyPasswordFor(const std::string& proxyServer,
                                            const PasswordEnvironment& env);

// The values of a batch run with the password from "-p" or else from `env`; `env` is not
// read when "-p" is given. The proxy password from `proxyEnv` when the proxy server asks
// for it.
UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const PasswordEnvironment& proxyEnv, const NewestFileFinder& findNewest);
UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const PasswordEnvironment& proxyEnv);
UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env,
                         const NewestFileFinder& findNewest);
UploadValues BatchValues(std::span<const std::string> args, const PasswordEnvironment& env);
