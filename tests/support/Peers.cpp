/*
 * Starts real servers as child processes for tests, and provides the port helpers they rely on.
 * The receivers choose a port themselves and print it as their first line of output; tinyproxy and
 * squid are given one from FreeLoopbackPort in their configuration and are then polled until they
 * accept connections. A constructor that returns has a port to offer, and one that cannot get
 * there throws. Squid's request log is parsed back into records, which tests can wait for because
 * squid writes them late. SilentListener needs no child process: it holds its sockets itself.
 */
#include "tests/support/Peers.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/KerberosRealm.h"

namespace {

// The script's path comes first in the list and its arguments follow, so putting the interpreter
// in front completes the command line.
std::vector<std::string> Python(std::vector<std::string> script) {
    script.insert(script.begin(), {"/usr/bin/env", "python3"});
    return script;
}

}  // namespace

Receiver::Receiver(const std::string& user, const std::string& password) {
    std::vector<std::string> script{DAILY_UPLOAD_SOURCE_DIR "/tools/receiver.py", "--port", "0",
                                    "--save-dir", saved_.Path()};
    // One non-empty value is enough to pass both, so a user with an empty password is still asked
    // for.
    if (!user.empty() || !password.empty()) {
        script.insert(script.end(), {"--user", user, "--password", password});
    }
    process_ = std::make_unique<BackgroundProcess>(Python(script));
    // ReadLine gives the port that the script got for "--port 0". If the line does not start with
    // a number, as when the script failed, stoi throws and the constructor fails.
    port_ = std::stoi(process_->ReadLine());
}

// Members are initialised in the order the class declares them, and port_ reads from process_, so
// process_ must stay declared before port_.
Receiver::Receiver(std::vector<std::string> script)
    : process_(std::make_unique<BackgroundProcess>(Python(std::move(script)))),
      port_(std::stoi(process_->ReadLine())) {}

std::unique_ptr<Receiver> Receiver::Slow(const std::string& delay) {
    // The constructor used here is private, which std::make_unique could not call.
    return std::unique_ptr<Receiver>(new Receiver(
        {DAILY_UPLOAD_SOURCE_DIR "/tests/support/slow_receiver.py", "--delay", delay}));
}

std::string Receiver::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/uploadmanager/ricevifile.asp";
}

Tinyproxy::Tinyproxy() : port_(FreeLoopbackPort()) {
    // Only root can change to another account, so the User and Group lines are written for root
    // alone.
    const bool root = ::geteuid() == 0;
    const std::string conf = dir_.Write(
        "tinyproxy.conf", "Port " + std::to_string(port_) +
                              "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n"
                              "DisableViaHeader Yes\nLogLevel Critical\n" +
                              std::string(root ? "User nobody\nGroup nogroup\n" : ""));
    // With -d tinyproxy stays in the foreground, so process_ is the server itself and not a parent
    // that has already ended.
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf});
    if (!WaitForPort(port_)) throw std::runtime_error("tinyproxy did not start");
}

namespace {

// Whether a mount namespace of squid's own can be made here (as root).
bool PrivateMountsUsable() {
    // Tried once per test process and remembered. The user is checked first, so without root no
    // program is run and the answer is false.
    static const bool usable =
        ::geteuid() == 0 &&
        RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"})
                .exitCode == 0;
    return usable;
}

// An Apache MD5 hash of `password`, as basic_ncsa_auth reads it from its file.
std::string HashedForNcsa(const std::string& password) {
    // openssl ends its output with a newline, which is cut off because the caller puts the hash
    // into a "name:hash" line and ends that line itself.
    RunResult run = RunProgram({"/usr/bin/openssl", "passwd", "-apr1", password});
    while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    if (run.exitCode != 0 || run.out.empty()) throw std::runtime_error("openssl passwd failed");
    return run.out;
}

// `address` and `port` as a socket address of the family the address is written in.
sockaddr_storage SocketAddress(const std::string& address, int port, socklen_t& size) {
    sockaddr_storage storage{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v6;
    } else if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v4;
    } else {
        throw std::runtime_error("no numeric address: " + address);
    }
    return storage;
}

