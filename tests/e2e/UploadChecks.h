// What the tables that upload through a proxy check of each run alike: the request the
// service got, the summary's and the record's account of the parts, the secrets that show
// nowhere, and the requests squid logged.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/e2e/Fixtures.h"

// Whether `request` (head and body, as the service got it) carries the upload of `files`
// whole, framed by its Content-Length.
testing::AssertionResult CarriesTheUpload(const std::string& request, const DailyFiles& files);

// Whether the --summary line that ends standard output `out` tells the upload `accepted` or
// failed, and names each file with its size and SHA-256 (sha256sum's) when it was accepted,
// no digest otherwise.
testing::AssertionResult SummarySays(const std::string& out, const DailyFiles& files,
                                     bool accepted);

// Whether the last --json record on standard output `out` tells the upload `accepted` or not,
// each part with its file's SHA-256 when it was, null otherwise.
testing::AssertionResult RecordSays(const std::string& out, const DailyFiles& files, bool accepted);

// Whether none of `secrets` shows on the run's standard output or error, or in `log`.
testing::AssertionResult ShowsNone(const RunResult& run, const std::string& log,
                                   const std::vector<std::string>& secrets);

// Whether squid logged, about the service at `port` from byte `from` of its log on,
// `challenges` 407s and, when `user` is not empty, then the request it let on for `user`: the
// POST, or over https (`secure`) the CONNECT of its tunnel.
testing::AssertionResult SquidLogged(const Squid& squid, int port, std::size_t from,
                                     std::size_t challenges, const std::string& user, bool secure);
