// Conversion between narrow text in the system ANSI code page and UTF-16.
//
// Windows: the code page is CP_ACP; a character the page lacks becomes the page's default
// character, never a look-alike. POSIX: the narrow encoding is UTF-8 and a narrow text is any
// byte string: a byte outside well-formed UTF-8 becomes the lone surrogate U+DC00 + byte and
// comes back as that byte, so every byte string survives the way to UTF-16 and back.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

std::string WideToAnsi(std::u16string_view wide);
std::u16string AnsiToWide(std::string_view ansi);
// A file name in the narrow encoding as the UTF-8 name the file functions of platform/files.h
// take: the same bytes on POSIX, through UTF-16 from the ANSI code page on Windows.
std::string NarrowNameToUtf8(std::string_view name);

// Whether a file's narrow text reads in this system's ANSI code page: on Windows always; on POSIX
// when it is valid UTF-8.
bool ReadsAsAnsi(std::string_view whole_file);
// A narrow text of a file written by the Windows tool: in the ANSI code page when the file reads
// in it, else (on POSIX) in Windows-1254, the code page of the Turkish Windows machines such
// files come from.
std::u16string FileTextToWide(std::string_view text, bool file_reads_as_ansi);

}  // namespace qv::platform
