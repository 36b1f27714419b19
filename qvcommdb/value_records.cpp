/*
 * Packs the values of one node as length-prefixed records, sorted by name, into a single byte
 * block and edits that block in place where it can. Locate walks the records from the start with
 * Decode until it reaches a name not below the one sought, which gives both the lookups and the
 * insertion points. Set, Remove and Assign turn such a place into bytes through Splice or a fresh
 * block, and Encode writes exactly what Decode reads. The block's header holds the used byte count
 * and whether the arena owns the memory, which Free hands back to ObjectArena::Release.
 */
#include "qvcommdb/value_records.h"

#include <cstring>

#include "qvcommdb/byte_scan.h"
#include "qvcommdb/object_arena.h"

namespace qv::db {

namespace {

// Counts the bytes of Encode's 7-bit groups: 1 byte below 0x80, 2 below 0x4000. For example, 300
// shifts once to 2, which gives 2.
size_t VarintSize(uint32_t v) {
    size_t n = 1;
    while (v >= 0x80) v >>= 7, ++n;
    return n;
}

// Fits keeps texts below 2^31 bytes, so the doubled length still fits in 32 bits. For example, a
// 5-byte text that needs escaping gives 11.
uint32_t LengthWord(const ValueEntry& e) { return static_cast<uint32_t>(e.text.size() << 1) | (e.needs_escape ? 1 : 0); }

// For example, a 3-byte name with a 5-byte text takes 1 + 1 + 3 + 5 = 10 bytes.
size_t RecordSize(const ValueEntry& e) { return 1 + VarintSize(LengthWord(e)) + e.name.size() + e.text.size(); }

char* Encode(char* p, const ValueEntry& e) {
    *p++ = static_cast<char>(e.name.size());
    // Low group first, with bit 7 set on every group but the last. For example, 300 is written as
    // 0xAC 0x02.
    for (uint32_t v = LengthWord(e);; v >>= 7) {
        if (v < 0x80) {
            *p++ = static_cast<char>(v);
            break;
        }
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
    }
    std::memcpy(p, e.name.data(), e.name.size());
    p += e.name.size();
    if (!e.text.empty()) std::memcpy(p, e.text.data(), e.text.size());
    return p + e.text.size();
}

// Reads the bytes without bounds checks, so p must point at a record that Encode wrote. The
// entry's views point into the block, and the return points just past the record.
const char* Decode(const char* p, ValueEntry* e) {
    const size_t name_size = static_cast<unsigned char>(*p++);
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= static_cast<uint32_t>(b & 0x7F) << shift;
        if (b < 0x80) break;
    }
    e->needs_escape = (v & 1) != 0;
    e->name = std::string_view(p, name_size);
    e->text = std::string_view(p + name_size, v >> 1);
    return p + name_size + (v >> 1);
}

}  // namespace

bool ValueRecords::Cursor::Next(ValueEntry* entry) {
    if (p_ == end_) return false;
    p_ = Decode(p_, entry);
    return true;
}

ValueRecords::Cursor ValueRecords::cursor() const {
    // With no block, both ends are null, so the first Next already returns false.
    if (!block_) return Cursor(nullptr, nullptr);
    return Cursor(records(), records() + header().used);
}

// Walks every record to count them; Set calls this only when it is about to add a name.
uint32_t ValueRecords::size() const {
    uint32_t n = 0;
    ValueEntry e;
    for (Cursor c = cursor(); c.Next(&e);) ++n;
    return n;
}

bool ValueRecords::Find(std::string_view name, ValueEntry* entry) const {
    const Place place = Locate(name);
    if (place.length == 0) return false;
    Decode(records() + place.offset, entry);
    return true;
}

bool ValueRecords::Next(const std::string_view* after, ValueEntry* entry) const {
    // A linear scan from the start, because the records are found only by walking.
    for (Cursor c = cursor(); c.Next(entry);)
        if (!after || NameBefore(*after, entry->name)) return true;
    return false;
}

// Relies on the records rising under CompareBytes. For example, with records "a" and "c", seeking
// "b" gives the offset of "c" with length 0, and seeking "d" gives the end offset.
ValueRecords::Place ValueRecords::Locate(std::string_view name) const {
    Place place;
    if (!block_) return place;
    const char* const begin = records();
    const char* p = begin;
    const char* const end = begin + header().used;
    ValueEntry e;
    while (p != end) {
        const char* next = Decode(p, &e);
        const int order = CompareBytes(e.name, name);
        if (order >= 0) {
            place.offset = static_cast<size_t>(p - begin);
            place.length = order == 0 ? static_cast<size_t>(next - p) : 0;
            return place;
        }
        p = next;
    }
    place.offset = static_cast<size_t>(end - begin);
    return place;
}

