#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db_fixture.h"
#include "qvcommdb/module.h"
#include "qvcommdb/store_format.h"

namespace qv::test {
namespace {

// Every case with every route.
template <class Case, size_t N>
std::vector<std::pair<const Case&, db::MergeRoute>> Cross(const Case (&cases)[N], std::initializer_list<db::MergeRoute> routes) {
    std::vector<std::pair<const Case&, db::MergeRoute>> all;
    for (const db::MergeRoute route : routes)
        for (const Case& c : cases) all.emplace_back(c, route);
    return all;
}

class StoreFormatTest : public DbTest {
protected:
    // A fresh manager with the text merged in, and the text it composes again.
    static std::string Reload(const std::string& text, HRESULT expected = S_OK) {
        auto other = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        EXPECT_EQ(db::MergeStoreText(*other, text.data(), text.size()), expected);
        std::string again;
        if (!db::ComposeStoreText(*other, &again)) return "(no root)";
        return again;
    }
    HRESULT Merge(const std::string& text) { return db::MergeStoreText(*manager_, text.data(), text.size()); }
};

TEST_F(StoreFormatTest, RootAloneIsTheHeaderAndAnEmptyElement) {
    Node("QVCDB:QVCommDB");
    EXPECT_EQ(Compose(), "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB/>\n");
}

TEST_F(StoreFormatTest, NoRootOrADeletedRootCannotBeComposed) {
    std::string text;
    EXPECT_FALSE(db::ComposeStoreText(*manager_, &text));
    Node("QVCDB:QVCommDB");
    manager_->root()->set_state(db::NodeState::Deleted);
    EXPECT_FALSE(db::ComposeStoreText(*manager_, &text));
}

TEST_F(StoreFormatTest, ChildrenAreIndentedAndValuesAreAttributesInByteOrder) {
    ComPtr<IDBNode> plugins = Node("Plugins");
    plugins->SetString(B("PATH").get(), B("C:\\x").get());
    EXPECT_EQ(Compose(),
              "<?xml version=\"1.0\" ?>\n"
              "<QVCDB:QVCommDB>\n"
              "  <Plugins PATH=\"C:\\x\"/>\n"
              "</QVCDB:QVCommDB>\n");
    ComPtr<IDBNode> n = Node("n/deep");
    Node("n")->SetString(B("b").get(), B("2").get());
    Node("n")->SetString(B("B").get(), B("1").get());
    Node("B");
    EXPECT_EQ(Compose(),
              "<?xml version=\"1.0\" ?>\n"
              "<QVCDB:QVCommDB>\n"
              "  <B/>\n"
              "  <Plugins PATH=\"C:\\x\"/>\n"
              "  <n B=\"1\" b=\"2\">\n"
              "    <deep/>\n"
              "  </n>\n"
              "</QVCDB:QVCommDB>\n");
}

TEST_F(StoreFormatTest, TextsAreEscapedAsTheFileNeeds) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"a\"b<c>&d", "a&quot;b&lt;c&gt;&amp;d"},
        {"tab\there", "tab&#x09;here"},
        {"line\nfeed\rreturn", "line&#x0A;feed&#x0D;return"},
        {"\x01\x1F", "&#x01;&#x1F;"},
        {"it's", "it's"},
        {"", ""},
    };
    ComPtr<IDBNode> n = Node("n");
    for (const auto& c : cases) {
        n->SetString(B("v").get(), nullptr);
        Internal(n.get())->FindValue("v")->SetText(c.text);
        const std::string expected = std::string("  <n v=\"") + c.written + "\"/>\n";
        EXPECT_NE(Compose().find(expected), std::string::npos) << c.text;
    }
}

// Every byte a text can hold, every character a client can store, comes back unchanged.
// A text is marked for escaping, or copied whole, by a scan of eight bytes a step: every byte
// value at every place of a word and of the tail after the last word.
TEST_F(StoreFormatTest, TheEscapeMarkSeesEveryByteAtEveryPlace) {
    for (int b = 1; b < 256; ++b) {
        const bool escaped = b < 0x20 || b == '"' || b == '&' || b == '<' || b == '>';
        for (size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(b);
            db::DBValue* value = db::DBValue::Create("v", text);
            EXPECT_EQ(value->text_needs_escape(), escaped) << "byte " << b << " at " << at;
            value->Release();
        }
    }
}

