#include "core/ReplyLog.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <system_error>

#include "common/UploadError.h"

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Names for a new file beside the log: the log's name (shortened where the suffix would not
// fit a file name's limit) and a suffix that no other file has.
class TemporaryNames {
  public:
    explicit TemporaryNames(std::string_view name)
        : base_(name.substr(0, NAME_MAX - kSuffixLength)),
          random_(static_cast<std::uint64_t>(
                      std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  static_cast<std::uint64_t>(::getpid())) {}

    std::string Next() {
        char suffix[kSuffixLength + 1];
        std::snprintf(suffix, sizeof suffix, ".%012llx",
                      static_cast<unsigned long long>(random_() & 0xFFFFFFFFFFFFull));
        return base_ + suffix;
    }

  private:
    static constexpr std::size_t kSuffixLength = 13;
    std::string base_;
    std::mt19937_64 random_;
};

constexpr int kAttempts = 100;

// Signals held back on this thread for the life of the guard.
class SignalsHeld {
  public:
    // `discard`: one raised meanwhile is taken away instead of let through afterwards.
    SignalsHeld(std::initializer_list<int> signals, bool discard) {
        sigemptyset(&held_);
        for (const int signal : signals) sigaddset(&held_, signal);
        if (discard) {
            sigset_t pending;
            sigpending(&pending);
            discard_ = true;
            for (const int signal : signals)
                discard_ = discard_ && sigismember(&pending, signal) != 1;
        }
        pthread_sigmask(SIG_BLOCK, &held_, &previous_);
    }
    ~SignalsHeld() {
        if (discard_) {
            const timespec now{};
            while (sigtimedwait(&held_, nullptr, &now) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t held_;
    sigset_t previous_;
    bool discard_ = false;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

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

void CreateLogFolder(const std::string& folder) {
    std::string path;
    for (std::size_t from = 1; from <= folder.size(); ++from) {
        const std::size_t slash = std::min(folder.find('/', from), folder.size());
        path = folder.substr(0, slash);
        ::mkdir(path.c_str(), 0700);  // an existing folder keeps its mode
        from = slash;
    }
}

ReplyLog::ReplyLog(std::string path) : path_(std::move(path)) {
    if (!Prepare()) {
        Close();
        Fail();
    }
}

ReplyLog::~ReplyLog() {
    Close();
}

bool ReplyLog::Prepare() {
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_.empty()) return false;
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0 && errno == ENOENT) {
        CreateLogFolder(folder);
        folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder_ < 0) return false;

    struct stat info {};
    if (::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            // Opened only once the reply is there: a FIFO's reader may come later.
            writeInto_ = true;
            return true;
        }
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
    } else if (errno != ENOENT) {
        return false;  // a name too long, a folder that cannot be searched...
    }

    file_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (file_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a named one, created here, so never an
        // existing file or the target of a symlink.
        TemporaryNames names(name_);
        for (int attempt = 0; attempt < kAttempts && file_ < 0; ++attempt) {
            temporary_ = names.Next();
            file_ = ::openat(folder_, temporary_.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (file_ < 0 && errno != EEXIST) break;
        }
        if (file_ < 0) temporary_.clear();
    }
    return file_ >= 0;
}

void ReplyLog::Save(std::string_view reply) {
    if (writeInto_)
        WriteInto(reply);
    else
        Replace(reply);
}

void ReplyLog::Replace(std::string_view reply) {
    if (file_ < 0) Fail();
    bool ok = WriteAll(file_, reply);
    // The new log takes the old one's mode, and its owner and group where that is permitted;
    // a first log keeps the mode it was created with.
    struct stat old {};
    if (ok && ::fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode)) {
        if (::fchown(file_, old.st_uid, old.st_gid) != 0) {
            // Not permitted: the new log belongs to whoever runs the program.
        }
        ok = ::fchmod(file_, old.st_mode & 07777) == 0;
    }
    // On disk before it takes the old log's place, so a crash cannot leave an empty log.
    ok = ok && ::fdatasync(file_) == 0;
    if (ok) {
        // Between naming the new log and renaming it over the old one, a signal that ends
        // the run would leave the name behind.
        const SignalsHeld quit({SIGTERM, SIGINT, SIGHUP}, false);
        std::string named = temporary_;
        if (named.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(file_);
            TemporaryNames names(name_);
            ok = false;
            for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
                named = names.Next();
                ok = ::linkat(AT_FDCWD, self.c_str(), folder_, named.c_str(), AT_SYMLINK_FOLLOW) ==
                     0;
                // Without /proc, naming the file by its descriptor alone takes privilege.
                if (!ok && errno == ENOENT)
                    ok = ::linkat(file_, "", folder_, named.c_str(), AT_EMPTY_PATH) == 0;
                if (!ok && errno != EEXIST) break;
            }
            if (!ok) named.clear();
        }
        ok = ok && ::renameat(folder_, named.c_str(), folder_, name_.c_str()) == 0;
        if (!ok && !named.empty()) ::unlinkat(folder_, named.c_str(), 0);
        temporary_.clear();
    }
    ok = ::close(file_) == 0 && ok;
    file_ = -1;
    if (!ok) Fail();
}

void ReplyLog::WriteInto(std::string_view reply) {
    // Nothing is created here. Without blocking, a FIFO that nobody reads fails at once
    // (ENXIO) instead of holding the run.
    const int fd =
        ::openat(folder_, name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) Fail();
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
    // Once a reader is there, it is waited for like any pipe's.
    const int flags = ::fcntl(fd, F_GETFL);
    ok = ok && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    if (ok) {
        // A reader that goes away early fails the write (EPIPE) and does not end the run.
        const SignalsHeld brokenPipe({SIGPIPE}, true);
        ok = WriteAll(fd, reply);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) Fail();
}

void ReplyLog::Close() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

void ReplyLog::Fail() const {
    throw UploadError(FailureKind::Log, "Cannot create file " + path_);
}
