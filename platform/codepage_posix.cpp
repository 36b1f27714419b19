#include "platform/codepage.h"

#include "platform/utf.h"

namespace qv::platform {

namespace {

// Windows-1254 from 0x80 to 0x9F (0 where the page has no character), then the six places above
// 0xA0 where it differs from Latin-1: the Turkish letters.
constexpr char16_t kCp1254High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0,      0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0,      0x0178};

char16_t FromCp1254(unsigned char c) {
    if (c < 0x80) return c;
    if (c < 0xA0) return kCp1254High[c - 0x80] ? kCp1254High[c - 0x80] : u'?';
    switch (c) {
        case 0xD0: return 0x011E;  // Ğ
        case 0xDD: return 0x0130;  // İ
        case 0xDE: return 0x015E;  // Ş
        case 0xF0: return 0x011F;  // ğ
        case 0xFD: return 0x0131;  // ı
        case 0xFE: return 0x015F;  // ş
        default: return c;         // as Latin-1
    }
}

bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (n == 9 || c == 0xC0 || c == 0xC1 || c > 0xF4) return false;
        if (n > 0 && i + n >= text.size()) return false;  // cut at the end
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

// The narrow encoding of this system is UTF-8, and a narrow text is any string of bytes (a
// file name, say): the conversion to UTF-16 and back loses nothing. A byte that is not part of
// well-formed UTF-8 becomes the lone surrogate U+DC00 + byte, and such a surrogate becomes that
// byte again; any other lone surrogate is written as its three-byte form.
std::string WideToAnsi(std::u16string_view w) {
    return Utf16ToUtf8(w, [](std::string& out, char16_t c) {
        if (c >= 0xDC80 && c <= 0xDCFF)
            out.push_back(static_cast<char>(c - 0xDC00));  // an escaped byte
        else
            AppendUtf8(out, c);
    });
}

std::u16string AnsiToWide(std::string_view a) {
    return Utf8ToUtf16(a, [](unsigned char byte) { return static_cast<char16_t>(0xDC00 + byte); });
}

std::string NarrowNameToUtf8(std::string_view name) { return std::string(name); }

bool ReadsAsAnsi(std::string_view whole_file) { return IsUtf8(whole_file); }

std::u16string FileTextToWide(std::string_view text, bool file_reads_as_ansi) {
    if (file_reads_as_ansi) return AnsiToWide(text);
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) wide.push_back(FromCp1254(static_cast<unsigned char>(c)));
    return wide;
}

}  // namespace qv::platform
