// Builds the upload body once from three given files and prints the time it took, the
// speed and the process's peak resident memory, so that memory can be judged on its own run.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "multipart/MultiPartFormData.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s STOCK DELIVERY OPENORDER\n", argv[0]);
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        TMultiPartFormDataStream body;
        body.AddTextField("coduser", "U0042");
        body.AddTextField("password", "secret");
        body.AddFilePart("stock", argv[1], "text/plain");
        body.AddFilePart("delivery", argv[2], "text/plain");
        body.AddFilePart("openorder", argv[3], "text/plain");
        body.FinishBody();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const double mib = static_cast<double>(body.Size()) / (1024 * 1024);
        std::printf(
            "body %.2f MiB  built in %.1f ms  %.0f MiB/s  peak RSS %.1f MiB (body + %.1f MiB)\n",
            mib, took.count() * 1e3, mib / took.count(), usage.ru_maxrss / 1024.0,
            usage.ru_maxrss / 1024.0 - mib);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
