// Hexadecimal text: parsing typed text and fields, rendering bytes.
#include "vocab/HexText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<CK_BYTE>;

// Checks the conversion between bytes and hexadecimal text in both directions: into a caller's
// buffer, into a vector, from a field with blanks, and back out to a string or a fixed buffer.
// Table rows drive the parser through two overloads, and the rendering tests feed their text back
// to the parser, so a mismatch between the directions shows. Sentinel values around or inside the
// output areas reveal a write out of bounds or an output changed on failure.
struct HexCase
{
    const wchar_t* text;
    bool ok;
    Bytes bytes;
};

class HexToBytesTest : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(HexToBytesTest, ParsesIntoCallerBuffer)
{
    const HexCase& c = GetParam();
    const wxString text(c.text);
    // Sentinel bytes around the area the parser may use.
    std::vector<CK_BYTE> buffer(text.length() / 2 + 2, 0xEE);
    CK_ULONG length = 12345;
    // Starting at data() + 1 leaves one sentinel in front and one behind. For "0a1B" the buffer
    // has 4 / 2 + 2 = 4 bytes, so the parser may touch just the middle two.
    const bool ok = HexToBytes(text, buffer.data() + 1, length);
    ASSERT_EQ(c.ok, ok) << text;
    EXPECT_EQ(0xEE, buffer.front());
    EXPECT_EQ(0xEE, buffer.back());
    if (ok)
    {
        ASSERT_EQ(c.bytes.size(), length);
        EXPECT_EQ(c.bytes, Bytes(buffer.begin() + 1, buffer.begin() + 1 + length));
    }
    else
        EXPECT_EQ(12345u, length) << "length is only set on success";

    // The vector starts with content: success must replace it rather than append to it, and
    // failure must leave it empty.
    Bytes vec{9, 9, 9};
    EXPECT_EQ(c.ok, HexToBytes(text, vec));
    EXPECT_EQ(c.ok ? c.bytes : Bytes(), vec);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexToBytesTest,
    ::testing::Values(HexCase{L"0a1B", true, {0x0A, 0x1B}}, HexCase{L"00FFff7f80", true, {0x00, 0xFF, 0xFF, 0x7F, 0x80}},
                      HexCase{L"ABC", true, {0xAB}},       // odd length: last digit ignored
                      HexCase{L"A", true, {}},             // one digit: no byte, still success
                      HexCase{L"ABCG", false, {}},         // bad character in a counted pair
                      HexCase{L"ABCDG", true, {0xAB, 0xCD}}, // bad trailing odd character is never examined
                      HexCase{L"0G", false, {}}, HexCase{L"G0", false, {}}, HexCase{L"", false, {}},
                      HexCase{L"0x12", false, {}}, HexCase{L"12 34", false, {}}, HexCase{L"-1", false, {}},
                      HexCase{L"\u00e91", false, {}}));

TEST(HexToBytes, FailureKeepsBytesAlreadyWrittenAndStopsAtNul)
{
    CK_BYTE buffer[4] = {0, 0, 0, 0};
    CK_ULONG length = 0;
    // The bad pair is the third one, so 11 and 22 are already stored when the call fails. A caller
    // that sees false must not take the buffer as unchanged.
    EXPECT_FALSE(HexToBytes(wxT("1122zz44"), buffer, length));
    EXPECT_EQ(0x11, buffer[0]);
    EXPECT_EQ(0x22, buffer[1]);
    EXPECT_EQ(0x00, buffer[3]) << "parsing stops at the first bad pair";

    // Text counts only up to its first NUL.
    wxString withNul(wxT("AABB"));
    // The NUL is appended as a character because a C string literal would end at it. The CC behind
    // it must not count, so the length is 2 and not 3.
    withNul += wxUniChar(0);
    withNul += wxT("CC");
    ASSERT_TRUE(HexToBytes(withNul, buffer, length));
    EXPECT_EQ(2u, length);
    wxString onlyNul(wxUniChar(0));
    onlyNul += wxT("AA");
    EXPECT_FALSE(HexToBytes(onlyNul, buffer, length));
}

TEST(HexFieldToBytes, RemovesBlanksLineBreaksAndTabs)
{
    const struct
    {
        const wchar_t* text;
        bool ok;
        Bytes bytes;
    } cases[] = {
        {L"01 02\r\n\t03", true, {0x01, 0x02, 0x03}},
        {L" 0 a\t1\nB ", true, {0x0A, 0x1B}},
        {L"A B C", true, {0xAB}},
        {L"", false, {}},
        {L" \r\n\t", false, {}},
        {L"01 0G", false, {}},
        {L"01\v02", false, {}}, // a vertical tab is not removed
        {L"01,02", false, {}},
    };
    for (const auto& c : cases)
    {
        Bytes out{0x55};
        // Blanks go before the digits are paired: " 0 a\t1\nB " is read as 0a1B, and "A B C" as
        // ABC, whose last digit is dropped. On failure the 0x55 must be gone too.
        EXPECT_EQ(c.ok, HexFieldToBytes(c.text, out)) << c.text;
        EXPECT_EQ(c.bytes, out) << c.text;
    }
}

