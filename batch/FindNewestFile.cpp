/*
 * Gathers the names in a folder that fit the mask, sorts them, then looks at each file's time and
 * keeps the newest. The sort comes first because it decides which of several equally new files is
 * taken. A folder that cannot be opened gives the same result as one without a match.
 */
#include "batch/FindNewestFile.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/AsciiText.h"

namespace {

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    const int folded = ::strcasecmp(a.c_str(), b.c_str());
    // Names that differ just in case fall back to a plain comparison, so their order does not
    // depend on how the folder lists them.
    return folded != 0 ? folded < 0 : a < b;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    // Iterative wildcard match with backtracking to the last `*`.
    std::size_t n = 0, m = 0;
    // On a mismatch the last "*" takes in one more character and matching resumes after it. With
    // "*.csv" and "a.b.csv", the first "." matches but "b" is not "c", so the star grows until
    // ".csv" fits at the end.
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || AsciiLower(mask[m]) == AsciiLower(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

std::string FindNewestFile(const std::string& folder, const std::string& mask) {
    const std::string prefix = folder + "/";
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(prefix.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.' || !MatchesMask(name, mask)) continue;
            names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end(), LessIgnoringCase);

    // Last-write times count in whole 2-second steps: files written within the same two
    // seconds tie, and the first name in sorted order wins.
    std::optional<long long> best;
    std::string bestName;
    for (const std::string& name : names) {
        struct stat info {};
        if (::stat((prefix + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        long long seconds = info.st_mtim.tv_sec;
        // Rounds down to an even second, also before 1970: 101 becomes 100 and -3 becomes -4.
        seconds -= ((seconds % 2) + 2) % 2;
        if (!best || seconds > *best) {
            best = seconds;
            bestName = name;
        }
    }
    return prefix + bestName;
}
