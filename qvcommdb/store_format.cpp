#include "qvcommdb/store_format.h"

#include "platform/ascii.h"
#include "platform/large_memory.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "qvcomm/qvcommdb.h"
#include "qvcommdb/byte_scan.h"
#include "qvcommdb/db_node.h"
#include "qvcommdb/module.h"
#include "qvcommdb/xml_parser.h"

namespace qv::db {

namespace {

// The reference the file holds for a byte that ends a plain run (`room` takes a character
// reference); empty for a zero byte, which is dropped.
std::string_view ReferenceFor(unsigned char b, char (&room)[6]) {
    switch (b) {
        case '"': return "&quot;";
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case 0: return std::string_view("", 0);
        default: {
            static const char kHex[] = "0123456789ABCDEF";
            room[0] = '&', room[1] = '#', room[2] = 'x', room[3] = kHex[b >> 4], room[4] = kHex[b & 15], room[5] = ';';
            return std::string_view(room, 6);
        }
    }
}

}  // namespace

// A store text of a megabyte or more lives in memory of its own (huge pages where the system
// has them): a save fills it at a fraction of the page faults.
constexpr size_t kLargeText = size_t{1} << 20;

TextBuffer::~TextBuffer() { Free(data_, capacity_, large_); }

void TextBuffer::Free(char* data, size_t capacity, bool large) {
    if (large)
        platform::FreeLarge(data, capacity);
    else
        std::free(data);
}

void TextBuffer::Reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity < kLargeText) {
        char* grown = static_cast<char*>(std::realloc(data_, capacity));
        if (!grown) throw std::bad_alloc();
        data_ = grown;
        capacity_ = capacity;
        return;
    }
    char* grown = static_cast<char*>(platform::AllocateLarge(capacity));
    if (!grown) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(grown, data_, size_);
    Free(data_, capacity_, large_);
    data_ = grown;
    capacity_ = capacity;
    large_ = true;
}

void TextBuffer::Grow(size_t n) {
    if (n > SIZE_MAX / 2 - size_) throw std::bad_alloc();
    size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
    while (capacity - size_ < n) capacity *= 2;
    Reserve(capacity);
}

void XmlWriter::AppendEscaped(std::string_view text) {
    // Room for the most the text can become (every byte a six-byte reference), given back after.
    const size_t before = out_->size();
    if (text.size() > (SIZE_MAX - before) / 6) throw std::bad_alloc();
    char* const begin = out_->Extend(text.size() * 6);
    char* q = begin;
    const char* p = text.data();
    const char* const e = p + text.size();
    while (p < e) {
        // Copy the run of plain bytes, then write the one reference that ends it.
        const char* run = p;
        p = PlainRunEnd(p, e);
        std::memcpy(q, run, static_cast<size_t>(p - run));
        q += p - run;
        if (p == e) break;
        char room[6];
        const std::string_view reference = ReferenceFor(static_cast<unsigned char>(*p++), room);
        std::memcpy(q, reference.data(), reference.size());
        q += reference.size();
    }
    out_->Truncate(before + static_cast<size_t>(q - begin));
}

size_t XmlWriter::StartElement(const DBNode& node, int level) {
    TextBuffer& out = *out_;
    const std::string_view name = node.name();
    const size_t indent = static_cast<size_t>(level) * 2;
    char* p = out.Extend(indent + 1 + name.size());
    std::memset(p, ' ', indent);
    p[indent] = '<';
    std::memcpy(p + indent + 1, name.data(), name.size());
    node.ForEachValue([&](const ValueEntry& v) {
        const std::string_view value_name = v.name, text = v.text;
        const bool escape = v.needs_escape;
        // ` name="text"`, in one piece of room when the text stands as it is.
        char* q = out.Extend(value_name.size() + 3 + (escape ? 0 : text.size() + 1));
        q[0] = ' ';
        std::memcpy(q + 1, value_name.data(), value_name.size());
        q += value_name.size() + 1;
        q[0] = '=';
        q[1] = '"';
        if (escape) {
            AppendEscaped(text);
            *out.Extend(1) = '"';
        } else {
            if (!text.empty()) std::memcpy(q + 2, text.data(), text.size());
            q[2 + text.size()] = '"';
        }
    });
    // The children go straight into the same text after a tentative ">"; when none of them
    // was written the ">" becomes "/>". Same bytes as composing them apart, without copies.
    const size_t mark = out.size();
    out.Append(">\n");
    return mark;
}