// Squid's lines for Negotiate; the realm's files its helper reads, copied where squid's user
// reaches them; and the environment squid hands its helper.
std::string NegotiateConf(const KerberosRealm& realm, const TempDir& dir,
                          std::vector<std::string>& env) {
    // These copies must be made before the Squid constructor changes the owner of the folder's
    // contents, or squid's user would not own them.
    const std::string keytab = dir.Path() + "/service.keytab";
    std::filesystem::copy_file(realm.ServiceKeytab(), keytab);
    std::filesystem::copy_file(realm.ConfigFile(), dir.Path() + "/krb5.conf");
    std::filesystem::create_directory(dir.Path() + "/rcache");
    // This replaces whatever `env` held. The copied krb5.conf still names the keytab in the
    // realm's folder, so KRB5_KTNAME directs the helper to the copy.
    env = {"KRB5_CONFIG=" + dir.Path() + "/krb5.conf", "KRB5_KTNAME=FILE:" + keytab,
           "KRB5RCACHEDIR=" + dir.Path() + "/rcache"};
    return "auth_param negotiate program /usr/lib/squid/negotiate_kerberos_auth -k " + keytab +
           " -s " + realm.ServicePrincipal() +
           "\nauth_param negotiate children 5\nauth_param negotiate keep_alive on\n";
}

// Squid's auth_param lines for `auth`, in its order; the password files they read go in `dir`,
// and `env` gets what its helpers need in their environment.
std::string AuthParameters(const Squid::Auth& auth, const TempDir& dir,
                           std::vector<std::string>& env) {
    std::string lines, basic, digest;
    for (const Squid::Scheme scheme : auth.schemes) {
        switch (scheme) {
            case Squid::Scheme::Basic:
                for (const auto& [user, password] : auth.users)
                    basic += user + ":" + HashedForNcsa(password) + "\n";
                lines += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                         dir.Write("basic.passwd", basic) +
                         "\nauth_param basic realm daily-upload test\n";
                break;
            case Squid::Scheme::Digest:
                // A Digest answer cannot be checked against the salted hash that Basic uses, so
                // this file holds the passwords as they are.
                for (const auto& [user, password] : auth.users)
                    digest += user + ":" + password + "\n";
                lines += "auth_param digest program /usr/lib/squid/digest_file_auth " +
                         dir.Write("digest.passwd", digest) +
                         "\nauth_param digest realm daily-upload test\n";
                break;
            case Squid::Scheme::Negotiate:
                if (auth.kerberos == nullptr)
                    throw std::runtime_error("squid's Negotiate needs a KerberosRealm");
                lines += NegotiateConf(*auth.kerberos, dir, env);
                break;
            case Squid::Scheme::Ntlm:
                if (auth.winbind == nullptr)
                    throw std::runtime_error("squid's NTLM needs a Winbind");
                // One helper waits from the start, so that the first NTLM request starts none.
                lines +=
                    "auth_param ntlm program /usr/bin/ntlm_auth "
                    "--helper-protocol=squid-2.5-ntlmssp --configfile=" +
                    auth.winbind->ConfigFile() +
                    "\nauth_param ntlm children 10 startup=1 idle=1\n"
                    "auth_param ntlm keep_alive on\n";
                break;
        }
    }
    // The access rule asks for an authenticated user, which means nothing without a scheme to
    // authenticate by.
    if (lines.empty()) throw std::runtime_error("squid asked for no scheme");
    return lines;
}

}  // namespace

Squid::Squid(Schemes schemes, const Users& users)
    : Squid(Auth{schemes == Schemes::Basic ? std::vector<Scheme>{Scheme::Basic}
                                           : std::vector<Scheme>{Scheme::Digest, Scheme::Basic},
                 users}) {}

// The lambda builds the whole Auth within the initialiser, as delegating needs. With users,
// DigestAndBasic gives Negotiate, Digest, Basic, and Basic gives Negotiate, Basic; without users,
// Negotiate stands alone whatever `schemes` says.
Squid::Squid(const KerberosRealm& negotiate, Schemes schemes, const Users& users)
    : Squid([&] {
          Auth auth{.schemes = {Scheme::Negotiate}, .users = users, .kerberos = &negotiate};
          if (!users.empty() && schemes == Schemes::DigestAndBasic)
              auth.schemes.push_back(Scheme::Digest);
          if (!users.empty()) auth.schemes.push_back(Scheme::Basic);
          return auth;
      }()) {}

