/*
 * Makes two display texts by plain byte rules, ASCII only for the lower-casing.
 */
#include "core/Process.h"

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
    // Compared unsigned, so that a UTF-8 text's last byte, 0x80 or more, sorts after "."; "!"
    // sorts before it and gets none.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}