void XmlWriter::FinishElement(const DBNode& node, int level, size_t mark, bool wrote_child) {
    TextBuffer& out = *out_;
    if (wrote_child) {
        const std::string_view name = node.name();
        const size_t indent = static_cast<size_t>(level) * 2;
        char* p = out.Extend(indent + 2 + name.size() + 2);
        std::memset(p, ' ', indent);
        std::memcpy(p + indent, "</", 2);
        std::memcpy(p + indent + 2, name.data(), name.size());
        std::memcpy(p + indent + 2 + name.size(), ">\n", 2);
    } else {
        out.Truncate(mark);
        out.Append("/>\n");
    }
}

bool XmlWriter::WriteNode(const DBNode& node) {
    if (node.state() == NodeState::Deleted) return false;
    const size_t mark = StartElement(node, level_);
    XmlWriter child_writer(out_, level_ + 1);
    bool wrote_child = false;
    node.children().ForEach([&](const DBNode* c) { wrote_child |= child_writer.WriteNode(*c); });
    FinishElement(node, level_, mark, wrote_child);
    return true;
}

namespace {

// Hands the pieces of a text to a writer on a thread of its own, one piece at a time, so that the
// next piece is made while one is written (and its digest taken): a piece handed over must stay
// as it is until the next one is handed over or Finish returns. The writer is called on that
// thread only, piece after piece; what it throws comes back from Finish.
class PipedSender {
public:
    // Throws std::system_error when the system gives no thread.
    explicit PipedSender(const PieceWriter& write) : write_(write), thread_([this] { Run(); }) {}
    PipedSender(const PipedSender&) = delete;
    PipedSender& operator=(const PipedSender&) = delete;
    ~PipedSender() { Stop(); }

    // Hands a piece over once the one before is written; false once a piece was refused.
    bool Send(std::string_view piece) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !pending_; });
        if (refused_ || error_) return false;
        piece_ = piece;
        pending_ = true;
        changed_.notify_all();
        return true;
    }
    // Waits until every piece is written; false when one was refused. Rethrows what the writer
    // threw.
    bool Finish() {
        Stop();
        if (error_) std::rethrow_exception(error_);
        return !refused_;
    }

private:
    void Stop() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !pending_; });
            stopping_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return pending_ || stopping_; });
            if (!pending_) return;
            const std::string_view piece = piece_;
            const bool skip = refused_ || error_;
            lock.unlock();
            bool written = false;
            std::exception_ptr error;
            if (!skip) {
                try {
                    written = write_(piece);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            lock.lock();
            if (!skip && !written && !error) refused_ = true;
            if (error) error_ = error;
            pending_ = false;
            changed_.notify_all();
        }
    }

    const PieceWriter& write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string_view piece_;
    bool pending_ = false;   // a piece handed over and not yet written
    bool stopping_ = false;
    bool refused_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: it starts once the rest is set up
};

}  // namespace

// The save's writer: an unchanged subtree is one run of the saved text, and every node written
// notes where its element lies in the new text. What is composed goes out a quarter of a
// megabyte at a time, at points where no byte of it can change any more: after a child element
// (the parent's tentative end is then final) and before a run of the saved text (which is a
// child). The text so far is: what went out, then either the run still open or the composed
// bytes not yet out (never both).
class SavingWriter {
public:
    // `may_pipe`: once a megabyte of composed bytes went out, the pieces go to the writer on a
    // thread of its own (PipedSender), composed into two buffers by turns, as writing a piece
    // then takes about as long as making it; a text mostly copied goes out as it comes.
    SavingWriter(std::string_view saved, uint8_t epoch, const PieceWriter& write, bool may_pipe)
        : writer_(composed_), saved_(saved), epoch_(epoch), write_(write), may_pipe_(may_pipe) {
        composed_->Reserve(2 * kPiece);  // a piece and the element that ends it
    }

    // Where a parent's element lies: in the new text, and in the saved text when it was there.
    struct Place {
        size_t start;
        bool in_saved;
        size_t saved_start;
    };