TEST_F(StoreFormatTest, EveryByteOfATextSurvivesASaveAndALoad) {
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    ComPtr<IDBNode> n = Node("n");
    n->SetString(B("all").get(), nullptr);
    Internal(n.get())->FindValue("all")->SetText(all);
    // Characters of the narrow code page: UTF-8 on POSIX, the ANSI page (1252 here) on Windows.
#if defined(_WIN32)
    const std::u16string client_text = u"\"q\" & <t>\t\n\u00E7\u00E9 \u20AC";
#else
    const std::u16string client_text = u"\"q\" & <t>\t\n\u011F\u00E7 \u20AC \U0001F600";
#endif
    n->SetString(B("client").get(), Bstr::FromWide(client_text).get());
    const std::string text = Compose();
    auto other = ComPtr<db::DBManager>::Share(db::DBManager::Create());
    ASSERT_EQ(db::MergeStoreText(*other, text.data(), text.size()), S_OK);
    db::DBNode* loaded = other->root()->FindChild("n");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->FindValue("all")->text(), all);
    Bstr client;
    loaded->GetString(B("client").get(), client.out());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(client.get()), client.length()), client_text);
}

TEST_F(StoreFormatTest, DeletedNodesAreLeftOutWithTheirSubtree) {
    Node("keep");
    Node("gone/below");
    Internal(Node("gone").get())->set_state(db::NodeState::Deleted);
    EXPECT_EQ(Compose(), "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB>\n  <keep/>\n</QVCDB:QVCommDB>\n");
    Internal(Node("keep").get())->set_state(db::NodeState::Deleted);
    EXPECT_EQ(Compose(), "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB/>\n");
}

TEST_F(StoreFormatTest, LoadMergesIntoTheTreeAndMarksNodesLoaded) {
    ComPtr<IDBNode> old = Node("old");
    old->SetString(B("kept").get(), B("1").get());
    Node("shared")->SetString(B("v").get(), B("before").get());
    ASSERT_EQ(Merge("<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB><shared v=\"after\" w=\"new\">text is ignored"
                    "<inner/></shared></QVCDB:QVCommDB>"),
              S_OK);
    EXPECT_EQ(StringOf(old.get(), "kept"), "1");
    EXPECT_EQ(Internal(old.get())->state(), db::NodeState::New);
    ComPtr<IDBNode> shared = Node("shared");
    EXPECT_EQ(StringOf(shared.get(), "v"), "after");
    EXPECT_EQ(StringOf(shared.get(), "w"), "new");
    EXPECT_EQ(Internal(shared.get())->state(), db::NodeState::Loaded);
    EXPECT_EQ(manager_->root()->state(), db::NodeState::Loaded);
    EXPECT_EQ(Compose(),
              "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB>\n  <old kept=\"1\"/>\n"
              "  <shared v=\"after\" w=\"new\">\n    <inner/>\n  </shared>\n</QVCDB:QVCommDB>\n");
}

TEST_F(StoreFormatTest, TopElementNameDecidesWhatLoads) {
    // Differing in case only: its content goes below a child of that name.
    EXPECT_EQ(Reload("<qvcdb:qvcommdb><a x=\"1\"/></qvcdb:qvcommdb>"),
              "<?xml version=\"1.0\" ?>\n<QVCDB:QVCommDB>\n  <qvcdb:qvcommdb>\n    <a x=\"1\"/>\n"
              "  </qvcdb:qvcommdb>\n</QVCDB:QVCommDB>\n");
    // Another name: nothing loads, and that is no error.
    EXPECT_EQ(Reload("<other><a/></other>"), "(no root)");
}

TEST_F(StoreFormatTest, ElementsAHundredLevelsDeepAreSkippedWithTheRestOfTheFile) {
    std::string text;
    for (int i = 0; i < 105; ++i) text += i == 0 ? "<QVCDB:QVCommDB>" : "<d" + std::to_string(i) + ">";
    for (int i = 104; i >= 0; --i) text += i == 0 ? "</QVCDB:QVCommDB>" : "</d" + std::to_string(i) + ">";
    ASSERT_EQ(Merge(text), S_OK);
    const db::DBNode* n = manager_->root();
    int depth = 1;
    while (!n->children().empty()) {
        n = n->children().First();
        ++depth;
    }
    EXPECT_EQ(depth, 99);
    EXPECT_EQ(n->name(), "d98");
}

