/*
 * Exercises strict UTF-8 checking, decoding to wxString and encoding from code units at the edges
 * of the valid ranges. The checker and the decoder run over the same bytes and must agree, with
 * refused input decoding to an empty text. The encoder's output goes back through the checker, and
 * its single-character form is compared with its whole-text form.
 */
#include "vocab/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bytes are a std::string so that a row can hold a zero byte; the name identifies the row in
// failure messages, where the bytes themselves may be unprintable.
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
    // ED A0 80 would decode to U+D800, the first surrogate, and C0 AF to 2F, a slash spelled in
    // two bytes. The "FF FE" literal is split because the A would otherwise be read as part of the
    // hex escape.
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
        // Works as a test for refusal because no row has empty input, which would also give an
        // empty text.
        EXPECT_EQ(text.empty(), !c.wellFormed) << c.name;
        for (wxUniChar ch : text)
            EXPECT_TRUE(ch.GetValue() < 0xD800 || (ch.GetValue() > 0xDFFF && ch.GetValue() <= 0x10FFFF)) << c.name;
    }
    // The payload bits 0, 1F, 14 and 11 join to 1F511, a character beyond the 16-bit range.
    EXPECT_EQ(StrictUtf8("\xF0\x9F\x94\x91", 4), wxString(wxUniChar(0x1F511)));
}

// The encoding at each boundary of its lengths; code units that are not scalar
// values become U+FFFD. The text form gives the same bytes one after another.
TEST(PutUtf8, EncodesScalarValuesAndReplacesTheRest)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const struct
    {
        wxUint32 c;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, replacement},
        {0xDFFF, replacement},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, replacement},
        {0xFFFFFFFF, replacement},
    };
    std::wstring text;
    std::string all;
    for (const auto& c : cases)
    {
        // Four bytes hold the longest sequence. The returned pointer is one past the last byte
        // written, and the length is taken from it.
        char buffer[4];
        char* end = PutUtf8(c.c, buffer);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(end - buffer)), c.bytes) << std::hex << c.c;
        EXPECT_TRUE(IsStrictUtf8(buffer, static_cast<size_t>(end - buffer))) << std::hex << c.c;
        text += static_cast<wchar_t>(c.c);
        all += c.bytes;
    }
    // The encoder gets no buffer size, so the caller provides the worst case of four bytes per
    // unit: 56 for these 14 units, of which 38 are used. D800 and DFFF stand next to each other in
    // the text and must still give two replacements, not one joined pair.
    std::string buffer(4 * text.size(), '*');
    char* end = PutUtf8(text.data(), text.size(), buffer.data());
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(end - buffer.data())), all);
}

} // namespace