TEST(BytesToHex, UpperCaseTwoDigitsPerByte)
{
    const CK_BYTE bytes[] = {0x00, 0xFF, 0x0A, 0xB1};
    EXPECT_EQ(wxT("00FF"), BytesToHex(bytes, 2));
    EXPECT_EQ(wxT("00FF0AB1"), BytesToHex(bytes, 4));
    EXPECT_EQ(wxT(""), BytesToHex(bytes, 0));
    EXPECT_EQ(wxT(""), BytesToHex(nullptr, 4));
    EXPECT_EQ(wxT("0AB1"), BytesToHex(Bytes{0x0A, 0xB1}));

    // Every byte value survives a round trip.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<CK_BYTE>(i);
    const wxString text = BytesToHex(all);
    EXPECT_EQ(512u, text.length());
    EXPECT_EQ(text.Upper(), text);
    Bytes back;
    ASSERT_TRUE(HexToBytes(text.Lower(), back));
    EXPECT_EQ(all, back);

    // Values of every length around 256 bytes, the longest held without an
    // allocation of its own, and far beyond.
    for (size_t length : {size_t(255), size_t(256), size_t(257), size_t(5000)})
    {
        Bytes value(length);
        // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and a lost
        // or shifted byte changes the text.
        for (size_t i = 0; i < length; ++i)
            value[i] = static_cast<CK_BYTE>(i * 7 + 3);
        const wxString hex = BytesToHex(value);
        ASSERT_EQ(2 * length, hex.length()) << length;
        EXPECT_EQ(hex.Upper(), hex);
        EXPECT_EQ(hex.Right(4), BytesToHex(value.data() + length - 2, 2)) << length;
        Bytes again;
        ASSERT_TRUE(HexToBytes(hex, again));
        EXPECT_EQ(value, again) << length;
    }
}

TEST(BytesToHexBuffer, CutsToWholeBytesThatFitAndTerminates)
{
    const CK_BYTE bytes[] = {0x01, 0xAB, 0xFF};
    const struct
    {
        size_t capacity;
        const wchar_t* expected;
    } cases[] = {
        {1, L""}, {2, L""}, {3, L"01"}, {4, L"01"}, {5, L"01AB"}, {6, L"01AB"}, {7, L"01ABFF"}, {20, L"01ABFF"},
    };
    for (const auto& c : cases)
    {
        std::vector<wxChar> out(c.capacity + 1, wxT('#'));
        // Rendering n bytes takes 2n + 1 characters with the NUL. Capacity 6 therefore gives
        // "01AB", which uses five; the third byte would need seven.
        BytesToHexBuffer(bytes, 3, out.data(), c.capacity);
        EXPECT_EQ(wxString(c.expected), wxString(out.data())) << "capacity " << c.capacity;
        EXPECT_EQ(wxT('#'), out[c.capacity]) << "wrote past capacity " << c.capacity;
    }

    wxChar out[8];
    out[0] = wxT('#');
    BytesToHexBuffer(nullptr, 3, out, 8);
    EXPECT_EQ(0, out[0]);
    out[0] = wxT('#');
    BytesToHexBuffer(bytes, 3, out, 0); // no room even for the NUL: nothing written
    EXPECT_EQ(wxT('#'), out[0]);
}
// The digit of every nibble reads back as that nibble in either case, and only
// those 22 characters of all code points are digits.
TEST(HexDigits, DigitOfEveryNibbleAndValueOfEveryCharacter)
{
    const std::string upper = "0123456789ABCDEF", lower = "0123456789abcdef";
    for (unsigned n = 0; n < 16; ++n)
    {
        EXPECT_EQ(HexDigitChar(n), upper[n]) << n;
        EXPECT_EQ(HexDigitChar(0x10u * 0x1234567u + n), upper[n]) << "only the low four bits count";
        EXPECT_EQ(HexDigitValue(static_cast<unsigned char>(upper[n])), static_cast<int>(n)) << upper[n];
        EXPECT_EQ(HexDigitValue(static_cast<unsigned char>(lower[n])), static_cast<int>(n)) << lower[n];
    }
    int digits = 0;
    for (wxUint32 c = 0; c <= 0x10FFFF; ++c)
    {
        const int value = HexDigitValue(c);
        if (value < 0)
            continue;
        ++digits;
        // The cast keeps the low eight bits, so U+0130 would pass here as '0' if it were taken for
        // a digit. The count of 22 after the loop catches such an extra.
        EXPECT_TRUE(value < 16 && (upper.find(static_cast<char>(c)) != std::string::npos ||
                                   lower.find(static_cast<char>(c)) != std::string::npos)) << c;
    }
    EXPECT_EQ(digits, 22);
}
} // namespace
