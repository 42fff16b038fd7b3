#include "core/ReplacedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>

namespace {

constexpr int kAttempts = 100;
constexpr std::size_t kLargestRead = 1 << 20;

// Names for a new file beside the old one: its name (shortened where the suffix would not fit
// a file name's limit) and a suffix no other file has, so that a reader that takes files by
// their ending (node_exporter's "*.prom") passes it over.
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

// 0, or the system's error.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int ErrorOf(int result) {
    return result == 0 ? 0 : errno;
}

}  // namespace

int CreateFolders(const std::string& folder) {
    int error = 0;
    for (std::size_t from = 1; from <= folder.size(); ++from) {
        const std::size_t slash = std::min(folder.find('/', from), folder.size());
        // An existing folder keeps its mode.
        if (::mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST && error == 0)
            error = errno;
        from = slash;
    }
    return error;
}

ReplacedFile::ReplacedFile(std::string path, const ReplacePolicy& policy)
    : path_(std::move(path)), policy_(policy) {
    if (const int error = Prepare(); error != 0) {
        Close();
        Fail(error);
    }
}

ReplacedFile::~ReplacedFile() {
    Close();
}

int ReplacedFile::Prepare() {
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") return EISDIR;
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0 && errno == ENOENT && policy_.createFolder) {
        const int made = CreateFolders(folder);
        folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Why the folder could not be made says more than its absence.
        if (folder_ < 0 && errno == ENOENT && made != 0) return made;
    }
    if (folder_ < 0) return errno;

    struct stat info {};
    if (::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (policy_.writeIntoDevices && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
            // Opened only once the content is there: a FIFO's reader may come later.
            writeInto_ = true;
            return 0;
        }
        if (S_ISDIR(info.st_mode)) return EISDIR;
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return EINVAL;
    } else if (errno != ENOENT) {
        return errno;  // a name too long, a folder that cannot be searched...
    }
    return OpenNew();
}

int ReplacedFile::OpenNew() {
    // A mode set after the open, not at it, is not narrowed by the umask.
    const mode_t mode = policy_.firstModeMasked ? policy_.firstMode : 0600;
    file_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file_ >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR) return errno;
    // A file system without unnamed files: a named one, created here, so never an existing
    // file or the target of a symlink.
    TemporaryNames names(name_);
    int error = EEXIST;
    for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
        temporary_ = names.Next();
        file_ = ::openat(folder_, temporary_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        error = file_ >= 0 ? 0 : errno;
    }
    if (file_ < 0) temporary_.clear();
    return error;
}

std::optional<std::string> ReplacedFile::Current() const {
    if (folder_ < 0) return std::nullopt;
    const int fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        content.emplace();
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) content.reset();
            if (n <= 0) break;
            content->append(buffer, static_cast<std::size_t>(n));
            if (content->size() > kLargestRead) {
                content.reset();
                break;
            }
        }
    }
    ::close(fd);
    return content;
}

void ReplacedFile::Save(std::string_view content) {
    if (const int error = writeInto_ ? WriteInto(content) : Replace(content); error != 0) {
        Close();
        Fail(error);
    }
}

int ReplacedFile::Replace(std::string_view content) {
    if (file_ < 0) return EBADF;
    if (const int error = WriteAll(file_, content); error != 0) return error;
    // The new file takes the old one's mode, and its owner and group where that is permitted.
    std::optional<mode_t> mode;
    if (!policy_.firstModeMasked) mode = policy_.firstMode;
    struct stat old {};
    if (::fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        if (::fchown(file_, old.st_uid, old.st_gid) != 0) {
            // Not permitted: the new file belongs to whoever runs the program.
        }
        mode = old.st_mode & 07777;
    }
    if (mode && ::fchmod(file_, *mode) != 0) return errno;
    if (policy_.flush && ::fdatasync(file_) != 0) return errno;
    if (const int error = Name(); error != 0) return error;
    const int file = file_;
    file_ = -1;
    return ErrorOf(::close(file));
}

// Gives the complete new file the old one's name.
int ReplacedFile::Name() {
    // Between naming the new file and renaming it over the old one, a signal that ends the
    // run would leave the name behind.
    const SignalsHeld quit({SIGTERM, SIGINT, SIGHUP}, false);
    std::string named = temporary_;
    if (named.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(file_);
        TemporaryNames names(name_);
        int error = EEXIST;
        for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
            named = names.Next();
            error = ErrorOf(
                ::linkat(AT_FDCWD, self.c_str(), folder_, named.c_str(), AT_SYMLINK_FOLLOW));
            // Without /proc, naming the file by its descriptor alone takes privilege.
            if (error == ENOENT)
                error = ErrorOf(::linkat(file_, "", folder_, named.c_str(), AT_EMPTY_PATH));
        }
        if (error != 0) return error;
    }
    const int error = ErrorOf(::renameat(folder_, named.c_str(), folder_, name_.c_str()));
    if (error != 0) ::unlinkat(folder_, named.c_str(), 0);
    temporary_.clear();
    return error;
}

int ReplacedFile::WriteInto(std::string_view content) {
    // Nothing is created here. Without blocking, a FIFO that nobody reads fails at once
    // (ENXIO) instead of holding the run.
    const int fd =
        ::openat(folder_, name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    int error = ErrorOf(::fstat(fd, &info));
    if (error == 0 && !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) error = EINVAL;
    if (error == 0) {
        // Once a reader is there, it is waited for like any pipe's.
        const int flags = ::fcntl(fd, F_GETFL);
        error = flags < 0 ? errno : ErrorOf(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
    }
    if (error == 0) {
        // A reader that goes away early fails the write (EPIPE) and does not end the run.
        const SignalsHeld brokenPipe({SIGPIPE}, true);
        error = WriteAll(fd, content);
    }
    const int closed = ErrorOf(::close(fd));
    return error != 0 ? error : closed;
}

void ReplacedFile::Close() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

void ReplacedFile::Fail(int error) const {
    throw UploadError(policy_.kind, "Cannot create file " + path_, SystemCause(error));
}
