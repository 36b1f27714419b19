// The values of a node that no client holds as an object: each a name, a text and whether the
// text holds a byte that the store file writes as a reference, packed in name order into one
// block of bytes. A load makes the block at once for all the values of an element, so that a
// value costs its name, its text and two or three bytes; the object a client asks for is made
// from the record when it is asked for (DBNode::FindValue), and the record goes.
//
// A record: [name length, 1 byte][text length * 2 + escape bit, 7 bits a byte, low first]
// [name][text]. Names are compared byte by byte as unsigned values, like strcmp. The block is
// searched from its start, so a node keeps at most kMaxCount records; a value with a longer name
// than kMaxName, or beyond that count, is kept as an object. Records change only when a load
// merges a text into a node that held values (a client's changes go to objects), so a block
// grows no more than it must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::db {

class ObjectArena;

struct ValueEntry {
    std::string_view name;
    std::string_view text;
    bool needs_escape = false;
};

class ValueRecords {
public:
    static constexpr size_t kMaxName = 255;
    static constexpr uint32_t kMaxCount = 32;
    // The records of a node take fewer bytes than this (a block's size has 31 bits).
    static constexpr size_t kMaxBytes = size_t{1} << 31;

    ValueRecords() = default;
    ValueRecords(const ValueRecords&) = delete;
    ValueRecords& operator=(const ValueRecords&) = delete;
    ~ValueRecords() { Free(); }

    bool empty() const { return !block_ || header().used == 0; }
    uint32_t size() const;

    // Walks the records in name order. The views of an entry stay valid until the records change.
    class Cursor {
    public:
        bool Next(ValueEntry* entry);

    private:
        friend class ValueRecords;
        Cursor(const char* p, const char* end) : p_(p), end_(end) {}
        const char* p_;
        const char* end_;
    };
    Cursor cursor() const;

    bool Find(std::string_view name, ValueEntry* entry) const;
    // The first record whose name sorts after `after`, or the first record when `after` is null.
    bool Next(const std::string_view* after, ValueEntry* entry) const;

    enum class SetResult { kUnchanged, kChanged, kNotRecord };
    // Sets the text of the record of that name, or adds a record. kNotRecord (nothing done) when
    // the value cannot be kept as a record. std::bad_alloc when there is no memory (nothing done).
    SetResult Set(std::string_view name, std::string_view text, bool needs_escape, ObjectArena* arena);
    // Takes out the record of that name; false when there is none.
    bool Remove(std::string_view name);
    // Fills records that are empty with entries whose names rise, in one block of the size they
    // take (from `arena` when one is given). False (nothing done) when they cannot all be records.
    bool Assign(const ValueEntry* entries, size_t count, ObjectArena* arena);
    // Whether one value can be a record.
    static bool Fits(std::string_view name, std::string_view text) {
        return name.size() <= kMaxName && text.size() < kMaxBytes;
    }

private:
    struct Header {
        uint32_t used : 31;  // bytes of records
        uint32_t in_arena : 1;
    };
    // A block is as large as its header and records, rounded up to 8 bytes (as the arena hands
    // out memory): the room for records follows from their size.
    static size_t BlockSize(size_t used) { return (sizeof(Header) + used + 7) & ~size_t{7}; }
    static size_t Room(size_t used) { return BlockSize(used) - sizeof(Header); }
    const Header& header() const { return *reinterpret_cast<const Header*>(block_); }
    Header& header() { return *reinterpret_cast<Header*>(block_); }
    char* records() const { return block_ + sizeof(Header); }
    // Where the record of that name is, or would go: its offset and length (0 when there is none).
    struct Place {
        size_t offset = 0;
        size_t length = 0;
    };
    Place Locate(std::string_view name) const;
    // Replaces `old_length` bytes at `offset` with a record of `entry` (a block of its own when
    // there is no room); the records stay below kMaxBytes.
    void Splice(size_t offset, size_t old_length, const ValueEntry* entry, ObjectArena* arena);
    void Free();

    char* block_ = nullptr;
};

}  // namespace qv::db
