#include "termbackup/crc32.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_CRC_CARRYLESS 1
#endif

namespace qv::term {

namespace {

// Eight tables: the CRC goes eight bytes a step.
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    }
};
constexpr CrcTables kCrc;

// The register of the CRC before its final inversion, carried on over more bytes.
uint32_t TablesRaw(const uint8_t* p, size_t size, uint32_t crc) {
    for (; size >= 8; p += 8, size -= 8) {
        const uint32_t lo = (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24) ^ crc;
        crc = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
              kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]];
    }
    for (; size > 0; --size) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef QV_CRC_CARRYLESS

// The folding: a 16-byte block read little-endian into a 128-bit register stands for a
// polynomial of degree below 128 whose bit k is the coefficient of x^(127 - k), the order in which
// the reflected CRC takes its bits. A block followed by D more bits of message counts as
// itself times x^D; folding replaces it by a polynomial of the same remainder modulo the CRC's
// polynomial P that fits in 128 bits: with H its first 64 bits and L its last,
//     block * x^D = H * x^(D+64) + L * x^D  ==  H * (x^(D+64) mod P) + L * (x^D mod P).
// A carry-less multiply of two reflected 64-bit operands gives the product one place short
// (bit k of the product is the coefficient of x^(126 - k)), so the constants are taken one
// power lower: x^(D+63) mod P for H (the register's low half) and x^(D-1) mod P for L.

// x^e mod P, reflected into the top 32 bits of a 64-bit operand (bit i: coefficient of
// x^(63 - i)), as the multiply above takes it.
constexpr uint64_t PowerModP(unsigned e) {
    uint32_t v = 1;  // x^0, bit d: coefficient of x^d
    for (unsigned i = 0; i < e; ++i) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
    uint32_t reflected = 0;
    for (int d = 0; d < 32; ++d)
        if (v & (1u << d)) reflected |= 1u << (31 - d);
    return static_cast<uint64_t>(reflected) << 32;
}

constexpr unsigned kFour = 4 * 128;  // folding over four blocks
constexpr unsigned kOne = 128;       // folding over one
constexpr uint64_t kFourHigh = PowerModP(kFour + 63), kFourLow = PowerModP(kFour - 1);
constexpr uint64_t kOneHigh = PowerModP(kOne + 63), kOneLow = PowerModP(kOne - 1);

// The vectors never cross a function's boundary: a 32-bit build passes them without SSE.
#define QV_LOAD(q) _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))
#define QV_FOLD(block, constants, next)                                                  \
    _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),            \
                                _mm_clmulepi64_si128(block, constants, 0x11)),           \
                  next)

__attribute__((target("pclmul,sse2"))) uint32_t CarrylessRaw(const uint8_t* p, size_t size, uint32_t crc) {
    const __m128i four = _mm_set_epi64x(static_cast<long long>(kFourLow), static_cast<long long>(kFourHigh));
    const __m128i one = _mm_set_epi64x(static_cast<long long>(kOneLow), static_cast<long long>(kOneHigh));
    // The register so far goes into the first four bytes, as the tables take it.
    __m128i x0 = _mm_xor_si128(QV_LOAD(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = QV_LOAD(p + 16), x2 = QV_LOAD(p + 32), x3 = QV_LOAD(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; p += 64, size -= 64) {
        x0 = QV_FOLD(x0, four, QV_LOAD(p));
        x1 = QV_FOLD(x1, four, QV_LOAD(p + 16));
        x2 = QV_FOLD(x2, four, QV_LOAD(p + 32));
        x3 = QV_FOLD(x3, four, QV_LOAD(p + 48));
    }
    __m128i x = QV_FOLD(x0, one, x1);
    x = QV_FOLD(x, one, x2);
    x = QV_FOLD(x, one, x3);
    for (; size >= 16; p += 16, size -= 16) x = QV_FOLD(x, one, QV_LOAD(p));
    // The 16 bytes left have the remainder of everything before them: the tables finish.
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return TablesRaw(p, size, TablesRaw(rest, sizeof rest, 0));
}

#undef QV_FOLD
#undef QV_LOAD

bool HasCarryless() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    }();
    return has;
}

#endif

}  // namespace

uint32_t Crc32Tables(const void* data, size_t size, uint32_t crc) {
    return ~TablesRaw(static_cast<const uint8_t*>(data), size, ~crc);
}

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
#ifdef QV_CRC_CARRYLESS
    // Below a few blocks the tables are as quick.
    if (size >= 256 && HasCarryless()) return ~CarrylessRaw(static_cast<const uint8_t*>(data), size, ~crc);
#endif
    return Crc32Tables(data, size, crc);
}

}  // namespace qv::term
