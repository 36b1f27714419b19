// UTF-8 and UTF-16, whatever the system's narrow code page: for texts that cross a line or a file
// whose encoding is fixed. An unpaired surrogate and every byte of a malformed UTF-8 sequence
// become "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

std::string Utf16ToUtf8(std::u16string_view text);
// The same, with each unpaired surrogate written by `for_lone_surrogate`.
std::string Utf16ToUtf8(std::u16string_view text, void (*for_lone_surrogate)(std::string& out, char16_t surrogate));
std::u16string Utf8ToUtf16(std::string_view text);
// The same, with each byte outside well-formed UTF-8 turned into what `for_invalid_byte` says.
std::u16string Utf8ToUtf16(std::string_view text, char16_t (*for_invalid_byte)(unsigned char));

// The code point of the well-formed UTF-8 sequence at `text[at]` (shortest form, no surrogate,
// at most U+10FFFF) and its length in bytes; 0 when there is none there.
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* code_point);
// Appends the UTF-8 form of a code point (a lone surrogate too, in its three-byte form).
void AppendUtf8(std::string& out, uint32_t code_point);
// Appends the UTF-16 form of a code point (a surrogate pair above U+FFFF).
void AppendUtf16(std::u16string& out, uint32_t code_point);

}  // namespace qv::platform
