#include "vocab/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case
{
    const char* name;
    std::string bytes;
    bool wellFormed;
};

// The boundaries of the well-formed sequences: each invalid case is one step
// past a valid one.
TEST(StrictUtf8, AcceptsOnlyUnicodeScalarValues)
{
    const Utf8Case cases[] = {
        {"ascii", "Token 1", true},
        {"two bytes", "\xC3\xA9", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"first surrogate", "\xED\xA0\x80", false},
        {"last surrogate", "\xED\xBF\xBF", false},
        {"first after surrogates", "\xEE\x80\x80", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"U+110000", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"cut sequence", "A\xE2\x82", false},
        {"lone continuation", "\x80", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"FF FE", "\xFF\xFE" "A", false},
        {"embedded NUL", std::string("A\0B", 3), true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsStrictUtf8(c.bytes.data(), c.bytes.size()), c.wellFormed) << c.name;
        const wxString text = StrictUtf8(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text.empty(), !c.wellFormed) << c.name;
        for (wxUniChar ch : text)
            EXPECT_TRUE(ch.GetValue() < 0xD800 || (ch.GetValue() > 0xDFFF && ch.GetValue() <= 0x10FFFF)) << c.name;
    }
    EXPECT_EQ(StrictUtf8("\xF0\x9F\x94\x91", 4), wxString(wxUniChar(0x1F511)));
}

} // namespace
