#include "core/Process.h"

#include <unistd.h>

#include <climits>
#include <vector>

std::string ExecutablePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return {buffer.data(), static_cast<std::size_t>(n)};
        buffer.resize(buffer.size() * 2);
    }
}

std::string LogFileNameFor(std::string_view exePath) {
    const auto dot = exePath.rfind('.');
    const auto slash = exePath.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        return std::string(exePath.substr(0, dot)) + ".log";
    }
    return std::string(exePath) + ".log";
}

std::string ApplicationTitleFor(std::string_view exePath) {
    const auto slash = exePath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? exePath : exePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
    }
    return title;
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}