TEST_F(StoreFormatTest, MalformedFilesFailAndKeepWhatWasMerged) {
    const char* bad[] = {
        "",
        "<QVCDB:QVCommDB>",
        "<QVCDB:QVCommDB><a></b></QVCDB:QVCommDB>",
        "<QVCDB:QVCommDB a=\"1\" a=\"2\"/>",
        "<QVCDB:QVCommDB/><QVCDB:QVCommDB/>",
        "<QVCDB:QVCommDB v=\"&bogus;\"/>",
        "<QVCDB:QVCommDB v=\"a<b\"/>",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        Reload(text, QVDB_E_LOADFAILED);
    }
    EXPECT_EQ(Merge("<QVCDB:QVCommDB><first v=\"1\"/><second></QVCDB:QVCommDB>"), QVDB_E_LOADFAILED);
    EXPECT_EQ(StringOf(Node("first").get(), "v"), "1");

    // A text as a save writes it up to a fault inside a tag: what came before is merged, nothing
    // of the tag that breaks off (not even its first value), as the parser would leave it.
    for (const char* fault : {"b=\"a<b\"", "b=\"&bogus;\"", "b=\"\x01\"", "b=\"&#x1F\""}) {
        SCOPED_TRACE(fault);
        const std::string text = std::string(db::kStoreHeader) + "<QVCDB:QVCommDB>\n  <first v=\"1\"/>\n  <second a=\"1\" " +
                                 fault + "/>\n</QVCDB:QVCommDB>\n";
        auto m = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        EXPECT_EQ(db::MergeStoreText(*m, text.data(), text.size()), QVDB_E_LOADFAILED);
        ASSERT_NE(m->root(), nullptr);
        db::DBNode* first = m->root()->FindChild("first");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->FindValue("v")->text(), "1");
        EXPECT_EQ(m->root()->FindChild("second"), nullptr);
    }
}

// Whatever a client makes through the interfaces, the file composed from it loads again
// into the same tree.
TEST_F(StoreFormatTest, AnythingMadeCanBeSavedAndLoadedAgain) {
    std::mt19937 rng(20261211);
    const std::string name_chars = "aZ_:.-9 <&\"'=/\xC3\xA7";
    auto random_text = [&](size_t max) {
        std::u16string s;
        const size_t n = rng() % max;
        for (size_t i = 0; i < n; ++i) {
            const unsigned r = rng() % 8;
            s.push_back(r == 0 ? char16_t(1 + rng() % 31) : r == 1 ? char16_t(0x80 + rng() % 0x700)
                                                                   : char16_t(0x20 + rng() % 0x5F));
        }
        return s;
    };
    auto random_name = [&] {
        std::string s;
        const size_t n = 1 + rng() % 4;
        for (size_t i = 0; i < n; ++i) s += name_chars[rng() % name_chars.size()];
        return s;
    };
    std::vector<ComPtr<IDBNode>> nodes{Node("QVCDB:QVCommDB")};
    for (int step = 0; step < 3000; ++step) {
        IDBNode* at = nodes[rng() % nodes.size()].get();
        const std::string name = random_name();
        if (rng() % 3 == 0) {
            ComPtr<IDBNode> child;
            if (at->CreateNode(B(name).get(), child.out()) == S_OK) nodes.push_back(child);
        } else {
            at->SetString(B(name).get(), Bstr::FromWide(random_text(12)).get());
        }
    }
    const std::string text = Compose();
    EXPECT_EQ(Reload(text), text);
}

