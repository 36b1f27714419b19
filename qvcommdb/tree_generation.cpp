#include "qvcommdb/tree_generation.h"

#include <algorithm>
#include <cstring>

namespace qv::db {

namespace {
constexpr uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
// Keys that the words of a block are mixed with before they are multiplied.
constexpr uint64_t kKey[4] = {0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull, 0x8EBC6AF09C88C6E3ull,
                              0x589965CC75374CC3ull};

inline uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= kMul2;
    h ^= h >> 29;
    h *= kMul1;
    h ^= h >> 32;
    return h;
}

// The full 128-bit product of two words, folded to 64 bits (its halves exclusive-ored).
inline uint64_t FoldedProduct(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
#else
    // The same product from 32-bit halves, where the compiler has no 128-bit type.
    const uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32, b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
    const uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo, lo_hi = a_lo * b_hi, hi_hi = a_hi * b_hi;
    const uint64_t cross = (lo_lo >> 32) + (hi_lo & 0xFFFFFFFFu) + lo_hi;
    const uint64_t low = (cross << 32) | (lo_lo & 0xFFFFFFFFu);
    const uint64_t high = hi_hi + (hi_lo >> 32) + (cross >> 32);
    return low ^ high;
#endif
}
}  // namespace

// Two lanes over 32-byte blocks, then the tail. Each pair of words of a block is mixed with keys
// and with the block's number, and their whole product is added to its lane: one multiplication
// for 16 bytes, every input bit reaching the whole word, and the same blocks in another order
// give another digest. The size goes in at the end.
ContentDigester::ContentDigester() : lane_{kMul1, kMul2} {}

void ContentDigester::Blocks(const char* p, size_t count) {
    // The lanes and the count in registers while the loop runs.
    uint64_t lane0 = lane_[0], lane1 = lane_[1], position = blocks_ * kMul1;
    for (size_t i = 0; i < count; ++i, p += 32) {
        uint64_t w[4];
        std::memcpy(w, p, sizeof w);
        position += kMul1;
        lane0 += FoldedProduct((w[0] ^ kKey[0]) + position, w[1] ^ kKey[1]);
        lane1 += FoldedProduct((w[2] ^ kKey[2]) + position, w[3] ^ kKey[3]);
    }
    lane_[0] = lane0;
    lane_[1] = lane1;
    blocks_ += count;
}

void ContentDigester::Add(const char* data, size_t size) {
    size_ += size;
    if (carried_ > 0) {
        const size_t take = std::min(size, sizeof carry_ - carried_);
        std::memcpy(carry_ + carried_, data, take);
        carried_ += take;
        data += take;
        size -= take;
        if (carried_ < sizeof carry_) return;
        Blocks(carry_, 1);
        carried_ = 0;
    }
    Blocks(data, size / 32);
    data += size / 32 * 32;
    size %= 32;
    if (size > 0) std::memcpy(carry_, data, carried_ = size);
}

uint64_t ContentDigester::Finish() const {
    uint64_t h = Mix(lane_[0] ^ size_) ^ (Mix(lane_[1]) * 3);
    size_t i = 0;
    for (; i + 8 <= carried_; i += 8) {
        uint64_t w;
        std::memcpy(&w, carry_ + i, 8);
        h = Mix(h ^ (w * kMul1));
    }
    uint64_t tail = 0;
    if (i < carried_) std::memcpy(&tail, carry_ + i, carried_ - i);
    return Mix(h ^ Mix(tail ^ (static_cast<uint64_t>(carried_ - i) << 56)));
}

uint64_t ContentDigest(const char* data, size_t size) {
    ContentDigester digester;
    digester.Add(data, size);
    return digester.Finish();
}

}  // namespace qv::db
