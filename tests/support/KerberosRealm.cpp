/*
 * Sets up a Kerberos realm in a temporary folder and runs its KDC for as long as the object lives.
 * The constructor writes the configuration, creates the database, adds the principals with their
 * keytabs, and only then starts the KDC and waits for its port. The path helpers give those files
 * their names in one place, and the environment lists built from them point child processes at
 * this realm. Kinit and Kdestroy work on the ticket cache in the same folder.
 */
#include "tests/support/KerberosRealm.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/Peers.h"
#include "tests/support/Placeholders.h"

namespace {

// The machine's defaults point elsewhere (/etc/krb5.keytab, a cache in /tmp): every file a
// client or acceptor may look for is named here, in the folder.
constexpr std::string_view kClientConf = R"([libdefaults]
    default_realm = {realm}
    dns_lookup_kdc = false
    dns_lookup_realm = false
    rdns = false
    dns_canonicalize_hostname = false
    udp_preference_limit = 1
    forwardable = true
    default_ccache_name = {cache}
    default_keytab_name = FILE:{service keytab}
    default_client_keytab_name = FILE:{no keytab}
[realms]
    {realm} = {
        kdc = 127.0.0.1:{port}
    }
)";

// TCP on the loopback address alone: no UDP port to collide with another's.
constexpr std::string_view kKdcConf = R"([kdcdefaults]
    kdc_listen = ""
    kdc_tcp_listen = 127.0.0.1:{port}
[realms]
    {realm} = {
        database_name = {dir}/principal
        key_stash_file = {dir}/stash
        acl_file = {dir}/kadm5.acl
    }
[logging]
    kdc = FILE:{dir}/kdc.log
    admin_server = FILE:{dir}/kadmin.log
    default = FILE:{dir}/krb5.log
)";

}  // namespace

// The port is chosen before the configuration is written, since both files name it: krb5.conf as
// the KDC's address, kdc.conf as the address to listen on.
KerberosRealm::KerberosRealm(const std::string& serviceHost)
    : service_("HTTP/" + serviceHost), port_(FreeLoopbackPort()) {
    const std::string dir = dir_.Path();
    const std::initializer_list<Placeholder> values{
        {"{realm}", name_},   {"{port}", std::to_string(port_)},     {"{dir}", dir},
        {"{cache}", Cache()}, {"{service keytab}", ServiceKeytab()}, {"{no keytab}", NoKeytab()}};
    dir_.Write("krb5.conf", Filled(std::string(kClientConf), values));
    dir_.Write("kdc.conf", Filled(std::string(kKdcConf), values));
    // kdc.conf names this list, which can stay empty: kadmin.local opens the database directly and
    // is not subject to it.
    dir_.Write("kadm5.acl", "");
    std::filesystem::create_directory(ReplayCacheFolder());
    // The master password on the command line avoids a prompt, and -s stashes the master key so
    // that kadmin.local and krb5kdc open the database without asking for it.
    Run({"/usr/sbin/kdb5_util", "-P", "master-pw", "-r", name_, "create", "-s"},
        "kdb5_util create");
    AddPrincipals(serviceHost);
    // With -n krb5kdc stays in the foreground, so the process held here is the KDC itself and
    // Running() speaks for it.
    kdc_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/sbin/krb5kdc", "-n", "-r", name_}, KdcEnv(), true);
    // Up to 400 rounds with 25 ms between them, so at least ten seconds. Looking at the process
    // first reports a KDC that ended at once, with its log, instead of waiting out the time.
    for (int i = 0; i < 400; ++i) {
        if (!kdc_->Running())
            throw std::runtime_error("krb5kdc ended: " + ReadFile(dir + "/kdc.log"));
        if (WaitForPort(port_, 1)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("krb5kdc did not start");
}

void KerberosRealm::AddPrincipals(const std::string& serviceHost) {
    const auto query = [&](const std::string& text) {
        Run({"/usr/sbin/kadmin.local", "-r", name_, "-q", text}, "kadmin.local " + text);
    };
    query("addprinc -pw " + password_ + " " + user_);
    query("addprinc -randkey " + service_);
    query("ktadd -k " + ServiceKeytab() + " " + service_);
    // ktadd normally gives the principal new random keys, which would make the password useless;
    // -norandkey keeps the keys, so both Kinit and the client keytab work.
    query("ktadd -k " + ClientKeytab() + " -norandkey " + user_);
    // kadmin.local tells a failed query on its output alone.
    for (const std::string& keytab : {ServiceKeytab(), ClientKeytab()})
        if (!std::filesystem::exists(keytab))
            throw std::runtime_error("kadmin.local made no keytab for " + serviceHost);
}

void KerberosRealm::Run(const std::vector<std::string>& argv, const std::string& what) const {
    const RunResult run = RunProgram(argv, KdcEnv());
    if (run.exitCode != 0) throw std::runtime_error(what + " failed: " + run.out + run.err);
}

std::string KerberosRealm::UserPrincipal() const {
    return user_ + "@" + name_;
}

std::string KerberosRealm::ServicePrincipal() const {
    return service_ + "@" + name_;
}

std::string KerberosRealm::ConfigFile() const {
    return dir_.Path() + "/krb5.conf";
}

// The type prefix is part of the value here, while the keytab helpers return bare paths to which
// the environment lists add "FILE:".
std::string KerberosRealm::Cache() const {
    return "FILE:" + dir_.Path() + "/ccache";
}

std::string KerberosRealm::ClientKeytab() const {
    return dir_.Path() + "/client.keytab";
}

std::string KerberosRealm::ServiceKeytab() const {
    return dir_.Path() + "/service.keytab";
}

std::string KerberosRealm::NoKeytab() const {
    return dir_.Path() + "/none.keytab";
}

std::string KerberosRealm::ReplayCacheFolder() const {
    return dir_.Path() + "/rcache";
}

std::vector<std::string> KerberosRealm::KdcEnv() const {
    std::vector<std::string> env = AcceptorEnv();
    env.push_back("KRB5_KDC_PROFILE=" + dir_.Path() + "/kdc.conf");
    return env;
}

std::vector<std::string> KerberosRealm::ClientEnv(bool clientKeytab) const {
    return {"KRB5_CONFIG=" + ConfigFile(), "KRB5CCNAME=" + Cache(),
            "KRB5_CLIENT_KTNAME=FILE:" + (clientKeytab ? ClientKeytab() : NoKeytab())};
}

std::vector<std::string> KerberosRealm::AcceptorEnv() const {
    return {"KRB5_CONFIG=" + ConfigFile(), "KRB5_KTNAME=FILE:" + ServiceKeytab(),
            "KRB5RCACHEDIR=" + ReplayCacheFolder()};
}

void KerberosRealm::Kinit(const std::string& lifetime) const {
    // kinit reads the password from its standard input when that is no terminal.
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "password=$1; shift; printf '%s\\n' \"$password\" | "
                                  "/usr/bin/kinit \"$@\"",
                                  "sh", password_};
    if (!lifetime.empty()) argv.insert(argv.end(), {"-l", lifetime});
    argv.push_back(UserPrincipal());
    const RunResult run = RunProgram(argv, ClientEnv());
    if (run.exitCode != 0) throw std::runtime_error("kinit failed: " + run.out + run.err);
}

void KerberosRealm::Kdestroy() const {
    // The exit code is not looked at, so a cache that does not exist is no error.
    RunProgram({"/usr/bin/kdestroy"}, ClientEnv());
}