// The bytes a save writes, loaded again, are the saved text: a later save copies the elements
// that did not change out of them. Bytes a save does not write (another program's, a person's)
// are not, and a save composes everything. Either way a save writes what composing writes.
TEST_F(StoreFormatTest, OnlyTheBytesASaveWritesAreTakenAsTheSavedText) {
    const std::string canonical = std::string(db::kStoreHeader) +
                                  "<QVCDB:QVCommDB a=\"1\" b=\"x&amp;y&#x1F;\">\n"
                                  "  <n1 v=\"&quot;&gt;\"/>\n"
                                  "  <n2>\n"
                                  "    <deep k=\"\"/>\n"
                                  "  </n2>\n"
                                  "</QVCDB:QVCommDB>\n";
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = canonical;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    std::string crlf;
    for (char c : canonical) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* what;
        std::string text;
        bool saved;
    };
    const Case cases[] = {
        {"as a save writes it", canonical, true},
        {"the line ends of a Windows editor", crlf, false},
        {"a comment", with("  <n2>", "  <!-- x -->\n  <n2>"), false},
        {"values out of name order", with("a=\"1\" b=\"x&amp;y&#x1F;\"", "b=\"x&amp;y&#x1F;\" a=\"1\""), false},
        {"single quotes", with("a=\"1\"", "a='1'"), false},
        {"a quote as a numeric reference", with("&quot;", "&#x22;"), false},
        {"a reference in small letters", with("&#x1F;", "&#x1f;"), false},
        {"a plain greater-than sign", with("&gt;", ">"), false},
        {"an element without children written open and closed", with("<deep k=\"\"/>", "<deep k=\"\">\n    </deep>"),
         false},
        {"a blank before the end of a tag", with("<n1 v=\"&quot;&gt;\"/>", "<n1 v=\"&quot;&gt;\" />"), false},
        {"children out of name order",
         with("  <n1 v=\"&quot;&gt;\"/>\n  <n2>\n    <deep k=\"\"/>\n  </n2>\n",
              "  <n2>\n    <deep k=\"\"/>\n  </n2>\n  <n1 v=\"&quot;&gt;\"/>\n"),
         false},
        {"no line end at the end", canonical.substr(0, canonical.size() - 1), false},
        {"another declaration", with("<?xml version=\"1.0\" ?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
         false},
        {"the top element's name in other letters",
         with("</QVCDB:QVCommDB>", "</QVCDB:qvcommdb>").replace(canonical.find("<QVCDB:"), 15, "<QVCDB:qvcommdb"),
         false},
        {"an indent of three", with("    <deep", "     <deep"), false},
    };
    for (const auto& [c, route] : Cross(cases, {db::MergeRoute::kAny, db::MergeRoute::kInParts})) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(route == db::MergeRoute::kInParts ? "in two parts" : "whole");
        auto m = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        ASSERT_EQ(db::MergeStoreText(*m, c.text.data(), c.text.size(), route), S_OK);
        EXPECT_EQ(m->saved_size() == c.text.size(), c.saved);
        // The parser makes the same tree of it, whichever way the text was read.
        auto parsed = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        ASSERT_EQ(db::MergeStoreText(*parsed, c.text.data(), c.text.size(), db::MergeRoute::kParser), S_OK);
        std::string ours, theirs;
        ASSERT_TRUE(db::ComposeStoreText(*m, &ours));
        ASSERT_TRUE(db::ComposeStoreText(*parsed, &theirs));
        EXPECT_EQ(ours, theirs);
        // A change, then a save.
        ComPtr<IDBNode> deep;
        ASSERT_EQ(m->CreateNode(B("n2/deep").get(), deep.out()), S_OK);
        ASSERT_EQ(deep->SetString(B("k").get(), B("changed").get()), S_OK);
        if (c.saved) {
            // Only the path to the change is composed again.
            EXPECT_EQ(Internal(deep.get())->saved_length(), 0u);
            EXPECT_EQ(m->root()->saved_length(), 0u);
            ComPtr<IDBNode> n1;
            ASSERT_EQ(m->CreateNode(B("n1").get(), n1.out()), S_OK);
            EXPECT_NE(Internal(n1.get())->saved_length(), 0u);
        }
        std::string composed;
        ASSERT_TRUE(db::ComposeStoreText(*m, &composed));
        db::TextBuffer saved;
        ASSERT_TRUE(db::ComposeSavedText(*m, m->saved_size() == c.text.size() ? c.text : std::string(), &saved));
        EXPECT_EQ(saved.view(), composed);
    }
}

