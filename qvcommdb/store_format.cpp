#include "qvcommdb/store_format.h"

#include "platform/ascii.h"
#include "platform/large_memory.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "qvcomm/qvcommdb.h"
#include "qvcommdb/byte_scan.h"
#include "qvcommdb/db_node.h"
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
    node.values().ForEach([&](const DBValue* v) {
        const std::string_view value_name = v->name();
        char* q = out.Extend(value_name.size() + 3);
        q[0] = ' ';
        std::memcpy(q + 1, value_name.data(), value_name.size());
        q[value_name.size() + 1] = '=';
        q[value_name.size() + 2] = '"';
        if (v->text_needs_escape())
            AppendEscaped(v->text());
        else
            out.Append(v->text());
        *out.Extend(1) = '"';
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

// The save's writer: an unchanged subtree is one run of the saved text, and every node written
// notes where its element lies in the new text. What is composed goes out a quarter of a
// megabyte at a time, at points where no byte of it can change any more: after a child element
// (the parent's tentative end is then final) and before a run of the saved text (which is a
// child). The text so far is: what went out, then either the run still open or the composed
// bytes not yet out (never both).
class SavingWriter {
public:
    SavingWriter(std::string_view saved, uint8_t epoch, const PieceWriter& write)
        : writer_(&composed_), saved_(saved), epoch_(epoch), write_(write) {
        composed_.Reserve(2 * kPiece);  // a piece and the element that ends it
    }

    // Where a parent's element lies: in the new text, and in the saved text when it was there.
    struct Place {
        size_t start;
        bool in_saved;
        size_t saved_start;
    };

    TextBuffer& composed() { return composed_; }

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
                    if (composed_.size() >= kPiece) SendComposed();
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

    // Hands over what is left; false when a piece was refused.
    bool Finish(size_t* size) {
        CloseRun();
        SendComposed();
        *size = sent_;
        return !failed_;
    }

private:
    static constexpr size_t kPiece = 256 * 1024;

    size_t Position() const { return sent_ + run_length_ + composed_.size(); }
    void Send(std::string_view piece) {
        if (!failed_ && !piece.empty() && !write_(piece)) failed_ = true;
        sent_ += piece.size();
    }
    void SendComposed() {
        Send(composed_.view());
        composed_.Truncate(0);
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

    TextBuffer composed_;
    XmlWriter writer_;
    std::string_view saved_;
    uint8_t epoch_;
    const PieceWriter& write_;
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
    SavingWriter writer(usable ? saved : std::string_view(), manager.saved_epoch(), write);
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

// Whether the text being loaded is, byte for byte, what a save writes for the elements and
// attributes the parser reports: matched as they come, from the header on.
class SavedTextCheck {
public:
    SavedTextCheck(const char* data, size_t size) : begin_(data), p_(data), end_(data + size) {}
    bool on() const { return on_; }
    void Off() { on_ = false; }
    size_t position() const { return static_cast<size_t>(p_ - begin_); }
    bool at_end() const { return p_ == end_; }
    bool Next(char c) const { return on_ && p_ < end_ && *p_ == c; }

    void Take(std::string_view bytes) {
        if (on_ && static_cast<size_t>(end_ - p_) >= bytes.size() && SameBytes(p_, bytes.data(), bytes.size()))
            p_ += bytes.size();
        else
            on_ = false;
    }
    // Two blanks a level, as deep as the loader goes.
    void TakeIndent(size_t n) {
        static const std::string kSpaces(2 * kStackSize, ' ');
        if (n > kSpaces.size()) return Off();
        Take(std::string_view(kSpaces).substr(0, n));
    }
    // ` name="text"` as a save writes it.
    void TakeAttribute(std::string_view name, std::string_view text, bool escaped) {
        const size_t n = name.size(), t = text.size();
        if (!on_) return;
        if (!escaped) {
            // The usual case, in one look: the text stands as it is.
            if (static_cast<size_t>(end_ - p_) >= n + t + 4 && p_[0] == ' ' && p_[n + 1] == '=' && p_[n + 2] == '"' &&
                p_[n + 3 + t] == '"' && SameBytes(p_ + 1, name.data(), n) && SameBytes(p_ + n + 3, text.data(), t)) {
                p_ += n + t + 4;
                return;
            }
            return Off();
        }
        Take(" ");
        Take(name);
        Take("=\"");
        TakeEscaped(text);
        Take("\"");
    }
    // The text as XmlWriter::AppendEscaped writes it.
    void TakeEscaped(std::string_view text) {
        const char* t = text.data();
        const char* const e = t + text.size();
        while (on_ && t < e) {
            const char* run = t;
            t = PlainRunEnd(t, e);
            Take(std::string_view(run, static_cast<size_t>(t - run)));
            if (t == e) break;
            char room[6];
            Take(ReferenceFor(static_cast<unsigned char>(*t++), room));
        }
    }

private:
    const char* begin_;
    const char* p_;
    const char* end_;
    bool on_ = true;
};

// The state of one load, handed to every parser callback.
struct LoadContext {
    xml::XmlParser* parser = nullptr;
    int depth = 0;  // elements open in the document; 0 outside the top element
    TreeOwner* manager = nullptr;
    DBNode* current = nullptr;
    DBNode* stack[kStackSize] = {};  // entry 0 stays empty
    // The saved-text check, and for each open element: where it starts, what it held so far
    // (attributes, child elements, the last child), whether it ended with "/>", and whether
    // everything below it is as the tree holds it.
    SavedTextCheck check;
    struct Open {
        size_t start;
        uint32_t attributes;
        uint32_t children;
        const DBNode* last_child;
        bool empty;
        bool clean;
    } open[kStackSize] = {};
    LoadContext(const char* data, size_t size) : check(data, size) {}
};

void IgnoreStart(void*, const char*, const char**) {}
void IgnoreEnd(void*, const char*) {}
void OnCharacterData(void*, const char*, int) {}

bool EqualsRootNameIgnoringCase(std::string_view name) {
    return platform::EqualsIgnoringAsciiCase(name, kRootNodeName);
}

// The start of the start tag of `node`, just made or found for an element at the context's
// depth: the indent, the name and the place among its siblings.
void CheckTagName(LoadContext* ctx, const DBNode* node) {
    SavedTextCheck& check = ctx->check;
    const int d = ctx->depth;
    if (!node || (d == 1 && node != ctx->manager->root())) return check.Off();
    if (d > 1) {
        // Children in name order, each once, as a save writes them.
        LoadContext::Open& parent = ctx->open[d - 1];
        if (parent.last_child && !(parent.last_child->name() < node->name())) return check.Off();
        parent.last_child = node;
        ++parent.children;
    }
    ctx->open[d] = LoadContext::Open{check.position(), 0, 0, nullptr, false, true};
    check.TakeIndent(static_cast<size_t>(d - 1) * 2);
    check.Take("<");
    check.Take(node->name());
}

// One attribute of the tag, as the value the tree took it into (null when refused).
void CheckAttribute(LoadContext* ctx, std::string_view name, const DBValue* value, std::string_view* previous) {
    SavedTextCheck& check = ctx->check;
    LoadContext::Open& here = ctx->open[ctx->depth];
    // Values in name order, each once.
    if (!value || (here.attributes > 0 && !(*previous < name))) return check.Off();
    *previous = name;
    ++here.attributes;
    check.TakeAttribute(name, value->text(), value->text_needs_escape());
}

void CheckTagEnd(LoadContext* ctx) {
    SavedTextCheck& check = ctx->check;
    LoadContext::Open& here = ctx->open[ctx->depth];
    here.empty = check.Next('/');
    check.Take(here.empty ? "/>\n" : ">\n");
}

void CheckEndTag(LoadContext* ctx, DBNode* node) {
    SavedTextCheck& check = ctx->check;
    const int d = ctx->depth;
    LoadContext::Open& here = ctx->open[d];
    if (!here.empty) {
        if (here.children == 0) return check.Off();  // a save writes such an element with "/>"
        check.TakeIndent(static_cast<size_t>(d - 1) * 2);
        check.Take("</");
        check.Take(node->name());
        check.Take(">\n");
    }
    if (!check.on()) return;
    // The tree holds what the element holds, or more (what was in it before the load).
    const bool clean =
        here.clean && node->values().size() == here.attributes && node->children().size() == here.children;
    const size_t offset = here.start - (d > 1 ? ctx->open[d - 1].start : 0);
    const size_t length = check.position() - here.start;
    if (offset > UINT32_MAX || length > UINT32_MAX) return check.Off();
    node->SetSaved(static_cast<uint32_t>(offset), clean ? static_cast<uint32_t>(length) : 0,
                   ctx->manager->saved_epoch());
    if (!clean && d > 1) ctx->open[d - 1].clean = false;
}

void OnStartElement(void* user, const char* name, const char** attributes) {
    auto* ctx = static_cast<LoadContext*>(user);
    if (ctx->depth >= kStackSize - 1) {
        // Would lie 100 levels deep or deeper: the rest of the document is not loaded.
        ctx->parser->SetElementHandlers(IgnoreStart, IgnoreEnd);
        ctx->check.Off();
        return;
    }
    ++ctx->depth;
    const std::string_view element(name);
    DBNode* node = nullptr;
    if (ctx->depth == 1) {
        if (!EqualsRootNameIgnoringCase(element)) {
            // Not a store file: nothing of it is loaded.
            ctx->parser->SetElementHandlers(IgnoreStart, IgnoreEnd);
            ctx->check.Off();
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
    if (node) node->set_state(NodeState::Loaded);
    if (ctx->check.on()) CheckTagName(ctx, node);
    std::string_view previous;
    for (const char** a = attributes; a[0] && a[1]; a += 2) {
        const std::string_view value_name(a[0]);
        const DBValue* value = node ? node->PutValue(value_name, a[1]) : nullptr;
        if (ctx->check.on()) CheckAttribute(ctx, value_name, value, &previous);
    }
    if (ctx->check.on()) CheckTagEnd(ctx);
}

void OnEndElement(void* user, const char*) {
    auto* ctx = static_cast<LoadContext*>(user);
    if (ctx->depth == 0) return;
    if (ctx->check.on()) CheckEndTag(ctx, ctx->stack[ctx->depth]);
    --ctx->depth;
    ctx->current = ctx->stack[ctx->depth];
}

}  // namespace

void MarkWrittenNodesLoaded(DBNode& node) {
    if (node.state() == NodeState::Deleted) return;
    node.set_state(NodeState::Loaded);
    node.children().ForEach([](DBNode* c) { MarkWrittenNodesLoaded(*c); });
}

HRESULT MergeStoreText(TreeOwner& manager, const char* data, size_t size) {
    // Ranges of an earlier text count no more; this text's are noted as it loads.
    manager.ForgetSavedText();
    auto parser = xml::XmlParser::Create("ISO-8859-1");
    if (!parser) return QVDB_E_LOADFAILED;
    LoadContext ctx(data, size);
    ctx.check.Take(kStoreHeader);
    ctx.parser = parser.get();
    ctx.manager = &manager;
    parser->SetUserData(&ctx);
    parser->SetElementHandlers(OnStartElement, OnEndElement);
    parser->SetCharacterDataHandler(OnCharacterData);
    parser->SetEncoding("ISO-8859-1");
    if (size > manager.text_size_hint()) manager.set_text_size_hint(size);
    // The nodes and values of a large text are made side by side in the tree's arena, until
    // the merge ends whichever way it ends.
    struct ArenaUse {
        TreeOwner& owner;
        ~ArenaUse() { owner.UseObjectArena(false); }
    } arena_use{manager};
    manager.UseObjectArena(size >= kLargeText);
    const bool parsed = parser->Parse(data, size);
    if (parsed && ctx.check.on() && ctx.check.at_end() && ctx.depth == 0)
        manager.set_saved_size(size);
    else
        manager.ForgetSavedText();
    return parsed ? S_OK : QVDB_E_LOADFAILED;
}

}  // namespace qv::db