    TextBuffer& composed() { return *composed_; }

    bool Write(DBNode& node, int level, const Place& parent) {
        if (failed_) return true;  // nothing more goes out; what the caller learns from Finish
        if (node.state() == NodeState::Deleted) {
            node.ForgetSaved();  // not in the new text, nor is anything below it
            return false;
        }
        const bool in_saved = parent.in_saved && node.saved_epoch() == epoch_;
        const size_t saved_start = in_saved ? parent.saved_start + node.saved_offset() : 0;
        const size_t start = Position();
        if (in_saved && node.saved_length() != 0 && saved_start <= saved_.size() &&
            node.saved_length() <= saved_.size() - saved_start) {
            Copy(saved_start, node.saved_length());
        } else {
            CloseRun();
            const size_t mark = writer_.StartElement(node, level);
            const Place here{start, in_saved, saved_start};
            bool wrote_child = false;
            node.children().ForEach([&](DBNode* c) {
                if (Write(*c, level + 1, here)) {
                    wrote_child = true;
                    if (composed_->size() >= kPiece) SendComposed();
                }
            });
            // Without a child nothing went out since the mark, so the tentative end that
            // FinishElement may shorten is still among the composed bytes.
            CloseRun();
            writer_.FinishElement(node, level, mark, wrote_child);
        }
        const size_t offset = start - parent.start, length = Position() - start;
        if (offset <= UINT32_MAX && length <= UINT32_MAX)
            node.SetSaved(static_cast<uint32_t>(offset), static_cast<uint32_t>(length), epoch_);
        else
            node.ForgetSaved();  // beyond what a range holds: composed again next time
        return true;
    }

    // Hands over what is left and waits until it is written; false when a piece was refused.
    bool Finish(size_t* size) {
        CloseRun();
        SendComposed();
        if (pipe_ && !pipe_->Finish()) failed_ = true;
        *size = sent_;
        return !failed_;
    }

private:
    static constexpr size_t kPiece = 256 * 1024;

    static constexpr size_t kPipeAfter = size_t{1} << 20;

    void StartPipe() {
        may_pipe_ = false;
        try {
            spare_.Reserve(2 * kPiece);
            pipe_.emplace(write_);
        } catch (const std::bad_alloc&) {
            // Without the memory or the thread the pieces go out as they come, as before.
        } catch (const std::system_error&) {
        }
    }

    size_t Position() const { return sent_ + run_length_ + composed_->size(); }
    void Send(std::string_view piece) {
        if (!failed_ && !piece.empty() && !(pipe_ ? pipe_->Send(piece) : write_(piece))) failed_ = true;
        sent_ += piece.size();
    }
    void SendComposed() {
        if (may_pipe_ && !pipe_ && composed_sent_ >= kPipeAfter) StartPipe();
        composed_sent_ += composed_->size();
        Send(composed_->view());
        if (pipe_) {
            // The piece stays as it is while it is written; the next goes into the other buffer,
            // which the writer let go of before it took this piece.
            composed_ = composed_ == &first_ ? &spare_ : &first_;
            writer_.out_ = composed_;
        }
        composed_->Truncate(0);
    }
    void CloseRun() {
        if (run_length_ == 0) return;
        const size_t length = run_length_;
        run_length_ = 0;
        Send(saved_.substr(run_from_, length));
    }
    void Copy(size_t from, size_t length) {
        SendComposed();
        // Unchanged siblings lie one after the other in the saved text too: one run.
        if (run_length_ != 0 && run_from_ + run_length_ == from) {
            run_length_ += length;
            return;
        }
        CloseRun();
        run_from_ = from;
        run_length_ = length;
    }

    TextBuffer first_, spare_;
    TextBuffer* composed_ = &first_;  // the buffer being composed into
    XmlWriter writer_;
    std::string_view saved_;
    uint8_t epoch_;
    const PieceWriter& write_;
    bool may_pipe_;
    size_t composed_sent_ = 0;  // composed bytes handed over
    std::optional<PipedSender> pipe_;  // after the buffers, which it may still read until it ends
    size_t sent_ = 0;        // bytes handed over
    size_t run_from_ = 0;    // the run of the saved text still open
    size_t run_length_ = 0;
    bool failed_ = false;
};

