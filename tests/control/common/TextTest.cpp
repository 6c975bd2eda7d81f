// UTF-8 coding under the case folding: what counts as valid UTF-8, and that folding keeps every byte
// that is not, so that no two different names fold together through a malformed form.
#include "common/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace calmora {
namespace {

TEST(Utf8, DecodesOnlyValidSequences) {
    struct Case {
        std::string bytes;
        std::size_t length;  // 0: not valid UTF-8
        char32_t cp;
    };
    const Case cases[] = {
        {"A", 1, U'A'},
        {"\xC3\x84", 2, U'\u00C4'},
        {"\xE2\x82\xAC", 3, U'\u20AC'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
        {"\xC1\x81", 0, 0},          // overlong 'A'
        {"\xE0\x80\x80", 0, 0},      // overlong NUL
        {"\xF0\x80\x80\x80", 0, 0},  // overlong NUL
        {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
        {"\xF4\x90\x80\x80", 0, 0},  // U+110000
        {"\xE2\x82", 0, 0},          // cut off
        {"\x80", 0, 0},              // continuation byte alone
        {"\xC3\x41", 0, 0},          // continuation byte missing
        {"\xF8\x88\x80\x80\x80", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        char32_t cp = 0;
        EXPECT_EQ(DecodeUtf8(c.bytes, 0, cp), c.length);
        if (c.length == 0) continue;
        EXPECT_EQ(cp, c.cp);
        std::string again;
        AppendUtf8(again, cp);
        EXPECT_EQ(again, c.bytes);
    }
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8("xy\xC3\x84", 2, cp), 2u);  // from an offset
    EXPECT_EQ(cp, U'\u00C4');
}

TEST(Utf8, FoldingKeepsInvalidBytes) {
    EXPECT_EQ(FoldCase("\xC3\x84"
                       "Bc"),
              "\xC3\xA4"
              "bc");
    EXPECT_EQ(ToUpper("\xC3\xA4"
                      "bc"),
              "\xC3\x84"
              "BC");
    for (const std::string bad : {"\xC1\x81", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3"}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        EXPECT_EQ(FoldCase("X" + bad), "x" + bad);
        EXPECT_EQ(ToUpper("x" + bad), "X" + bad);
    }
    EXPECT_FALSE(EqualsIgnoreCase("\xC1\x81", "a"));  // an overlong 'A' is not a letter
}

}  // namespace
}  // namespace calmora