// A large text is written while it is composed (after its first megabyte its pieces go to the
// writer on a thread of their own, composed into two buffers by turns): the writer gets the whole
// text in order; a piece it refuses fails the save, before or after the thread took over, and
// what it throws comes back to the caller.
TEST_F(StoreFormatTest, ALargeTextWrittenWhileItIsComposedIsWrittenWhole) {
    for (int i = 0; i < 7000; ++i) {
        ComPtr<IDBNode> n = Node("group" + std::to_string(i % 7) + "/item" + std::to_string(i));
        n->SetString(B("text").get(), B(std::string(400, static_cast<char>('a' + i % 26)) + "<&>").get());
    }
    const std::string expected = Compose();  // and the size a save expects next
    ASSERT_GT(expected.size(), size_t{2} << 20);
    struct Case {
        const char* what;
        int refuse_at;  // the piece refused (0: none)
        int throw_at;   // the piece at which the writer throws (0: none)
    };
    for (const Case& c : {Case{"every piece taken", 0, 0}, Case{"the second refused", 2, 0},
                          Case{"the ninth refused", 9, 0}, Case{"a throw at the eighth", 0, 8}}) {
        SCOPED_TRACE(c.what);
        std::string written;
        int pieces = 0;
        const db::PieceWriter write = [&](std::string_view piece) {
            ++pieces;
            if (pieces == c.throw_at) throw std::runtime_error("writer");
            if (pieces == c.refuse_at) return false;
            written.append(piece);
            return true;
        };
        size_t size = 0;
        if (c.throw_at) {
            EXPECT_THROW(db::ComposeSavedText(*manager_, std::string_view(), write, &size), std::runtime_error);
            continue;
        }
        const bool ok = db::ComposeSavedText(*manager_, std::string_view(), write, &size);
        EXPECT_EQ(ok, c.refuse_at == 0);
        if (ok) {
            EXPECT_GT(pieces, 10);
            EXPECT_EQ(written, expected);
            EXPECT_EQ(size, expected.size());
        } else {
            EXPECT_EQ(pieces, c.refuse_at) << "no piece goes to the writer after one it refused";
        }
    }
}

// A tree that holds more than the file it loads (nodes and values made before, which a load
// never removes) is composed where it holds more; the rest is copied.
TEST_F(StoreFormatTest, WhatTheTreeHeldBeforeALoadIsComposed) {
    const std::string text = std::string(db::kStoreHeader) +
                             "<QVCDB:QVCommDB>\n  <a v=\"1\"/>\n  <b>\n    <c w=\"2\"/>\n  </b>\n</QVCDB:QVCommDB>\n";
    Node("b/made")->SetString(B("x").get(), B("3").get());
    Node("a")->SetString(B("before").get(), B("4").get());
    ASSERT_EQ(Merge(text), S_OK);
    EXPECT_EQ(manager_->saved_size(), text.size());
    ComPtr<IDBNode> c = Node("b/c");
    EXPECT_NE(Internal(c.get())->saved_length(), 0u);
    EXPECT_EQ(Internal(Node("b").get())->saved_length(), 0u);
    EXPECT_EQ(Internal(Node("a").get())->saved_length(), 0u);
    db::TextBuffer saved;
    ASSERT_TRUE(db::ComposeSavedText(*manager_, text, &saved));
    EXPECT_EQ(saved.view(), Compose());
    EXPECT_EQ(saved.view(), std::string(db::kStoreHeader) +
                                "<QVCDB:QVCommDB>\n  <a before=\"4\" v=\"1\"/>\n  <b>\n    <c w=\"2\"/>\n"
                                "    <made x=\"3\"/>\n  </b>\n</QVCDB:QVCommDB>\n");
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// A saved text of `children` children of the top element, each with values and two children of
// its own, and `text` bytes in one value of each.
std::string SavedText(int children, size_t text) {
    auto m = ComPtr<db::DBManager>::Share(db::DBManager::Create());
    for (int i = 0; i < children; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "c%04d", i);
        for (const char* below : {"/x", "/y"}) {
            ComPtr<IDBNode> n;
            EXPECT_EQ(m->CreateNode(B(std::string(name) + below).get(), n.out()), S_OK);
            char text_v[24];
            std::snprintf(text_v, sizeof text_v, "<%d&>", i);
            n->SetString(B("v").get(), B(text_v).get());
        }
        ComPtr<IDBNode> n;
        EXPECT_EQ(m->CreateNode(B(name).get(), n.out()), S_OK);
        n->SetString(B("a").get(), B(std::string(text, static_cast<char>('a' + i % 26))).get());
    }
    std::string composed;
    EXPECT_TRUE(db::ComposeStoreText(*m, &composed));
    return composed;
}

