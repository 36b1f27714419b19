// UTF-8 texts at the Windows API: every name and text that a Windows call takes or gives is
// converted here. For the platform layer's Windows backends and the programs' Win32 files only.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf.h"

namespace qv::platform {

inline std::wstring Wide(std::string_view utf8) {
    const std::u16string w = Utf8ToUtf16(utf8);
    return std::wstring(w.begin(), w.end());
}

inline std::string Utf8(std::wstring_view wide) {
    return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace qv::platform