bool ComposeStoreText(const TreeOwner& manager, TextBuffer* out) {
    const DBNode* root = manager.root();
    if (!root || root->state() == NodeState::Deleted) return false;
    // One allocation of about the right size: no growth copies, and memory the allocator
    // has handed out before rather than fresh pages.
    out->Reserve(out->size() + manager.text_size_hint() + manager.text_size_hint() / 16 + 4096);
    const size_t start = out->size();
    out->Append(kStoreHeader);
    XmlWriter writer(out, 0);
    writer.WriteNode(*root);
    manager.set_text_size_hint(out->size() - start);
    return true;
}

bool ComposeStoreText(const TreeOwner& manager, std::string* out) {
    TextBuffer buffer;
    if (!ComposeStoreText(manager, &buffer)) return false;
    out->append(buffer.view());
    return true;
}

bool ComposeSavedText(TreeOwner& manager, std::string_view saved, const PieceWriter& write, size_t* size) {
    *size = 0;
    DBNode* root = manager.root();
    if (!root || root->state() == NodeState::Deleted) return false;
    // The saved text must begin as every store text does for its ranges to mean anything.
    const bool usable = saved.size() > sizeof kStoreHeader - 1 && saved.substr(0, sizeof kStoreHeader - 1) == kStoreHeader;
    SavingWriter writer(usable ? saved : std::string_view(), manager.saved_epoch(), write,
                        manager.text_size_hint() >= kLargeText);
    writer.composed().Append(kStoreHeader);
    writer.Write(*root, 0, SavingWriter::Place{0, usable, 0});
    const bool ok = writer.Finish(size);
    manager.set_text_size_hint(*size);
    return ok;
}

bool ComposeSavedText(TreeOwner& manager, std::string_view saved, TextBuffer* out) {
    size_t size = 0;
    return ComposeSavedText(
        manager, saved,
        [&](std::string_view piece) {
            out->Append(piece);
            return true;
        },
        &size);
}

namespace {

constexpr int kStackSize = 100;

// Equal bytes: short runs (names, most values) word by word without a call, longer ones by
// memcmp.
inline bool SameBytes(const char* a, const char* b, size_t n) {
    if (n > 32) return std::memcmp(a, b, n) == 0;
    uint64_t diff = 0;
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        diff |= x ^ y;
    }
    for (; n > 0; --n) diff |= static_cast<uint64_t>(static_cast<unsigned char>(*a++) ^ static_cast<unsigned char>(*b++));
    return diff == 0;
}

// A text as a save writes it, read in one pass without the general parser: the nodes and values
// it holds are merged into the tree as they come, and every node gets its range in the text
// (without a length where the tree holds more than the element: what was in it before). Read
// stops at the first byte that a save would not have written there (another indent, another
// order, a comment, a line end of a Windows editor, a reference a save does not write); the
// caller then reads the whole text with the parser, which merges the same elements again to the
// same effect. What this reader takes is well formed XML: names as the parser takes them, tags
// that close in order, attributes in strictly rising order, references of the five kinds a save
// writes, no raw control byte.
class SavedTextReader {
public:
    SavedTextReader(TreeOwner& manager, const char* data, size_t size, bool in_parts)
        : SavedTextReader(manager, data, size, manager.saved_epoch()) {
        in_parts_ = in_parts;
    }
    SavedTextReader(TreeOwner& manager, const char* data, size_t size, uint8_t epoch)
        : manager_(manager), begin_(data), p_(data), end_(data + size), epoch_(epoch) {}
    ~SavedTextReader();

    // True when the whole text is as a save writes it. A large text merged into a tree whose
    // root has no children yet is read in two parts at once (PartRun).
    bool Read();

private:
    class PartRun;
    // For a part: the children of the top element from `begin` (where one starts) up to the top
    // element's end tag, which is left for the reader of the whole (stop_), into the children
    // of manager_'s root.
    bool ReadPart(size_t begin);
    // Reads elements from p_ while `depth` elements are open.
    bool ReadElements(int depth);
    // The reader of the whole at the part's start: takes what the part read into the tree.
    bool TakePart();