// A large saved text merged into a tree without nodes is read in two parts at once, the second
// half on a thread of its own from the first child that starts after the middle. Whatever the
// text holds on either side of that line, the tree, the result and the saved ranges are those of
// one reader: a text with a fault in either part, or whose children go out of order where the
// parts meet, is read by the parser from the start.
TEST(TwoParts, ATextReadInTwoPartsGivesWhatItGivesReadWhole) {
    const std::string base = SavedText(60, 20);
    const size_t split = base.find("\n  <c", base.size() / 2) + 1;
    const std::string at_split = base.substr(split + 3, 5);  // the name of the child there
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
        return text;
    };
    auto crlf_at = [&](size_t after) {
        std::string text = base;
        text.replace(text.find('\n', after), 1, "\r\n");
        return text;
    };
    const std::string previous = "c" + std::to_string(std::stoi(at_split.substr(1)) - 1 + 10000).substr(1);
    struct Case {
        const char* what;
        std::string text;
        bool saved;
        HRESULT result;
    } cases[] = {
        {"as a save writes it", base, true, S_OK},
        {"a Windows line end in the first part", crlf_at(base.size() / 4), false, S_OK},
        {"a Windows line end in the second part", crlf_at(base.size() * 3 / 4), false, S_OK},
        {"the child where the parts meet sorts first", replaced(base, at_split, "a" + at_split.substr(1)), false,
         S_OK},
        {"the child where the parts meet has the name of the one before", replaced(base, at_split, previous), false,
         S_OK},
        {"no end tag of the top element", base.substr(0, base.rfind("</QVCDB")), false, QVDB_E_LOADFAILED},
        {"a broken tag in the second part", replaced(base, "<" + at_split + " a=\"", "<" + at_split + " a=\"<"), false,
         QVDB_E_LOADFAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto parts = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        auto parsed = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        EXPECT_EQ(db::MergeStoreText(*parts, c.text.data(), c.text.size(), db::MergeRoute::kInParts), c.result);
        EXPECT_EQ(db::MergeStoreText(*parsed, c.text.data(), c.text.size(), db::MergeRoute::kParser), c.result);
        EXPECT_EQ(parts->saved_size() == c.text.size(), c.saved);
        std::string ours, theirs;
        ASSERT_TRUE(db::ComposeStoreText(*parts, &ours));
        ASSERT_TRUE(db::ComposeStoreText(*parsed, &theirs));
        EXPECT_EQ(ours, theirs);
    }
}

// The ranges that both parts noted are those a save copies: after a change on either side of
// the line where the parts met, a save writes what composing writes. A text of a megabyte or
// more is read in two parts by the loader's own choice.
TEST(TwoParts, TheSavedRangesOfBothPartsAreWhatASaveCopies) {
    for (const auto& [children, text] : {std::pair<int, size_t>{60, 20}, {3000, 400}}) {
        SCOPED_TRACE(children);
        const std::string base = SavedText(children, text);
        const db::MergeRoute route = base.size() >= (size_t{1} << 20) ? db::MergeRoute::kAny : db::MergeRoute::kInParts;
        const LONG objects = db::ModuleObjectCount();
        auto m = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        ASSERT_EQ(db::MergeStoreText(*m, base.data(), base.size(), route), S_OK);
        ASSERT_EQ(m->saved_size(), base.size());
        // The manager, the root and three nodes a child: the nodes of both parts count.
        EXPECT_EQ(db::ModuleObjectCount(), objects + 2 + 3 * children);
        std::string saved_text = base;  // the text the last save wrote
        for (const int at : {children / 4, children / 2, children * 3 / 4, children - 1}) {
            char path[24];
            std::snprintf(path, sizeof path, "c%04d/y", at);
            ComPtr<IDBNode> n;
            ASSERT_EQ(m->CreateNode(B(path).get(), n.out()), S_OK);
            ASSERT_EQ(n->SetString(B("v").get(), B("changed").get()), S_OK);
            std::string composed;
            ASSERT_TRUE(db::ComposeStoreText(*m, &composed));
            db::TextBuffer saved;
            ASSERT_TRUE(db::ComposeSavedText(*m, saved_text, &saved));
            ASSERT_EQ(saved.view(), composed) << path;
            saved_text = composed;
        }
        m.reset();
        EXPECT_EQ(db::ModuleObjectCount(), objects);
    }
}

}  // namespace
}  // namespace qv::test
