// The store file's text: composing it from a tree and merging it into one.
//
// The file is the header line "<?xml version=\"1.0\" ?>" and one element per node that is
// not deleted, two blanks of indent per level, every value an attribute of its node's
// element, values and children in name order, line feeds only.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store_file.h"
#include "qvcomm/com_types.h"

namespace qv::db {

class DBNode;
class TreeOwner;

inline constexpr char kStoreHeader[] = "<?xml version=\"1.0\" ?>\n";

// A growing byte buffer that hands out room to write into, without clearing it first.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    ~TextBuffer();

    const char* data() const { return data_; }
    size_t size() const { return size_; }
    std::string_view view() const { return std::string_view(data_, size_); }
    void Reserve(size_t capacity);
    // Room for n more bytes at the end; the size grows by n.
    char* Extend(size_t n) {
        if (capacity_ - size_ < n) Grow(n);
        char* p = data_ + size_;
        size_ += n;
        return p;
    }
    void Append(std::string_view s) {
        if (!s.empty()) std::memcpy(Extend(s.size()), s.data(), s.size());
    }
    void Truncate(size_t size) { size_ = size; }

private:
    void Grow(size_t n);
    static void Free(char* data, size_t capacity, bool large);
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool large_ = false;  // from platform::AllocateLarge, not from the heap
};

// Builds the element text of one node and its subtree at an indent level.
class XmlWriter {
public:
    explicit XmlWriter(TextBuffer* out, int level = 0) : out_(out), level_(level) {}
    // Appends the element of `node` and its subtree; false when the node is deleted and
    // nothing was written.
    bool WriteNode(const DBNode& node);

private:
    friend class SavingWriter;
    // The start tag with the values, and a tentative ">" line end; returns where that begins.
    size_t StartElement(const DBNode& node, int level);
    // The end tag, or "/>" in place of the tentative end when no child was written.
    void FinishElement(const DBNode& node, int level, size_t mark, bool wrote_child);
    void AppendEscaped(std::string_view text);
    TextBuffer* out_;
    int level_;
};

// The whole file text for the manager's tree: the header line and the root's element.
// False when there is no root or the root is deleted.
bool ComposeStoreText(const TreeOwner& manager, TextBuffer* out);
// The same, appended to a string.
bool ComposeStoreText(const TreeOwner& manager, std::string* out);

// Receives the pieces of a text in order; false once it cannot take more.
using PieceWriter = platform::StoreFile::PieceWriter;

// The text a save writes, the same bytes as ComposeStoreText, handed to `write` piece by piece
// as it is made (composed bytes a quarter of a megabyte at a time, so that no buffer of the whole
// text is needed): the element of every node whose saved range counts and whose subtree has not
// changed is a run of `saved`, the saved text (TreeOwner; empty when there is none at hand),
// without a copy, unchanged siblings one run; every node written gets its range in the new text,
// which becomes the saved text once it is in the file. False, having written nothing, when there
// is no root or the root is deleted, and false when `write` refused a piece. *size: the bytes
// handed over.
bool ComposeSavedText(TreeOwner& manager, std::string_view saved, const PieceWriter& write, size_t* size);
// The same, joined into `out`.
bool ComposeSavedText(TreeOwner& manager, std::string_view saved, TextBuffer* out);

// What a load of the file this tree was saved to would do to the nodes' states: every node the
// file holds (not deleted, nor below a deleted node) becomes Loaded.
void MarkWrittenNodesLoaded(DBNode& root);

// How MergeStoreText reads a text: a text as a save writes it in one pass of its own (a large one
// merged into a tree without nodes below the root in two parts at once, the second half on a
// thread of its own), any other with the XML parser (kAny); every text with the parser (kParser);
// or as kAny, in two parts whatever the size (kInParts). The last two are for the tests that hold
// the ways to the same result.
enum class MergeRoute { kAny, kParser, kInParts };

// Merges a store file's text into the manager's tree: nodes and values met are made or
// overwritten, nodes met become Loaded, nothing is removed. S_OK, or QVDB_E_LOADFAILED for a
// document that is not well formed (what was merged before the fault stays).
// The text becomes the saved text when it is, byte for byte, what a save of the merged tree
// would write for the nodes it holds (as every file a save wrote is): each node it holds gets its
// range, without a length where the tree holds more than the file (nodes or values the file does
// not have). Such a text is read in one pass without the parser. Any other text leaves no saved
// text.
HRESULT MergeStoreText(TreeOwner& manager, const char* data, size_t size, MergeRoute route = MergeRoute::kAny);

}  // namespace qv::db
