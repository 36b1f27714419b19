// Finding the first byte of a kind in a text, eight bytes a step: the runs of a value's text that
// a store file keeps as they are, and the parser's runs of plain bytes in an attribute value; and
// comparing names the same way.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::db {

// The first byte in [p, e) that is below 0x20 or one of `Stops`; e when there is none. A word
// has a zero byte exactly when (w - 0x01..) & ~w & 0x80.. is not zero, and a byte below 0x20
// when the same holds with 0x20 in place of 0x01; the lowest byte so marked is the first such
// byte (a borrow reaches only the bytes above it), so on a little-endian machine its place is the
// count of trailing zero bits; elsewhere the word is read byte by byte. With SSE2, sixteen bytes
// a step: a byte is below 0x20 when its unsigned minimum with 0x1F is itself.
template <unsigned char... Stops>
const char* FindControlOr(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F);
    for (; e - p >= 16; p += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i marks = _mm_cmpeq_epi8(_mm_min_epu8(w, low), w);
        ((marks = _mm_or_si128(marks, _mm_cmpeq_epi8(w, _mm_set1_epi8(static_cast<char>(Stops))))), ...);
        const int bits = _mm_movemask_epi8(marks);
        if (bits != 0) return p + std::countr_zero(static_cast<unsigned>(bits));
    }
#endif
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto has_zero = [](uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    for (; e - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        const uint64_t marks = ((w - kOnes * 0x20) & ~w & kHigh) | (... | has_zero(w ^ (kOnes * Stops)));
        if (marks != 0) {
            if constexpr (std::endian::native == std::endian::little) return p + (std::countr_zero(marks) >> 3);
            break;
        }
    }
    for (; p < e; ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b < 0x20 || ((b == Stops) || ...)) return p;
    }
    return e;
}

// The end of the run of bytes at p that a value's text keeps as they are in a store file's
// attribute: the first control byte, '"', '&', '<' or '>' (the store file writes a reference for
// each, or drops a zero byte), or e.
inline const char* PlainRunEnd(const char* p, const char* e) { return FindControlOr<'"', '&', '<', '>'>(p, e); }

// The byte order of two names, as strcmp gives it (bytes unsigned, a name before every longer
// one that starts with it): eight bytes a step without a call, as names are short and compared
// often (every look-up and every load's order checks).
inline int CompareBytes(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
    }
    for (; i < n; ++i) {
        const auto p = static_cast<unsigned char>(a[i]), q = static_cast<unsigned char>(b[i]);
        if (p != q) return p < q ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
inline bool NameBefore(std::string_view a, std::string_view b) { return CompareBytes(a, b) < 0; }

// Whether a text holds a byte that the store file writes as a reference (or drops).
inline bool NeedsEscape(std::string_view text) {
    const char* end = text.data() + text.size();
    return PlainRunEnd(text.data(), end) != end;
}

}  // namespace qv::db
