// Expected texts name what a test learns only when it runs (a port, a temporary folder)
// by placeholders such as "{port}"; Filled puts the values in.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

using Placeholder = std::pair<std::string_view, std::string>;

inline std::string Filled(std::string text, std::initializer_list<Placeholder> values) {
    for (const auto& [name, value] : values) {
        for (auto at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return text;
}
