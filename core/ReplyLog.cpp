#include "core/ReplyLog.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/UploadError.h"

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Flushed: after a crash the log must still hold a whole reply, the only record of what the
// service answered. Written into a device or FIFO, so that DAILY_UPLOAD_LOG=/dev/null or a
// pipe to another program serve.
constexpr ReplacePolicy kReplyLogPolicy{.kind = FailureKind::Log,
                                        .firstMode = 0644,
                                        .firstModeMasked = true,
                                        .flush = true,
                                        .createFolder = true,
                                        .writeIntoDevices = true};

}  // namespace

std::string LogFileNameFor(std::string_view exePath) {
    const auto dot = exePath.rfind('.');
    const auto slash = exePath.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        return std::string(exePath.substr(0, dot)) + ".log";
    }
    return std::string(exePath) + ".log";
}

LogEnvironment LogEnvironment::OfThisProcess() {
    LogEnvironment env;
    env.log = Variable("DAILY_UPLOAD_LOG");
    if (!env.log.empty()) {
        std::error_code ignored;
        const std::filesystem::path absolute = std::filesystem::absolute(env.log, ignored);
        if (!absolute.empty()) env.log = absolute.string();
    }
    env.stateHome = Variable("XDG_STATE_HOME");
    env.home = Variable("HOME");
    if (env.home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
            env.home = user->pw_dir;
    }
    return env;
}

std::string ReplyLogFor(std::string_view exePath, bool installed, const LogEnvironment& env) {
    if (!env.log.empty()) return env.log;
    if (!installed) return LogFileNameFor(exePath);
    // A relative XDG_STATE_HOME is no valid setting and counts as unset.
    const std::string stateHome = env.stateHome.starts_with('/')
                                      ? env.stateHome
                                      : (env.home == "/" ? "" : env.home) + "/.local/state";
    return stateHome + "/daily-upload/daily-upload.log";
}

ReplyLog::ReplyLog(std::string path) : file_(std::move(path), kReplyLogPolicy) {}

void ReplyLog::Save(std::string_view reply) {
    file_.Save(reply);
}
