// Picks the newest regular file in a folder whose name matches a wildcard mask.
#pragma once

#include <string>
#include <string_view>

// folder + "/" + name of the newest match, or folder + "/" when nothing matches.
std::string FindNewestFile(const std::string& folder, const std::string& mask);
// `*` and `?` wildcards, letters compared without regard to case.
bool MatchesMask(std::string_view name, std::string_view mask);
