// Fixtures for end-to-end runs of the real program: a private copy of the binary (so each
// test has its own reply log) and the daily files; the peers come from tests/support.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/Peers.h"
#include "tests/support/Placeholders.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

// A copy of the program in a folder of its own, not an installed tree; its reply log lies
// beside it.
class ProgramCopy {
  public:
    ProgramCopy();
    const std::string& Exe() const { return exe_; }
    std::string Log() const { return dir_.Path() + "/daily-upload.log"; }
    const TempDir& Dir() const { return dir_; }
    RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const SpawnOptions& options = {}) const;
    // The same, started by `wrapper`: a command that runs the rest of its arguments.
    RunResult RunThrough(const std::vector<std::string>& wrapper,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) const;
    // Starts it in the background; its standard output and error come through ReadLine.
    std::unique_ptr<BackgroundProcess> Start(const std::vector<std::string>& args,
                                             const std::vector<std::string>& env = {}) const;

  private:
    TempDir dir_;
    std::string exe_;
};

// Three daily files with distinct, binary-safe contents.
struct DailyFiles {
    DailyFiles();
    TempDir dir;
    std::string stock, delivery, openOrders;                 // paths
    std::string stockBytes, deliveryBytes, openOrdersBytes;  // contents
    std::vector<std::string> Args() const;                   // -sf/-df/-of options
};

// The boundary of a request's body, from its Content-Type header.
std::string BoundaryOf(const std::string& request);
// The body the service must get for `files` with boundary `b`, user "demo" and password
// "pw", written out independently of the program's writer.
std::string ExpectedBody(const std::string& b, const DailyFiles& f);

// One batch upload of `files` to `address` as user "demo" with password "pw", plus `extra`
// options and "NAME=value" environment entries.
RunResult Upload(const ProgramCopy& program, const DailyFiles& files, const std::string& address,
                 const std::vector<std::string>& extra = {},
                 const std::vector<std::string>& env = {});

// A line batch mode prints on standard error, with its line break: in `line`, "{port}"
// stands for the port of `address`, "{proxy}" for the proxy port `proxyPort`.
std::string ErrorLine(std::string line, const std::string& address,
                      const std::string& proxyPort = "");

// What a failure of every address of `host` adds to its line: " (N addresses tried)" when
// the system gives the name several, as many give localhost IPv6's and IPv4's loopback.
std::string AddressesTried(const std::string& host);

// The version the sources give, worked out here as an administrator would: the release
// version of the top CMakeLists.txt, in a git checkout followed by "+git", the number of
// commits and the short hash.
std::string VersionOfTheSources();

// Python reads standard output `output` strictly as UTF-8, each line a JSON object. Its
// answer: the number of records, then for record `index` ("-1" the last, "all" each) the
// value at each of `paths` ("failure.kind", "parts.0.file"; "" the whole record) as ASCII
// JSON, or a string as it is after "=" ("=failure.message"), tab-separated, "absent" where
// there is none. On any fault, Python's error.
std::string PythonReads(const std::string& output, const std::string& index,
                        const std::vector<std::string>& paths);
// One field of the last record, as ASCII JSON.
std::string Field(const std::string& output, const std::string& path);
// What standard error `err` said, as the record's failure.message gives it: each line without
// "daily-upload: ", joined by "; ".
std::string MessageOf(const std::string& err);
