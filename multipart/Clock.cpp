/*
 * Splits one reading of the system clock into local calendar fields, so seconds and milliseconds
 * belong to the same instant.
 */
#include "multipart/Clock.h"

#include <sys/time.h>

#include <ctime>

LocalDateTime SystemLocalTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(now.tv_usec / 1000)};
}
