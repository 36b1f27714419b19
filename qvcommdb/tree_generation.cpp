#include "qvcommdb/tree_generation.h"

#include <algorithm>
#include <cstring>

namespace qv::db {

namespace {
constexpr uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

inline uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= kMul2;
    h ^= h >> 29;
    h *= kMul1;
    h ^= h >> 32;
    return h;
}
}  // namespace

// Four independent lanes over 32-byte blocks, then the tail; each word is multiplied in so that
// every input bit reaches the whole lane, and the size goes in at the end.
ContentDigester::ContentDigester() : lane_{kMul1, kMul2, kMul1 * 3, kMul2 * 5} {}

void ContentDigester::Block(const char* p) {
    for (int k = 0; k < 4; ++k) {
        uint64_t w;
        std::memcpy(&w, p + 8 * k, 8);
        lane_[k] = (lane_[k] ^ (w * kMul2)) * kMul1;
        lane_[k] ^= lane_[k] >> 31;
    }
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
        Block(carry_);
        carried_ = 0;
    }
    for (; size >= 32; data += 32, size -= 32) Block(data);
    if (size > 0) std::memcpy(carry_, data, carried_ = size);
}

uint64_t ContentDigester::Finish() const {
    uint64_t h = Mix(lane_[0] ^ size_) ^ (Mix(lane_[1]) * 3) ^ (Mix(lane_[2]) * 5) ^ (Mix(lane_[3]) * 7);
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
