#include <gtest/gtest.h>

#include <random>

#include "platform/codepage.h"

namespace {

using qv::platform::AnsiToWide;
using qv::platform::WideToAnsi;

TEST(CodePage, AsciiRoundTrips) {
    std::string all;
    for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
    EXPECT_EQ(AnsiToWide(""), u"");
}

#if !defined(_WIN32)
// The narrow encoding of POSIX systems is UTF-8.
TEST(CodePage, Utf8RoundTripsEveryPlane) {
    const std::u16string wide = u"\u011Fi\u015F\u00E7 \u20AC \U0001F600";
    const std::string narrow = "\xC4\x9F" "i" "\xC5\x9F" "\xC3\xA7" " \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(WideToAnsi(wide), narrow);
    EXPECT_EQ(AnsiToWide(narrow), wide);
}

// Narrow texts are byte strings (file names among them): every one of them comes back from
// UTF-16 unchanged. A byte outside well-formed UTF-8 travels as the lone surrogate U+DC00 + byte.
TEST(CodePage, EveryByteStringComesBackFromUtf16) {
    struct Case {
        const char* in;
        std::u16string wide;
    } cases[] = {
        {"\xFF", u"\xDCFF"},
        {"a\xC3", u"a\xDCC3"},                              // cut sequence
        {"\xC0\x80", u"\xDCC0\xDC80"},                       // overlong form
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},             // encoded surrogate
        {"\xE2\x82x", u"\xDCE2\xDC82x"},                     // continuation missing
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},   // beyond U+10FFFF
        {"pl\xFCg.so", u"pl\xDCFCg.so"},                     // a Latin-1 file name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiToWide(c.in), c.wide) << c.in;
        EXPECT_EQ(WideToAnsi(c.wide), c.in) << c.in;
    }
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 12, '\0');
        for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
        ASSERT_EQ(WideToAnsi(AnsiToWide(bytes)), bytes);
    }
}

TEST(CodePage, OtherUnpairedSurrogatesKeepTheirCodePoint) {
    EXPECT_EQ(WideToAnsi(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xED\xA0\x80" "b");
    EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xDC00))), "\xED\xB0\x80");
}
#else
TEST(CodePage, UnpairedSurrogateBecomesTheDefaultCharacter) {
    EXPECT_EQ(WideToAnsi(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
    EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xDC00))), "?");
}

TEST(CodePage, LetterMissingFromThePageBecomesTheDefaultCharacter) {
    // U+4E2D is in no single-byte Windows code page.
    EXPECT_EQ(WideToAnsi(u"a\u4E2Db"), "a?b");
}
#endif

}  // namespace
