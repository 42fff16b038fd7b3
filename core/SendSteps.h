// The steps of a send short of its request, one at a time, for --check: each is taken as the
// send takes it and fails as the send would, credentials masked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/UploadError.h"
#include "common/WallClock.h"
#include "core/SendTarget.h"
#include "core/UploadValues.h"

namespace net {
class CaCertificates;
}

// What opening an input file found out.
struct InputFileFacts {
    std::uint64_t size = 0;
    WallClock::time_point lastChanged;
};

// Opens the file at `path` as a send does (a lease taken, refused while another program has it
// open for writing) and lets it go again; its failure is of the kind `kind`.
InputFileFacts ExamineInputFile(const std::string& path, FailureKind kind);

// The certificates a send with `values` trusts over https (TrustedOf), read as a send reads
// them: those of the CA file (--ca-file), else none, for the system's store. Throws
// FailureKind::CaFile when the file cannot be used, masked as `target` masks.
std::shared_ptr<const net::CaCertificates> CheckedTrust(const UploadValues& values,
                                                        const SendTarget& target);

// Looks up, connects, has the proxy open its tunnel and completes the TLS handshake as a send
// to `target` that trusts `trusted` does, then closes without writing a byte of a request.
// `passed` hears of each stage that passed and of the scheme the proxy asked us to answer by
// then (empty when it asked nothing); target.Route() names where it went. The first stage
// that fails throws, with its route and stage, masked.
void ReachService(const SendTarget& target, std::shared_ptr<const net::CaCertificates> trusted,
                  const std::function<void(Stage, const std::string& proxyScheme)>& passed);
