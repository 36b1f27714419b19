/*
 * Checks the values a database node holds, both through the node's IDBNode calls and through the
 * IDBValue objects it hands out. DWords are kept as signed decimal text, texts of any length carry
 * an escape mark, and blobs are kept as base64 text and read back into one shared buffer. Other
 * tests cover what empty, null, missing and deleted values return. Most tests start from a node
 * made by the DbTest fixture's Node helper and read texts back with StringOf.
 */
#include "db_fixture.h"
#include "qvcommdb/parse_dword.h"

namespace qv::test {
namespace {

using ValuesTest = DbTest;

TEST_F(ValuesTest, SetDWordWritesSignedDecimalThatReadsBack) {
    // The text is the signed 32-bit decimal of the value's bits: 2147483648 is 0x80000000 and so
    // reads as -2147483648, and 4294967295 reads as -1. GetDWord turns that text back into the
    // same unsigned number.
    struct Case {
        ULONG value;
        const char* text;
    } cases[] = {{0, "0"}, {42, "42"}, {2147483647u, "2147483647"}, {2147483648u, "-2147483648"},
                 {4294967295u, "-1"}};
    ComPtr<IDBNode> n = Node("n");
    for (const auto& c : cases) {
        ASSERT_EQ(n->SetDWord(B("v").get(), c.value), S_OK);
        EXPECT_EQ(StringOf(n.get(), "v"), c.text);
        ULONG back = 0;
        EXPECT_EQ(n->GetDWord(B("v").get(), &back), S_OK);
        EXPECT_EQ(back, c.value) << c.text;
    }
}

// A value's first text lies in the value's own allocation; a longer one later moves out and a
// shorter one back. Whatever the order, the value keeps its name and reads its latest text, and
// the escape mark follows the text.
TEST_F(ValuesTest, TextsOfAnySizeFollowEachOther) {
    ComPtr<IDBNode> n = Node("n");
    ASSERT_EQ(n->SetString(B("a_name").get(), B("first").get()), S_OK);
    ComPtr<IDBValue> v;
    // ComPtr releases what it holds when it goes out of scope, so the AddRef below balances that
    // release and the node keeps its own reference.
    ASSERT_EQ(n->GetValue(B("a_name").get(), v.out()), S_OK);
    v->AddRef();  // GetValue lends its value
    // Short and long texts alternate, so the text moves out of the value's allocation and back
    // more than once; only the run of '<' and the run of '&' need escaping.
    const std::string texts[] = {"", "fits", std::string(300, 'x'), "short again", std::string(5000, '<'), "first",
                                 "fifth", std::string(40, '&'), ""};
    for (const std::string& text : texts) {
        ASSERT_EQ(v->SetString(B(text).get()), S_OK);
        auto* value = static_cast<db::DBValue*>(v.get());
        EXPECT_EQ(value->name(), "a_name");
        EXPECT_EQ(value->text(), text);
        EXPECT_EQ(value->text_needs_escape(), text.find_first_of("<&") != std::string::npos) << text.size();
    }
}

TEST(ParseDWord, OtherTextsConvertAsDocumented) {
    // Leading blanks and a plus sign are skipped, 0x or 0X switches to hexadecimal, and reading
    // stops at the first non-digit, so 12abc gives 12. The texts abc, a lone minus and the empty
    // text give 0, and so does 4294967296, which is past 32 bits. -0x10 is negated in 32 bits, so
    // 0 minus 16 wraps to 0xFFFFFFF0.
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {{"  12", 12},     {"+7", 7},         {"0x1F", 31},          {"0XfF", 255},
                 {"12abc", 12},    {"abc", 0},        {"-", 0},              {"", 0},
                 {"4294967296", 0}, {"4294967295", 0xFFFFFFFFu}, {"-0x10", 0xFFFFFFF0u}};
    for (const auto& c : cases) EXPECT_EQ(db::ParseDWord(c.text), c.value) << c.text;
}

TEST_F(ValuesTest, EmptyTextReadsAsEmptyStringThroughTheNodeOnly) {
    ComPtr<IDBNode> n = Node("n");
    IDBValue* value = nullptr;
    // AddValue makes a value with no text: the node's GetString still hands back an empty,
    // non-null string, while the value's own GetString and every GetDWord fail.
    ASSERT_EQ(n->AddValue(B("empty").get(), &value), S_OK);
    Bstr text;
    EXPECT_EQ(n->GetString(B("empty").get(), text.out()), S_OK);
    ASSERT_NE(text.get(), nullptr);
    EXPECT_EQ(text.length(), 0u);
    EXPECT_EQ(value->GetString(text.out()), E_FAIL);
    ULONG number = 7;
    EXPECT_EQ(value->GetDWord(&number), E_FAIL);
    EXPECT_EQ(n->GetDWord(B("empty").get(), &number), E_FAIL);
    // Missing values.
    EXPECT_EQ(n->GetString(B("missing").get(), text.out()), E_FAIL);
    EXPECT_EQ(n->GetDWord(B("missing").get(), &number), E_FAIL);
    // The output starts non-null so that the check below shows GetValue clearing it on failure.
    IDBValue* missing = reinterpret_cast<IDBValue*>(1);
    EXPECT_EQ(n->GetValue(B("missing").get(), &missing), E_FAIL);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(ValuesTest, ValuesAreUntypedAndKeepTheirNames) {
    ComPtr<IDBNode> n = Node("n");
    n->SetDWord(B("num").get(), 5);
    n->SetString(B("str").get(), B("s").get());
    unsigned char byte = 1;
    n->SetBlob(B("blob").get(), 1, &byte);
    for (const char* name : {"num", "str", "blob"}) {
        IDBValue* value = nullptr;
        ASSERT_EQ(n->GetValue(B(name).get(), &value), S_OK);
        // The type starts at CHILD so that only a written NONE passes: DWord, string and blob
        // values all report no type.
        QVDB_Type type = QVDB_Type_CHILD;
        EXPECT_EQ(value->GetType(&type), S_OK);
        EXPECT_EQ(type, QVDB_Type_NONE);
        Bstr got;
        value->GetName(got.out());
        EXPECT_EQ(got.ToAnsi(), name);
    }
}

TEST_F(ValuesTest, BlobsRoundTripAndShareOneBuffer) {
    ComPtr<IDBNode> n = Node("n");
    unsigned char first[] = {0x00, 0xFF, 0x10};
    unsigned char second[] = {0xAB, 0xCD};
    ASSERT_EQ(n->SetBlob(B("first").get(), sizeof first, first), S_OK);
    ASSERT_EQ(n->SetBlob(B("second").get(), sizeof second, second), S_OK);
    // 00 FF 10 is the bits 000000 001111 111100 010000, which base64 writes as A, P, 8 and Q.
    EXPECT_EQ(StringOf(n.get(), "first"), "AP8Q");
    ULONG size = 0;
    unsigned char* bytes = nullptr;
    ASSERT_EQ(n->GetBlob(B("first").get(), &size, &bytes), S_OK);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3), std::vector<unsigned char>(first, first + 3));
    // GetBlob hands out a pointer into a buffer it keeps, so the next GetBlob, of any value,
    // returns that same pointer with new bytes.
    unsigned char* first_bytes = bytes;
    ASSERT_EQ(n->GetBlob(B("second").get(), &size, &bytes), S_OK);
    EXPECT_EQ(size, 2u);
    ASSERT_EQ(bytes, first_bytes) << "one buffer for the process";
    EXPECT_EQ(first_bytes[0], 0xAB) << "the second GetBlob overwrote the first one's bytes";
    // Zero bytes with a null pointer store an empty text; a non-zero size with a null pointer is
    // refused.
    ASSERT_EQ(n->SetBlob(B("none").get(), 0, nullptr), S_OK);
    EXPECT_EQ(StringOf(n.get(), "none"), "");
    EXPECT_EQ(n->SetBlob(B("bad").get(), 4, nullptr), E_POINTER);
}

TEST_F(ValuesTest, SetInterfaceMakesAnEmptyValueAndNoChild) {
    ComPtr<IDBNode> n = Node("n");
    ComPtr<IDBNode> other = Node("other");
    EXPECT_EQ(n->SetInterface(B("link").get(), other.get()), S_OK);
    EXPECT_EQ(StringOf(n.get(), "link"), "");
    // The node finds no child under that name, fails, and nulls the output.
    IDBNode* child = reinterpret_cast<IDBNode*>(1);
    EXPECT_EQ(n->GetInterface(B("link").get(), &child), E_FAIL);
    EXPECT_EQ(child, nullptr);
    IDBValue* value = nullptr;
    n->GetValue(B("link").get(), &value);
    // The value's own GetInterface returns S_OK, and the output still holds the node passed in.
    IDBNode* untouched = other.get();
    EXPECT_EQ(value->GetInterface(&untouched), S_OK);
    EXPECT_EQ(untouched, other.get());
}

TEST_F(ValuesTest, NullTextsAreEmptyExceptForTheValuesOwnSetString) {
    ComPtr<IDBNode> n = Node("n");
    EXPECT_EQ(n->SetString(B("v").get(), nullptr), S_OK);
    EXPECT_EQ(StringOf(n.get(), "v"), "");
    IDBValue* value = nullptr;
    n->GetValue(B("v").get(), &value);
    // Unlike the node's SetString above, which stored an empty text for null, the value refuses
    // null with E_INVALIDARG.
    EXPECT_EQ(value->SetString(nullptr), E_INVALIDARG);
    EXPECT_EQ(value->SetString(B("t").get()), S_OK);
    EXPECT_EQ(StringOf(n.get(), "v"), "t");
}

TEST_F(ValuesTest, DeleteValueDropsTheNodesReferenceOnly) {
    ComPtr<IDBNode> n = Node("n");
    n->SetString(B("v").get(), B("kept").get());
    ComPtr<IDBEnumNode> e;
    // The enumerator hands out its own reference to the value, which is held while the node
    // deletes it.
    n->EnumValues(e.out());
    ComPtr<IUnknown> held;
    ASSERT_EQ(e->NextIUnknown(held.out()), S_OK);
    EXPECT_EQ(n->DeleteValue(B("v").get()), S_OK);
    // A second delete finds no value by that name; the held reference below still reads the old
    // text.
    EXPECT_EQ(n->DeleteValue(B("v").get()), E_INVALIDARG);
    Bstr text;
    EXPECT_EQ(n->GetString(B("v").get(), text.out()), E_FAIL);
    ComPtr<IDBValue> value;
    ASSERT_EQ(held->QueryInterface(IID_IDBValue, value.out_void()), S_OK);
    EXPECT_EQ(value->GetString(text.out()), S_OK);
    EXPECT_EQ(text.ToAnsi(), "kept");
}

}  // namespace
}  // namespace qv::test