    // An element open: its node, where it starts (its indent), what it held so far, and whether
    // everything below it is as the tree holds it.
    struct Open {
        DBNode* node;
        size_t start;
        uint32_t attributes;
        uint32_t children;
        const DBNode* last_child;
        bool clean;
        bool only_these_values = false;  // the node had no values before the element's
    };

    size_t position() const { return static_cast<size_t>(p_ - begin_); }
    bool Take(std::string_view bytes) {
        if (static_cast<size_t>(end_ - p_) < bytes.size() || !SameBytes(p_, bytes.data(), bytes.size())) return false;
        p_ += bytes.size();
        return true;
    }
    std::string_view TakeName() {
        const size_t n = xml::NameLength(p_, end_);
        const std::string_view name(p_, n);
        p_ += n;
        return name;
    }
    // An attribute of the tag being read: its text in the file, or in decoded_.
    struct Attribute {
        std::string_view name;
        size_t text_at;
        size_t text_length;
        bool decoded;
    };
    bool StartElement(int depth, size_t start);
    bool TakeAttributes();
    bool TakeText(Attribute* a);
    bool Close(int depth);

    TreeOwner& manager_;
    const char* const begin_;
    const char* p_;
    const char* const end_;
    const uint8_t epoch_;     // the tree's, for the ranges
    bool in_parts_ = false;   // reads a saved text in two parts whatever its size
    bool part_ = false;       // reads a part (ReadPart)
    size_t stop_ = 0;         // where a part stopped
    std::unique_ptr<PartRun> run_;  // the part being read meanwhile
    Open open_[kStackSize] = {};  // entry 0 stays empty; the root is 1
    std::vector<Attribute> attributes_;
    std::string decoded_;  // the texts of the tag that held references
    std::vector<ValueEntry> values_;  // the tag's values, as the node takes them
};

// The owner of the nodes that a part of a text is read into, apart from the tree: they come from
// an arena of their own, under a top node of their own, until the tree takes them.
class PartOwner final : public TreeOwner {
public:
    PartOwner() {
        UseObjectArena(true);
        top_ = DBNode::Create(kRootNodeName, this, 1);
    }
    ~PartOwner() {
        top_->Release();  // with whatever the tree did not take
        UseObjectArena(false);
    }
    HRESULT OpenStore(ULONG) override { return E_FAIL; }
    HRESULT CloseStore() override { return E_FAIL; }
    DBNode* root() const override { return top_; }
    DBNode* GetOrMakeRoot() override { return top_; }

private:
    DBNode* top_;
};

