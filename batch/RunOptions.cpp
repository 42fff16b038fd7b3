/*
 * Picks the options of unattended runs out of the arguments that the walk over the upload's
 * options passed over. ParseRunOptions gets those as indexes into `args`, takes a value where an
 * option needs one, and notes each index it uses in `taken`, by which ReadCommandLine's later step
 * tells them from unknown options. Mistakes are collected as lines in `errors` while parsing goes
 * on, so one run can report several.
 */
#include "batch/RunOptions.h"

#include <array>

#include "common/AsciiText.h"
#include "common/PrintableText.h"

namespace {

// An option that takes a whole number; both bounds are themselves allowed.
struct NumberOption {
    std::string_view name;
    int least;
    int most;
    const char* what;  // what the number counts, for the error line
};

constexpr NumberOption kRetry{"--retry", 1, 10, "tries"};
constexpr NumberOption kRetryDelay{"--retry-delay", 0,
                                   static_cast<int>(RunOptions::kMaxRetryDelay.count()), "seconds"};
// 24 * 365 is 8760 hours, a year of 365 days.
constexpr NumberOption kMaxAge{"--max-age", 1, 24 * 365, "hours"};
// Holds pointers, so that ParseRunOptions can tell by address which option matched. An option
// added here needs its own branch there, because the last branch takes whatever is left as
// --max-age.
constexpr std::array<const NumberOption*, 3> kNumberOptions{&kRetry, &kRetryDelay, &kMaxAge};

// Plain decimal digits within the option's range; nothing else, not even a blank.
std::optional<int> NumberIn(std::string_view text, const NumberOption& option) {
    // Nine digits are at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow. Leading zeros count as digits: "007" is 7, but ten digits are refused whatever
    // their value.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "48" gives 4, then 4 * 10 + 8 = 48.
        value = value * 10 + (c - '0');
    }
    if (value < option.least || value > option.most) return std::nullopt;
    return value;
}

// A null `given` means that no value followed. Otherwise the line quotes it, as in: --retry needs
// a number of tries from 1 to 10, not "0".
std::string NumberError(const NumberOption& option, const std::string* given) {
    std::string line = std::string(option.name) + " needs a number of " + option.what + " from " +
                       std::to_string(option.least) + " to " + std::to_string(option.most);
    if (given == nullptr) return line + " after it";
    return line + ", not \"" + PrintableText(*given, 40) + "\"";
}

constexpr std::string_view kCaFile = "--ca-file";

// Whether `lowered` (a lower-case argument) names one of these options.
bool IsRunOption(std::string_view lowered) {
    if (lowered == "--check" || lowered == "--summary" || lowered == "--json" ||
        lowered == "--metrics" || lowered == kCaFile)
        return true;
    for (const NumberOption* option : kNumberOptions)
        if (lowered == option->name) return true;
    return false;
}

}  // namespace

// `words` must be in ascending order, as the walk yields them, for a value to be found next to its
// option. A repeated option overrides the earlier one.
ParsedRunOptions ParseRunOptions(std::span<const std::string> args,
                                 std::span<const std::size_t> words) {
    ParsedRunOptions parsed;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::size_t at = words[w];
        const std::string name = AsciiLower(args[at]);
        if (!IsRunOption(name)) continue;
        // Noted before the value is looked at, so an option with a missing or bad value gets its
        // own error and is not reported as unknown too.
        parsed.taken.push_back(at);
        if (name == "--check") {
            parsed.options.check = true;
            continue;
        }
        if (name == "--summary") {
            parsed.options.summary = true;
            continue;
        }
        if (name == "--json") {
            parsed.options.json = true;
            continue;
        }
        // The value is the next argument when the walk passes over it too.
        const bool hasValue = w + 1 < words.size() && words[w + 1] == at + 1;
        if (name == "--metrics" || name == kCaFile) {
            // In "--metrics -u bob" the walk has already taken "-u" and "bob", so the next word is
            // not adjacent and the file counts as missing.
            if (!hasValue) {
                parsed.errors.push_back(name + " needs a file after it");
                continue;
            }
            // Moving `w` on keeps the value from being read as an option: in "--metrics --json"
            // the file is named "--json".
            const std::size_t valueAt = words[++w];
            parsed.taken.push_back(valueAt);
            if (name == kCaFile)
                parsed.options.caFile = args[valueAt];
            else
                parsed.options.metricsFile = args[valueAt];
            continue;
        }
        // Always found by the loop below: IsRunOption admits only the names handled above and
        // those in kNumberOptions. A name added there alone would leave this null.
        const NumberOption* option = nullptr;
        for (const NumberOption* candidate : kNumberOptions)
            if (name == candidate->name) option = candidate;
        if (!hasValue) {
            parsed.errors.push_back(NumberError(*option, nullptr));
            continue;
        }
        const std::size_t valueAt = words[++w];
        // The value is used up before it is checked, so a bad one is not read again as a word of
        // its own.
        parsed.taken.push_back(valueAt);
        const std::optional<int> value = NumberIn(args[valueAt], *option);
        if (!value) {
            parsed.errors.push_back(NumberError(*option, &args[valueAt]));
            continue;
        }
        if (option == &kRetry)
            parsed.options.retries = *value;
        else if (option == &kRetryDelay)
            parsed.options.retryDelay = std::chrono::seconds(*value);
        else
            parsed.options.maxAgeHours = *value;
    }
    return parsed;
}
