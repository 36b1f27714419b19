// CRC-32 as zip files and Ethernet use it (reflected polynomial 0xEDB88320, initial value and
// final value inverted), the check of the terminal's frames and data files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::term {

// The CRC of `size` bytes, continuing from `crc`, the CRC of the bytes before them (0 for none),
// so that a CRC over pieces equals the CRC over the whole. Folds 64 bytes a step with the
// processor's carry-less multiply where it has one, eight bytes a step with tables elsewhere.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

// The same with the tables alone, whatever the processor.
uint32_t Crc32Tables(const void* data, size_t size, uint32_t crc = 0);

}  // namespace qv::term