// The second half of a large saved text, read on a thread of its own while the reader of the
// whole reads the first: from the first line at or after the middle where a child of the top
// element starts.
class SavedTextReader::PartRun {
public:
    PartRun(const char* data, size_t size, size_t begin, uint8_t epoch)
        : reader_(owner_, data, size, epoch), begin_(begin) {}
    ~PartRun() {
        if (thread_.joinable()) thread_.join();
    }
    // Throws std::system_error when the system gives no thread.
    void Start() {
        thread_ = std::thread([this] {
            const DeferredCounts counts;  // counted before the thread ends
            try {
                read_ = reader_.ReadPart(begin_);
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }
    // Waits for the part: whether it was read as a save writes it (what the thread threw is
    // thrown here).
    bool Finish() {
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
        return read_;
    }
    size_t begin() const { return begin_; }
    DBNode* top() const { return owner_.root(); }
    const SavedTextReader& reader() const { return reader_; }

    // Where the part of a text of that size starts: a line at or after the middle that starts a
    // child of the top element ("  <" and a name), or 0 for none.
    static size_t Where(const char* data, size_t size) {
        const char* p = data + size / 2;
        const char* const end = data + size;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
            ++p;
            if (end - p >= 4 && p[0] == ' ' && p[1] == ' ' && p[2] == '<' && p[3] != '/' && p[3] != ' ')
                return static_cast<size_t>(p - data);
        }
        return 0;
    }

private:
    PartOwner owner_;
    SavedTextReader reader_;
    const size_t begin_;
    std::thread thread_;
    bool read_ = false;
    std::exception_ptr failure_;
};

SavedTextReader::~SavedTextReader() = default;

bool SavedTextReader::Read() {
    if (!Take(kStoreHeader) || !StartElement(0, position())) return false;
    const DBNode* root = open_[1].node;
    if (root && root->children().empty() && (in_parts_ || static_cast<size_t>(end_ - begin_) >= kLargeText)) {
        if (const size_t begin = PartRun::Where(begin_, static_cast<size_t>(end_ - begin_))) {
            try {
                run_ = std::make_unique<PartRun>(begin_, static_cast<size_t>(end_ - begin_), begin, epoch_);
                run_->Start();
            } catch (const std::system_error&) {
                run_.reset();  // read whole here
            }
        }
    }
    return ReadElements(root ? 1 : 0);
}

bool SavedTextReader::ReadPart(size_t begin) {
    part_ = true;
    p_ = begin_ + begin;
    open_[1] = Open{manager_.root(), sizeof(kStoreHeader) - 1, 0, 0, nullptr, true};
    return ReadElements(1);
}

bool SavedTextReader::TakePart() {
    const std::unique_ptr<PartRun> run = std::move(run_);
    if (!run->Finish()) return false;
    Open& top = open_[1];
    const Open& part = run->reader().open_[1];
    DBNode* from = run->top();
    if (!from->children().empty()) {
        if (top.last_child && !NameBefore(top.last_child->name(), from->children().First()->name())) return false;
        top.last_child = from->children().Last();
        top.node->TakeChildrenOf(*from);
    }
    top.children += part.children;
    top.clean = top.clean && part.clean;
    p_ = begin_ + run->reader().stop_;
    return true;
}

bool SavedTextReader::ReadElements(int depth) {
    while (depth > 0) {
        if (depth == 1 && run_ && position() == run_->begin() && !TakePart()) return false;
        const size_t start = position();
        const char* q = p_;
        while (q < end_ && *q == ' ') ++q;
        const auto spaces = static_cast<size_t>(q - p_);
        if (static_cast<size_t>(end_ - q) < 2 || q[0] != '<') return false;
        if (q[1] == '/') {
            if (part_ && depth == 1) {
                // The top element's end tag: the reader of the whole takes it.
                stop_ = start;
                return spaces == 0;
            }
            // The end tag of an element with children (one without is written "/>").
            Open& here = open_[depth];
            if (spaces != 2 * static_cast<size_t>(depth - 1) || here.children == 0) return false;
            p_ = q + 2;
            if (!Take(here.node->name()) || !Take(">\n") || !Close(depth)) return false;
            --depth;
            continue;
        }
        if (spaces != 2 * static_cast<size_t>(depth) || depth >= kStackSize - 1) return false;
        p_ = q;
        if (!StartElement(depth, start)) return false;
        if (open_[depth + 1].node) ++depth;  // open: its children follow
    }
    return p_ == end_;
}

// The start tag at p_ of an element in the element open at `depth` (0: the top element). The
// element stays open (its entry set) unless it ends with "/>", when it is closed at once. The
// node and its values are merged only once the whole tag is read, as the parser reports an
// element only then.
bool SavedTextReader::StartElement(int depth, size_t start) {
    if (!Take("<")) return false;
    const std::string_view name = TakeName();
    if (name.empty()) return false;
    // Children in name order, each once; the top element by its own name.
    Open* parent = depth > 0 ? &open_[depth] : nullptr;
    if (parent ? parent->last_child && !NameBefore(parent->last_child->name(), name) : name != kRootNodeName) return false;
    if (!TakeAttributes()) return false;
    const bool empty = Take("/>\n");
    if (!empty && !Take(">\n")) return false;

    DBNode* node = nullptr;
    if (!parent) {
        node = manager_.GetOrMakeRoot();
    } else {
        if (FAILED(parent->node->GetOrMakeChild(name, &node, NameRule::kTaken))) return false;
        parent->last_child = node;
        ++parent->children;
    }
    node->set_state(NodeState::Loaded);
    values_.clear();
    for (const Attribute& a : attributes_) {
        const std::string_view text = a.decoded ? std::string_view(decoded_).substr(a.text_at, a.text_length)
                                                : std::string_view(begin_ + a.text_at, a.text_length);
        values_.push_back(ValueEntry{a.name, text, a.decoded});
    }
    const bool had_values = node->has_values();
    if (!node->PutValues(values_.data(), values_.size(), NameRule::kTaken)) return false;
    Open& here = open_[depth + 1];
    here = Open{node, start, static_cast<uint32_t>(attributes_.size()), 0, nullptr, true, !had_values};
    if (!empty) return true;
    if (!Close(depth + 1)) return false;
    here.node = nullptr;  // closed
    return true;
}

// ` name="text"` after ` name="text"`, names rising, into attributes_.
bool SavedTextReader::TakeAttributes() {
    attributes_.clear();
    decoded_.clear();
    while (p_ < end_ && *p_ == ' ') {
        ++p_;
        const std::string_view name = TakeName();
        if (name.empty() || (!attributes_.empty() && !NameBefore(attributes_.back().name, name)) || !Take("=\"")) return false;
        Attribute a{name, 0, 0, false};
        if (!TakeText(&a)) return false;
        attributes_.push_back(a);
    }
    return true;
}

// The text of an attribute up to its closing quote, which is taken too: where its bytes stand
// in the file when they hold no reference (the usual case), else decoded into decoded_. A save
// escapes the text exactly when the file holds a reference in it.
bool SavedTextReader::TakeText(Attribute* a) {
    const char* run = p_;
    const char* q = PlainRunEnd(p_, end_);
    if (q < end_ && *q == '"') {
        a->text_at = static_cast<size_t>(run - begin_);
        a->text_length = static_cast<size_t>(q - run);
        p_ = q + 1;
        return true;
    }
    a->decoded = true;
    a->text_at = decoded_.size();
    decoded_.append(run, static_cast<size_t>(q - run));
    while (q < end_ && *q == '&') {
        // The byte the reference would stand for, then one comparison with the reference a save
        // writes for that byte. Only control bytes are written as numbers (a zero byte never).
        unsigned char b = 0;
        if (end_ - q >= 5 && q[1] == '#' && q[2] == 'x') {
            auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
            const int high = digit(q[3]), low = digit(q[4]);
            if (high >= 0 && low >= 0 && high * 16 + low < 0x20) b = static_cast<unsigned char>(high * 16 + low);
        } else if (end_ - q >= 2) {
            b = q[1] == 'q' ? '"' : q[1] == 'a' ? '&' : q[1] == 'l' ? '<' : q[1] == 'g' ? '>' : 0;
        }
        char room[6];
        const std::string_view reference = ReferenceFor(b, room);  // none for a zero byte
        if (reference.empty() || static_cast<size_t>(end_ - q) < reference.size() ||
            !SameBytes(q, reference.data(), reference.size()))
            return false;
        decoded_.push_back(static_cast<char>(b));
        q += reference.size();
        const char* next = PlainRunEnd(q, end_);
        decoded_.append(q, static_cast<size_t>(next - q));
        q = next;
    }
    if (q == end_ || *q != '"') return false;  // a byte a save writes as a reference
    a->text_length = decoded_.size() - a->text_at;
    p_ = q + 1;
    return true;
}

// The element open at `depth` ended just before p_: its node's range.
bool SavedTextReader::Close(int depth) {
    Open& here = open_[depth];
    // The tree holds what the element holds, or more (what was in it before the load).
    const bool clean = here.clean && (here.only_these_values || here.node->value_count() == here.attributes) &&
                       here.node->child_count() == here.children;
    const size_t offset = here.start - (depth > 1 ? open_[depth - 1].start : 0);
    const size_t length = position() - here.start;
    if (offset > UINT32_MAX || length > UINT32_MAX) return false;
    here.node->SetSaved(static_cast<uint32_t>(offset), clean ? static_cast<uint32_t>(length) : 0,
                        epoch_);
    if (!clean && depth > 1) open_[depth - 1].clean = false;
    return true;
}

// The state of one load by the parser, handed to every callback.
struct LoadContext {
    xml::XmlParser* parser = nullptr;
    int depth = 0;  // elements open in the document; 0 outside the top element
    TreeOwner* manager = nullptr;
    DBNode* current = nullptr;
    DBNode* stack[kStackSize] = {};  // entry 0 stays empty
    std::vector<ValueEntry> values;  // the values of the element being merged
};

void IgnoreStart(void*, const char*, const char**) {}
void IgnoreEnd(void*, const char*) {}
void OnCharacterData(void*, const char*, int) {}

bool EqualsRootNameIgnoringCase(std::string_view name) {
    return platform::EqualsIgnoringAsciiCase(name, kRootNodeName);
}

void OnStartElement(void* user, const char* name, const char** attributes) {
    auto* ctx = static_cast<LoadContext*>(user);
    if (ctx->depth >= kStackSize - 1) {
        // Would lie 100 levels deep or deeper: the rest of the document is not loaded.
        ctx->parser->SetElementHandlers(IgnoreStart, IgnoreEnd);
        return;
    }
    ++ctx->depth;
    const std::string_view element(name);
    DBNode* node = nullptr;
    if (ctx->depth == 1) {
        if (!EqualsRootNameIgnoringCase(element)) {
            // Not a store file: nothing of it is loaded.
            ctx->parser->SetElementHandlers(IgnoreStart, IgnoreEnd);
            return;
        }
        DBNode* root = ctx->manager->GetOrMakeRoot();
        if (element == kRootNodeName)
            node = root;
        else if (FAILED(root->GetOrMakeChild(element, &node, NameRule::kFromFile)))
            node = nullptr;
    } else if (ctx->current) {
        if (FAILED(ctx->current->GetOrMakeChild(element, &node, NameRule::kFromFile))) node = nullptr;
    }
    // An element whose node cannot be made is skipped with everything inside it, rather
    // than merged into the node around it.
    ctx->current = node;
    ctx->stack[ctx->depth] = node;
    if (!node) return;
    node->set_state(NodeState::Loaded);
    std::vector<ValueEntry>& values = ctx->values;
    values.clear();
    for (const char** a = attributes; a[0] && a[1]; a += 2) {
        const std::string_view text(a[1]);
        values.push_back(ValueEntry{a[0], text, NeedsEscape(text)});
    }
    node->PutValues(values.data(), values.size());
}

void OnEndElement(void* user, const char*) {
    auto* ctx = static_cast<LoadContext*>(user);
    if (ctx->depth == 0) return;
    --ctx->depth;
    ctx->current = ctx->stack[ctx->depth];
}

}  // namespace

void MarkWrittenNodesLoaded(DBNode& node) {
    if (node.state() == NodeState::Deleted) return;
    node.set_state(NodeState::Loaded);
    node.children().ForEach([](DBNode* c) { MarkWrittenNodesLoaded(*c); });
}

HRESULT MergeStoreText(TreeOwner& manager, const char* data, size_t size, MergeRoute route) {
    const DeferredCounts counts;  // the objects and changes of the merge, counted at its end
    if (size > manager.text_size_hint()) manager.set_text_size_hint(size);
    // The nodes and values of a large text are made side by side in the tree's arena, until
    // the merge ends whichever way it ends.
    struct ArenaUse {
        TreeOwner& owner;
        ~ArenaUse() { owner.UseObjectArena(false); }
    } arena_use{manager};
    manager.UseObjectArena(size >= kLargeText);
    // Ranges of an earlier text count no more; this text's are noted as it loads.
    manager.ForgetSavedText();
    if (route != MergeRoute::kParser) {
        SavedTextReader reader(manager, data, size, route == MergeRoute::kInParts);
        if (reader.Read()) {
            manager.set_saved_size(size);
            return S_OK;
        }
        // Not as a save writes it: what the reader noted counts no more, and the parser reads
        // the text from the start.
        manager.ForgetSavedText();
    }
    auto parser = xml::XmlParser::Create("ISO-8859-1");
    if (!parser) return QVDB_E_LOADFAILED;
    LoadContext ctx;
    ctx.parser = parser.get();
    ctx.manager = &manager;
    parser->SetUserData(&ctx);
    parser->SetElementHandlers(OnStartElement, OnEndElement);
    parser->SetCharacterDataHandler(OnCharacterData);
    parser->SetEncoding("ISO-8859-1");
    return parser->Parse(data, size) ? S_OK : QVDB_E_LOADFAILED;
}

}  // namespace qv::db
