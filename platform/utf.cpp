/*
 * Converts between UTF-8 and UTF-16 by way of code points: DecodeUtf8 and the surrogate-pair merge
 * each read one code point, and AppendUtf8 and AppendUtf16 write one. Input that cannot be decoded
 * goes to the caller's callback one unit at a time, and the one-argument forms pass a callback
 * that writes "?".
 */
#include "platform/utf.h"

namespace qv::platform {

size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* code_point) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // Precondition: at must be below text.size(), because the lead byte is read without a bounds
    // check.
    const unsigned c = p[at];
    if (c < 0x80) return *code_point = c, 1;
    size_t extra;
    uint32_t cp, least;
    // 0xC0 and 0xC1 are left out because they only begin overlong two-byte forms, and leads above
    // 0xF4 would pass U+10FFFF. Continuation bytes 0x80–0xBF seen as a lead fall through to the
    // else branch.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, cp = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // The last continuation byte sits at at + extra, so that index must still be inside text.
    if (at + extra >= text.size()) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        if ((p[at + k] & 0xC0) != 0x80) return 0;
        // Example: C3 A9 starts with cp = 0xC3 & 0x1F = 0x03, then (0x03 << 6) | (0xA9 & 0x3F) =
        // 0xC0 | 0x29 = 0xE9, which is "é".
        cp = cp << 6 | (p[at + k] & 0x3F);
    }
    // least rejects overlong forms; for example, E0 80 80 decodes to 0, which is below 0x800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *code_point = cp;
    return extra + 1;
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Example: 0xE9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string Utf16ToUtf8(std::u16string_view w, void (*for_lone_surrogate)(std::string& out, char16_t surrogate)) {
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t c = w[i];
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at
        // the very end, or one without a low surrogate after it, goes to the lone-surrogate branch
        // instead.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            for_lone_surrogate(out, static_cast<char16_t>(c));
            continue;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view w) {
    return Utf16ToUtf8(w, [](std::string& out, char16_t) { out.push_back('?'); });
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        // Example: 0x1F600 - 0x10000 = 0xF600, giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 =
        // DE00.
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

std::u16string Utf8ToUtf16(std::string_view a, char16_t (*for_invalid_byte)(unsigned char)) {
    std::u16string out;
    out.reserve(a.size());
    for (size_t i = 0; i < a.size();) {
        uint32_t cp = 0;
        const size_t length = DecodeUtf8(a, i, &cp);
        // Only the byte at i is replaced, and decoding starts again at the next byte, so each byte
        // of a broken sequence gets its own replacement.
        if (length == 0) {
            out.push_back(for_invalid_byte(static_cast<unsigned char>(a[i])));
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += length;
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view a) {
    return Utf8ToUtf16(a, [](unsigned char) { return u'?'; });
}

}  // namespace qv::platform