Squid::Squid(const Auth& auth) : port_(FreeLoopbackPort()) {
    const std::string dir = dir_.Path();
    const std::string port = std::to_string(port_);
    // The fields of the "requests" log format are read back by position in LinesAbout, so the two
    // must change together. "cache deny all" keeps replies from being stored, so a repeated
    // request goes to the service again.
    std::string conf = "http_port 127.0.0.1:" + port + "\nhttp_port [::1]:" + port +
                       "\n"
                       "visible_hostname daily-upload-test\n"
                       "pid_filename " +
                       dir +
                       "/squid.pid\n"
                       "cache_log " +
                       dir +
                       "/cache.log\n"
                       "access_log stdio:" +
                       dir +
                       "/access.log\n"
                       "logformat requests %>p %rm %ru %>st %{Content-Length}>h "
                       "%#{Proxy-Authorization}>h %Ss/%03>Hs %[un\n"
                       "access_log stdio:" +
                       dir +
                       "/requests.log requests\n"
                       "cache_store_log none\n"
                       "coredump_dir " +
                       dir +
                       "\n"
                       "netdb_filename none\n"
                       "pinger_enable off\n"
                       "cache deny all\n"
                       "shutdown_lifetime 0 seconds\n";
    std::vector<std::string> env;
    // Besides returning lines, this writes the helpers' files into the folder, so it has to run
    // before the change of owner below.
    conf += AuthParameters(auth, dir_, env);
    // The first http_access rule that matches decides, so the order matters: users the helpers
    // accept are allowed before the last rule refuses the rest.
    conf += "acl users proxy_auth REQUIRED\nhttp_access allow users\nhttp_access deny all\n";
    // Started as root, squid runs as a user of its own, which must reach its folder.
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("proxy");
        if (user == nullptr) throw std::runtime_error("no user proxy for squid");
        conf += "cache_effective_user proxy\n";
        // chown changes a single path, so the folder itself and everything found below it are
        // listed first and then changed one by one.
        std::vector<std::string> paths{dir};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            paths.push_back(entry.path());
        for (const std::string& path : paths)
            if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
                throw std::runtime_error("cannot give squid its folder");
    }
    // Written only now because the branch for root adds a line to the configuration.
    dir_.Write("squid.conf", conf);
    // Squid keeps shared memory segments in /dev/shm, named after its service name: a name
    // and a /dev/shm of its own (a tmpfs in a mount namespace) let several run side by side,
    // and one that is killed leaves nothing behind. NTLM's runs in the Winbind's namespace.
    std::vector<std::string> squid{"/usr/sbin/squid", "-N", "-n",
                                   "du" + port,       "-f", dir + "/squid.conf"};
    ownShm_ = auth.winbind != nullptr || PrivateMountsUsable();
    if (ownShm_) {
        // The words put in front make a new mount namespace, mount the tmpfs there, and replace
        // the shell with squid through exec. The last "sh" becomes $0, so "$@" is squid's own
        // command line, starting at /usr/sbin/squid.
        squid.insert(squid.begin(),
                     {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                      "mount -t tmpfs -o mode=1777,size=64m tmpfs /dev/shm && exec \"$@\"", "sh"});
    }
    // Wrapped last, so that the Winbind's command is outermost and squid's mount namespace is made
    // within the Winbind's surroundings.
    if (auth.winbind != nullptr) squid = auth.winbind->Inside(squid);
    process_ = std::make_unique<BackgroundProcess>(squid, env, false,
                                                   SpawnOptions{.ownProcessGroup = true});
    // Squid takes its time to start; a configuration it refuses ends it at once.
    for (int i = 0; i < 6000; ++i) {
        // Checked before the port, so that a squid that ended is reported at once with its log.
        // Otherwise 6000 rounds, 5 ms apart, allow at least 30 seconds.
        if (!process_->Running())
            throw std::runtime_error("squid ended: " + ReadFile(dir + "/cache.log"));
        if (WaitForPort(port_, 1)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("squid did not start");
}

// Squid's orderly end takes a second or more, to remove its segments; its log is written line
// by line.
Squid::~Squid() {
    // A kill leaves no segments behind only where /dev/shm is squid's own. Without that, ending
    // the process is left to the destructor of process_.
    if (ownShm_) process_->Kill();
}

std::string Squid::AccessLog() const {
    return ReadFile(dir_.Path() + "/access.log");
}

std::string Squid::RequestLog() const {
    return ReadFile(dir_.Path() + "/requests.log");
}

Squid::Lines Squid::LinesAbout(int port, std::size_t from) const {
    const std::string http = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string tunnel = "127.0.0.1:" + std::to_string(port);
    Lines lines;
    // `from` is a byte offset, usually the log's length at an earlier moment. At the very end it
    // gives no lines; beyond the end, substr throws std::out_of_range.
    std::istringstream in(RequestLog().substr(from));
    for (std::string text; std::getline(in, text);) {
        std::istringstream fields(text);
        LogLine line;
        // Extraction splits at blanks, in the order of the "requests" log format. It depends on no
        // field containing a blank, or the later ones would shift.
        fields >> line.clientPort >> line.method >> line.target >> line.received >>
            line.contentLength >> line.authorization >> line.result >> line.user;
        if (line.target.starts_with(http) || line.target == tunnel) lines.push_back(line);
    }
    return lines;
}

Squid::Lines Squid::AwaitLines(int port, std::size_t from,
                               const std::function<bool(const Lines&)>& done) const {
    for (int i = 0; i < 200 && !done(LinesAbout(port, from)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The log is read afresh after this pause, so lines that came after `done` was satisfied are
    // included. Running out of time is no error: the caller gets the lines there are and has to
    // check them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return LinesAbout(port, from);
}

Squid::Lines Squid::AwaitLines(int port, std::size_t from, std::size_t count) const {
    // More lines than `count` also end the wait and are all returned, so a test that expects an
    // exact number must compare the size itself.
    return AwaitLines(port, from, [count](const Lines& lines) { return lines.size() >= count; });
}

SilentListener::SilentListener(const std::string& address, int port) {
    socklen_t size = 0;
    sockaddr_storage at = SocketAddress(address, port, size);
    auto* where = reinterpret_cast<sockaddr*>(&at);
    listener_ = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A queue of length 0 takes one connection; every later one is dropped unanswered.
    if (::bind(listener_, where, size) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, where, &size) != 0) {
        // The reason is taken before close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("cannot listen on " + address + ": " + reason);
    }
    // getsockname has replaced the address in `at` with the bound one, so a requested port 0 is
    // now the port the system chose; the connects below go to it as well.
    port_ = ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    // Connects until one attempt goes unanswered: then the queue is full.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, where, size);
        // The socket does not block, so connect returns at once and poll waits for the outcome. An
        // attempt that is settled becomes ready; one whose packets are dropped is still pending
        // after 200 ms, and poll returns 0.
        pollfd connected{fd, POLLOUT, 0};
        if (::poll(&connected, 1, 200) == 0) {
            ::close(fd);
            return;
        }
        // Kept open until the destructor, since these connections are what fills the queue.
        queued_.push_back(fd);
    }
    // The destructor does not run for a constructor that throws, so the sockets are closed here.
    for (const int fd : queued_) ::close(fd);
    ::close(listener_);
    throw std::runtime_error("the queue of the listener on " + address + " never filled");
}

SilentListener::~SilentListener() {
    for (const int fd : queued_) ::close(fd);
    ::close(listener_);
}

bool Ipv6LoopbackUsable() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Port 0 lets the system choose, so a port in use cannot spoil the answer. The bind is needed
    // because a system may create IPv6 sockets and yet have no ::1 address.
    const bool usable = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return usable;
}

// Binding to port 0 makes the system pick a port, and getsockname tells which. Nothing holds the
// port after the return, so callers should put it to use soon.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool WaitForPort(int port, int tries) {
    for (int i = 0; i < tries; ++i) {
        // A new socket for each try, because the state of a socket after a failed connect is
        // unspecified.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        if (i + 1 < tries) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}
