#include "batch/Usage.h"

#include "common/PrintableText.h"
#include "core/ProxyServer.h"
#include "core/UploadValues.h"

#ifndef DAILY_UPLOAD_VERSION
// Used when the build defines no version. A definition from the build must be a quoted string,
// because VersionText joins it to the literals beside it.
#define DAILY_UPLOAD_VERSION "unknown"
#endif

std::string UsageText(const std::string& logFileName) {
    const UploadValues initial = InitialUploadValues();
    return "Usage: daily-upload [OPTION VALUE]...\n"
           "Sends the daily stock, deliveries and open orders files with a user code and\n"
           "password to the upload service, and takes the service's verdict from the first\n"
           "line of its reply. Without arguments it opens the upload window; with options it\n"
           "sends once and ends (batch mode).\n"
           "\n"
           "Options (any case; applied in order, a later one overrides an earlier one):\n"
           "  -u USER      user code\n"
           "  -p PASSWORD  password (default: from the environment, see below)\n"
           "  -a ADDRESS   upload address, http:// or https://\n"
           "               (default: " +
           initial.address +
           ")\n"
           "  -sf FILE     stock file\n"
           "  -df FILE     deliveries file\n"
           "  -of FILE     open orders file\n"
           "  -d FOLDER    the newest sto*.txt, del*.txt and ope*.txt in FOLDER\n"
           "  -ps HOST     proxy server (default: none, a direct connection); for a proxy\n"
           "               that asks who you are USER:PASSWORD@HOST (DOMAIN\\USER for NTLM),\n"
           "               or USER@HOST with the password from the environment (see below),\n"
           "               or HOST alone with a Kerberos ticket (kinit, or a keytab in\n"
           "               KRB5_CLIENT_KTNAME) for Negotiate; \"@\", \":\", \"%\" and \"\\\" in\n"
           "               them may be written %40, %3A, %25 and %5C; an IPv6 address may\n"
           "               stand in brackets. The schemes answered, strongest first:\n"
           "               " +
           std::string(ProxySchemesSpoken()) +
           "\n"
           "  -pp PORT     proxy port, used only with -ps (default: " +
           initial.proxyPort +
           ")\n"
           "  --ca-file FILE\n"
           "               trust the certificates in FILE (PEM) for https instead of the\n"
           "               system's store; the host name is still checked\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "Other arguments are ignored, except those beginning with \"--\": an unknown long\n"
           "option stops the run before anything is sent (exit status 1).\n"
           "\n"
           "Unattended runs (batch mode only; any case):\n"
           "  --check          run every step of a send up to its request: open the files,\n"
           "                   make sure the reply log can be written, look up the host,\n"
           "                   connect (through the proxy's tunnel for https, with its user\n"
           "                   name and password) and check the certificate; one line per\n"
           "                   step; sends nothing, the log stays as it is; exit status 0\n"
           "                   when every step passed. A proxy for http asks for its user\n"
           "                   name and password only with the upload itself\n"
           "  --max-age HOURS  send nothing when a file was last changed more than HOURS\n"
           "                   ago, or more than an hour in the future (1 to 8760)\n"
           "  --retry N        try again, up to N more times (1 to 10), when a send failed\n"
           "                   before any byte of its request went out: host not found,\n"
           "                   connection refused, timed out or unreachable, the proxy\n"
           "                   refusing it, a TLS handshake broken off (never a certificate\n"
           "                   that fails its check, an unreadable file, a proxy that wants\n"
           "                   or refuses a user name and password, an HTTP error or a\n"
           "                   refusal by the service, nor anything after the request began)\n"
           "  --retry-delay SECONDS\n"
           "                   the wait before the first retry, 0 to 600 (default: 30);\n"
           "                   doubled after each try, at most 600\n"
           "  --summary        print one line at the end of the run: the time, the server,\n"
           "                   each part's file, size and SHA-256 (of the bytes sent), the\n"
           "                   status line, the reply's first line and the verdict. Under\n"
           "                   systemd the journal gets this line at priority info anyway\n"
           "  --json           standard output for programs: one JSON object per line, the\n"
           "                   record of the run at its end (the facts of --summary, the\n"
           "                   exit status, the tries, the duration and the failure's kind),\n"
           "                   or with --check one per step and a last one with \"ok\"\n"
           "  --metrics FILE   after each run (not --check), replace FILE with the run's\n"
           "                   metrics for node_exporter's textfile collector, readable by\n"
           "                   all when new; one that cannot be written stops the run\n"
           "                   before anything is sent\n"
           "\n"
           "Environment:\n"
           "  DAILY_UPLOAD_PASSWORD       the password when no -p is given; it stays out of\n"
           "                              the process list, where every user reads -p values\n"
           "  DAILY_UPLOAD_PASSWORD_FILE  else: a file whose first line is the password\n"
           "  CREDENTIALS_DIRECTORY       else: the first line of its file \"password\"\n"
           "                              (systemd's LoadCredential=password:...)\n"
           "  DAILY_UPLOAD_PROXY_PASSWORD the proxy's password for -ps USER@HOST; else the\n"
           "    first line of the file DAILY_UPLOAD_PROXY_PASSWORD_FILE names; else the\n"
           "    first line of the credential \"proxy-password\"\n"
           "    (LoadCredential=proxy-password:...)\n"
           "  KRB5CCNAME, KRB5_CLIENT_KTNAME\n"
           "                              the Kerberos ticket cache, or a client keytab,\n"
           "                              that Negotiate answers a proxy with\n"
           "  DAILY_UPLOAD_LOG            the reply log's path, instead of the place below\n"
           "  SSL_CERT_FILE               a file of PEM certificates that https trusts\n"
           "                              instead of the system's store (no --ca-file)\n"
           "  SSL_CERT_DIR                the same as a folder of certificates named by\n"
           "                              their subject's hash (openssl rehash)\n"
           "  http_proxy, https_proxy     ignored: without -ps the upload goes directly\n"
           "                              to the service\n"
           "\n"
           "Reply log: " +
           logFileName +
           "\n"
           "  Each send replaces it with the body of the service's reply. Run from its build\n"
           "  folder or a copy, the program keeps it beside itself; installed, in\n"
           "  $XDG_STATE_HOME/daily-upload/ (default ~/.local/state/daily-upload/).\n"
           "\n"
           "Exit status:\n"
           "  0  the service accepted the upload (the first line of its reply was OK)\n"
           "  1  the upload failed or was not accepted; standard error says why, one line\n"
           "     per failure, each beginning with \"daily-upload: \"\n";
}

// Adjacent literals become one, so without a version from the build this is "daily-upload unknown"
// and a line break.
std::string VersionText() {
    return "daily-upload " DAILY_UPLOAD_VERSION "\n";
}

// A request other than Version gets the usage text, and `logFileName` matters only for that one.
// The result is 0 for both, meant as the exit status.
int ShowInformation(InformationRequest request, const std::string& logFileName, std::ostream& out) {
    out << (request == InformationRequest::Version ? VersionText() : UsageText(logFileName));
    // Flushed here so that the text has left the stream's buffer by the time the caller gets the
    // exit status.
    out.flush();
    return 0;
}

// The argument can hold any bytes the user typed, so it is made printable before it goes into an
// error line.
std::string UnknownOptionLine(std::string_view option) {
    return "unknown option " + PrintableText(option, 100) + " (see --help)";
}