void ValueRecords::Splice(size_t offset, size_t old_length, const ValueEntry* entry, ObjectArena* arena) {
    const size_t used = block_ ? header().used : 0;
    const size_t new_length = entry ? RecordSize(*entry) : 0;
    const size_t needed = used - old_length + new_length;
    // Room is the block's rounded capacity. The header takes 4 bytes, so 10 used bytes make a
    // 16-byte block with room for 12, and a result of up to 12 bytes stays in place.
    if (block_ && needed <= Room(used)) {
        char* at = records() + offset;
        // The tail moves before Encode writes, so the new record never overwrites bytes that are
        // still to be moved.
        std::memmove(at + new_length, at + old_length, used - offset - old_length);
        if (entry) Encode(at, *entry);
        // The mask matches the 31-bit used field.
        header().used = static_cast<uint32_t>(needed) & 0x7FFFFFFFu;
        return;
    }
    // A block of its own: the old one stays until the new one is whole.
    bool in_arena = false;
    // The new block is taken before the old one is freed, so the old records can still be copied
    // out. If the allocation throws, nothing has changed.
    char* block = static_cast<char*>(ObjectArena::AllocateIn(arena, BlockSize(needed), &in_arena));
    char* to = block + sizeof(Header);
    if (block_) std::memcpy(to, records(), offset);
    if (entry) Encode(to + offset, *entry);
    if (block_) std::memcpy(to + offset + new_length, records() + offset + old_length, used - offset - old_length);
    Free();
    block_ = block;
    header() = Header{static_cast<uint32_t>(needed), in_arena ? 1u : 0u};
}

ValueRecords::SetResult ValueRecords::Set(std::string_view name, std::string_view text, bool needs_escape,
                                          ObjectArena* arena) {
    if (!Fits(name, text)) return SetResult::kNotRecord;
    const Place place = Locate(name);
    if (place.length != 0) {
        ValueEntry old;
        Decode(records() + place.offset, &old);
        if (old.text == text) return SetResult::kUnchanged;
    } else if (size() >= kMaxCount) {
        return SetResult::kNotRecord;
    }
    const ValueEntry entry{name, text, needs_escape};
    // The size is computed as it would be after the replacement, so it stays below kMaxBytes.
    if ((block_ ? header().used : 0) - place.length + RecordSize(entry) >= kMaxBytes) return SetResult::kNotRecord;
    Splice(place.offset, place.length, &entry, arena);
    return SetResult::kChanged;
}

bool ValueRecords::Remove(std::string_view name) {
    const Place place = Locate(name);
    if (place.length == 0) return false;
    // A removal only shrinks, so Splice stays in place and needs no arena.
    Splice(place.offset, place.length, nullptr, nullptr);
    // An emptied block is released, so empty() and cursor() see no block.
    if (header().used == 0) Free();
    return true;
}

bool ValueRecords::Assign(const ValueEntry* entries, size_t count, ObjectArena* arena) {
    if (!empty() || count > kMaxCount) return false;
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        // Names must strictly rise, so a repeated name also rejects the whole set.
        if (!Fits(entries[i].name, entries[i].text) || (i > 0 && !NameBefore(entries[i - 1].name, entries[i].name)))
            return false;
        size += RecordSize(entries[i]);
    }
    // Every record takes at least 2 bytes, so a size of 0 means no entries.
    if (size == 0) return true;
    if (size >= kMaxBytes) return false;
    bool in_arena = false;
    char* block = static_cast<char*>(ObjectArena::AllocateIn(arena, BlockSize(size), &in_arena));
    char* p = block + sizeof(Header);
    for (size_t i = 0; i < count; ++i) p = Encode(p, entries[i]);
    Free();
    block_ = block;
    header() = Header{static_cast<uint32_t>(size), in_arena ? 1u : 0u};
    return true;
}

void ValueRecords::Free() {
    if (!block_) return;
    // The header's in_arena bit tells Release where the block came from.
    ObjectArena::Release(block_, header().in_arena != 0);
    block_ = nullptr;
}

}  // namespace qv::db
