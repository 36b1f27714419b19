// ASCII case for protocol names, file extensions, keys and markers: only the 26 letters change,
// whatever the C library's locale (a Turkish one maps "I" elsewhere), and every other byte,
// UTF-8 and ANSI ones above all, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

constexpr char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiLower(std::string s) {
    for (char& c : s) c = AsciiLowerChar(c);
    return s;
}

inline std::string AsciiUpper(std::string s) {
    for (char& c : s) c = AsciiUpperChar(c);
    return s;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
    return true;
}

}  // namespace qv::platform
