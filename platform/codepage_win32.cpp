/*
 * Converts between UTF-16 and the system ANSI code page with the Win32 conversion functions, each
 * in two passes: the first sizes the output and the second fills it. Empty input, or a sizing pass
 * that fails, gives an empty string. File texts are always taken as ANSI, so ReadsAsAnsi is always
 * true and FileTextToWide ignores its flag.
 */
#include "platform/codepage.h"
#include "platform/utf.h"

#include "qvcomm/com_types.h"

namespace qv::platform {

std::string WideToAnsi(std::u16string_view w) {
    if (w.empty()) return {};
    // wchar_t is 16 bits on Windows, so the char16_t data is passed to the API as it stands.
    const auto* src = reinterpret_cast<const wchar_t*>(w.data());
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, static_cast<int>(w.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, static_cast<int>(w.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::u16string AnsiToWide(std::string_view a) {
    if (a.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

}  // namespace qv::platform

namespace qv::platform {

// Files of the Windows tool are in this system's ANSI code page.
std::string NarrowNameToUtf8(std::string_view name) { return Utf16ToUtf8(AnsiToWide(name)); }

bool ReadsAsAnsi(std::string_view) { return true; }
std::u16string FileTextToWide(std::string_view text, bool) { return AnsiToWide(text); }

}  // namespace qv::platform
