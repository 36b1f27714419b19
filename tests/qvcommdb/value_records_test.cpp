#include "qvcommdb/value_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db_fixture.h"
#include "qvcommdb/byte_scan.h"
#include "qvcommdb/module.h"
#include "qvcommdb/object_arena.h"
#include "qvcommdb/store_format.h"
#include "qvcommdb/tree_generation.h"

namespace qv::test {
namespace {

using db::ValueEntry;
using db::ValueRecords;
using Model = std::map<std::string, std::pair<std::string, bool>>;

// prefix, number, suffix.
std::string Numbered(std::string prefix, size_t number, const char* suffix = "") {
    prefix += std::to_string(number);
    prefix += suffix;
    return prefix;
}

void ExpectSame(const ValueRecords& records, const Model& model) {
    ASSERT_EQ(records.size(), model.size());
    auto cursor = records.cursor();
    ValueEntry e;
    for (const auto& [name, value] : model) {
        ASSERT_TRUE(cursor.Next(&e));
        EXPECT_EQ(e.name, name);
        EXPECT_EQ(e.text, value.first);
        EXPECT_EQ(e.needs_escape, value.second);
    }
    EXPECT_FALSE(cursor.Next(&e));
}

// Random changes, with names and texts at the sizes where the encoding changes (a name of 255
// bytes fits, 256 does not; a text length takes one byte up to 63, two up to 8191), give the
// same values in the same order as a map, and a value is refused exactly when it cannot be a
// record: a long name, or a new name when the node holds as many records as it may.
TEST(ValueRecords, KeepTheValuesOfAnOrderedMapThroughAnyChanges) {
    for (const bool with_arena : {false, true}) {
        SCOPED_TRACE(with_arena ? "in an arena" : "on the heap");
        db::ObjectArena arena;
        std::mt19937 rng(20261213);
        const size_t name_sizes[] = {1, 2, 3, 8, 255, 256};
        const size_t text_sizes[] = {0, 1, 63, 64, 100, 8191, 8192, 20000};
        ValueRecords records;
        Model model;
        for (int step = 0; step < 4000; ++step) {
            const size_t name_size = name_sizes[rng() % std::size(name_sizes)];
            std::string name(name_size, 'a');
            name[0] = static_cast<char>('a' + rng() % 26);
            if (name_size > 1) name[1] = static_cast<char>('a' + rng() % 26);
            if (rng() % 4 == 0) {
                EXPECT_EQ(records.Remove(name), model.erase(name) == 1);
            } else {
                const std::string text(text_sizes[rng() % std::size(text_sizes)], static_cast<char>('0' + rng() % 10));
                const bool escape = rng() % 2 == 0;
                const auto found = model.find(name);
                const auto expected = name_size > ValueRecords::kMaxName ? ValueRecords::SetResult::kNotRecord
                                      : found != model.end() ? (found->second.first == text
                                                                    ? ValueRecords::SetResult::kUnchanged
                                                                    : ValueRecords::SetResult::kChanged)
                                      : model.size() >= ValueRecords::kMaxCount ? ValueRecords::SetResult::kNotRecord
                                                                                 : ValueRecords::SetResult::kChanged;
                ASSERT_EQ(records.Set(name, text, escape, with_arena ? &arena : nullptr), expected) << step;
                if (expected == ValueRecords::SetResult::kChanged) model[name] = {text, escape};
            }
            ValueEntry e;
            EXPECT_EQ(records.Find(name, &e), model.count(name) == 1);
            const auto after = model.upper_bound(name);
            const std::string_view key(name);
            ASSERT_EQ(records.Next(&key, &e), after != model.end());
            if (after != model.end()) {
                EXPECT_EQ(e.name, after->first);
            }
            if (step % 100 == 0) ExpectSame(records, model);
        }
        ExpectSame(records, model);
    }
}

// Names are compared eight bytes a step: the order is strcmp's (bytes unsigned, a prefix first)
// wherever the first difference lies, before, within or after a step.
TEST(ValueRecords, NamesCompareInTheOrderStrcmpGives) {
    std::mt19937 rng(7);
    const char bytes[] = {'\x01', 'a', 'b', '\x7f', '\x80', '\xff'};
    auto random_name = [&] {
        std::string s(rng() % 20, 'a');
        for (char& c : s) c = bytes[rng() % std::size(bytes)];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string a = random_name();
        std::string b = i % 2 ? random_name() : a.substr(0, rng() % (a.size() + 1));
        if (i % 3 == 0 && !b.empty()) b[rng() % b.size()] ^= 1;
        const int expected = std::string_view(a).compare(b);
        EXPECT_EQ(db::CompareBytes(a, b), expected < 0 ? -1 : expected > 0 ? 1 : 0) << i;
    }
}

TEST(ValueRecords, AreMadeAtOnceOnlyWhenEmptyAndEveryValueFits) {
    const std::string long_name(256, 'n');
    const ValueEntry rising[] = {{"a", "1", false}, {"b", "x&y", true}, {"c", "", false}};
    const ValueEntry repeated[] = {{"a", "1", false}, {"a", "2", false}};
    const ValueEntry falling[] = {{"b", "1", false}, {"a", "2", false}};
    const ValueEntry too_long[] = {{"a", "1", false}, {long_name, "2", false}};
    std::vector<std::string> names;
    for (uint32_t i = 0; i <= ValueRecords::kMaxCount; ++i) names.push_back(Numbered("v", 1000 + i));
    std::vector<ValueEntry> too_many;
    for (const std::string& n : names) too_many.push_back({n, "t", false});
    struct Case {
        const char* what;
        const ValueEntry* entries;
        size_t count;
        bool taken;
    } cases[] = {
        {"rising", rising, 3, true},          {"repeated", repeated, 2, false},
        {"falling", falling, 2, false},       {"a long name", too_long, 2, false},
        {"too many", too_many.data(), too_many.size(), false},
        {"as many as may be", too_many.data(), too_many.size() - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValueRecords records;
        ASSERT_EQ(records.Assign(c.entries, c.count, nullptr), c.taken);
        Model model;
        if (c.taken)
            for (size_t i = 0; i < c.count; ++i)
                model[std::string(c.entries[i].name)] = {std::string(c.entries[i].text), c.entries[i].needs_escape};
        ExpectSame(records, model);
        // A list that holds values takes none at once.
        EXPECT_FALSE(records.Assign(rising, 3, nullptr) && c.taken);
    }
}

// A loaded value is a record until a client asks for it; its object is then the node's for as
// long as the value stays, the same pointer every time, and a later load sets its text. Making
// it changes neither the content (no change is counted, so the next access skips the load) nor
// what the node writes (its saved range stays).
class LoadedValuesTest : public DbTest {
protected:
    void Merge(const std::string& text) { ASSERT_EQ(db::MergeStoreText(*manager_, text.data(), text.size()), S_OK); }
    std::vector<std::string> ValueNames(IDBNode* node) {
        ComPtr<IDBEnumNode> e;
        EXPECT_EQ(node->EnumValues(e.out()), S_OK);
        std::vector<std::string> names;
        for (Bstr name; e->Next(name.out()) == S_OK;) names.push_back(name.ToAnsi());
        ULONG count = 0;
        EXPECT_EQ(e->GetCount(&count), S_OK);
        EXPECT_EQ(count, names.size());
        return names;
    }
};

TEST_F(LoadedValuesTest, AreMadeObjectsWhenAskedForAndStayTheNodes) {
    const std::string text = std::string(db::kStoreHeader) +
                             "<QVCDB:QVCommDB>\n  <n a=\"1\" b=\"x&amp;y\" c=\"3\"/>\n</QVCDB:QVCommDB>\n";
    Merge(text);
    ComPtr<IDBNode> n = Node("n");
    const uint64_t generation = db::TreeGeneration();
    const LONG objects = db::ModuleObjectCount();

    EXPECT_EQ(StringOf(n.get(), "b"), "x&y");
    EXPECT_EQ(db::ModuleObjectCount(), objects) << "a read through the node makes no object";
    IDBValue* b = nullptr;
    ASSERT_EQ(n->GetValue(B("b").get(), &b), S_OK);
    IDBValue* again = nullptr;
    ASSERT_EQ(n->GetValue(B("b").get(), &again), S_OK);
    EXPECT_EQ(again, b);
    EXPECT_EQ(db::ModuleObjectCount(), objects + 1);
    // The enumerator hands out the same object for b, and objects for the others, in name order.
    ComPtr<IDBEnumNode> e;
    ASSERT_EQ(n->EnumValues(e.out()), S_OK);
    std::vector<IUnknown*> handed;
    for (ComPtr<IUnknown> v; e->NextIUnknown(v.out()) == S_OK;) handed.push_back(v.get());
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[1], static_cast<IUnknown*>(b));
    EXPECT_EQ(ValueNames(n.get()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(db::TreeGeneration(), generation);
    EXPECT_NE(Internal(n.get())->saved_length(), 0u);
    EXPECT_EQ(Compose(), text);

    // A later load sets the object's text and adds a value among the records.
    const std::string changed = std::string(db::kStoreHeader) +
                                "<QVCDB:QVCommDB>\n  <n b=\"new\" bb=\"2\"/>\n</QVCDB:QVCommDB>\n";
    Merge(changed);
    Bstr read;
    ASSERT_EQ(b->GetString(read.out()), S_OK);
    EXPECT_EQ(read.ToAnsi(), "new");
    EXPECT_EQ(ValueNames(n.get()), (std::vector<std::string>{"a", "b", "bb", "c"}));

    // Deleting a record and an object: a client that holds the object keeps it.
    b->AddRef();
    EXPECT_EQ(n->DeleteValue(B("b").get()), S_OK);
    EXPECT_EQ(n->DeleteValue(B("bb").get()), S_OK);
    EXPECT_EQ(n->DeleteValue(B("bb").get()), E_INVALIDARG);
    ASSERT_EQ(b->GetString(read.out()), S_OK);
    EXPECT_EQ(read.ToAnsi(), "new");
    b->Release();
    EXPECT_EQ(ValueNames(n.get()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(Compose(), std::string(db::kStoreHeader) +
                             "<QVCDB:QVCommDB>\n  <n a=\"1\" c=\"3\"/>\n</QVCDB:QVCommDB>\n");
}

// More values than a node keeps as records, and names too long for a record, are objects from
// the load on; whatever their mix, the node writes them in name order as it read them.
TEST_F(LoadedValuesTest, ValuesBeyondWhatRecordsHoldLoadAndSaveInOrder) {
    for (const size_t count : {size_t{ValueRecords::kMaxCount}, size_t{ValueRecords::kMaxCount} + 1, size_t{100}}) {
        SCOPED_TRACE(count);
        manager_ = ComPtr<db::DBManager>::Share(db::DBManager::Create());
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i)
            names.push_back(Numbered(i % 7 == 3 ? std::string(300, 'l') : "v", 100 + i));
        std::sort(names.begin(), names.end());
        std::string element = "  <n";
        for (size_t i = 0; i < count; ++i) element += " " + names[i] + "=\"t" + std::to_string(i) + "&lt;\"";
        const std::string text = std::string(db::kStoreHeader) + "<QVCDB:QVCommDB>\n" + element +
                                 "/>\n</QVCDB:QVCommDB>\n";
        Merge(text);
        ComPtr<IDBNode> n = Node("n");
        EXPECT_EQ(ValueNames(n.get()), names);
        for (size_t i = 0; i < count; i += 11) EXPECT_EQ(StringOf(n.get(), names[i]), Numbered("t", i, "<"));
        EXPECT_EQ(Compose(), text);
        // Set through the node, every value changes what the node writes.
        for (const std::string& name : names) ASSERT_EQ(n->SetString(B(name).get(), B("z").get()), S_OK);
        std::string all_z = "  <n";
        for (const std::string& name : names) all_z += " " + name + "=\"z\"";
        EXPECT_EQ(Compose(), std::string(db::kStoreHeader) + "<QVCDB:QVCommDB>\n" + all_z + "/>\n</QVCDB:QVCommDB>\n");
    }
}

}  // namespace
}  // namespace qv::test
