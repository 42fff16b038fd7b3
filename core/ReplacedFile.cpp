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
#include <random>

namespace {

constexpr int kAttempts = 100;
constexpr std::size_t kLargestRead = 1 << 20;

// Names for a new file beside the old one: its name and a suffix no other file has, so that
// a reader that takes files by their ending (node_exporter's "*.prom") passes it over.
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

// Between naming the new file and renaming it over the old one, a signal that ends the run
// would leave the name behind: such signals wait for the guard's end.
class QuitSignalsHeld {
  public:
    QuitSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~QuitSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    QuitSignalsHeld(const QuitSignalsHeld&) = delete;
    QuitSignalsHeld& operator=(const QuitSignalsHeld&) = delete;

  private:
    sigset_t previous_;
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

ReplacedFile::ReplacedFile(std::string path, FailureKind kind)
    : path_(std::move(path)), kind_(kind) {
    if (!Prepare()) {
        const int error = errno;
        Close();
        Fail(error);
    }
}

ReplacedFile::~ReplacedFile() {
    Close();
}

bool ReplacedFile::Prepare() {
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
        errno = EISDIR;
        return false;
    }
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return false;

    struct stat info {};
    if (::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return false;
        }
    } else if (errno != ENOENT) {
        return false;
    }

    file_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (file_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        TemporaryNames names(name_);
        for (int attempt = 0; attempt < kAttempts && file_ < 0; ++attempt) {
            temporary_ = names.Next();
            file_ = ::openat(folder_, temporary_.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (file_ < 0 && errno != EEXIST) break;
        }
        if (file_ < 0) temporary_.clear();
    }
    return file_ >= 0;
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

void ReplacedFile::Save(std::string_view content, mode_t newMode) {
    if (!Replace(content, newMode)) {
        const int error = errno;
        Close();
        Fail(error);
    }
}

bool ReplacedFile::Replace(std::string_view content, mode_t newMode) {
    if (file_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!WriteAll(file_, content)) return false;
    // A mode set here, not at the open, is not narrowed by the umask.
    mode_t mode = newMode;
    struct stat old {};
    if (::fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        if (::fchown(file_, old.st_uid, old.st_gid) != 0) {
            // Not permitted: the new file belongs to whoever runs the program.
        }
        mode = old.st_mode & 07777;
    }
    // Not flushed to disk first, unlike the reply log: the file is a status the next run
    // writes again, and a flush would cost every run a wait for the disk. After a crash it
    // may be found empty, which its reader takes for no metrics.
    if (::fchmod(file_, mode) != 0) return false;

    const QuitSignalsHeld quit;
    std::string named = temporary_;
    if (named.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(file_);
        TemporaryNames names(name_);
        bool linked = false;
        for (int attempt = 0; attempt < kAttempts && !linked; ++attempt) {
            named = names.Next();
            linked =
                ::linkat(AT_FDCWD, self.c_str(), folder_, named.c_str(), AT_SYMLINK_FOLLOW) == 0;
            // Without /proc, naming the file by its descriptor alone takes privilege.
            if (!linked && errno == ENOENT)
                linked = ::linkat(file_, "", folder_, named.c_str(), AT_EMPTY_PATH) == 0;
            if (!linked && errno != EEXIST) break;
        }
        if (!linked) return false;
        temporary_ = named;  // removed by Close should the rename fail
    }
    if (::renameat(folder_, named.c_str(), folder_, name_.c_str()) != 0) return false;
    temporary_.clear();
    const int file = file_;
    file_ = -1;
    return ::close(file) == 0;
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
    throw UploadError(kind_, "Cannot create file " + path_, SystemCause(error));
}
