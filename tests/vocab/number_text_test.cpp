/*
 * Runs three text-to-number parsers, for decimal, object handle and plain hexadecimal, over
 * spellings they must accept or refuse. Each parser returns whether it took the text and hands the
 * number back through a reference. The two table tests load that output with a marker first, so a
 * write made on refusal shows up.
 */
#include "vocab/NumberText.h"

#include <gtest/gtest.h>

namespace {

struct DecimalCase
{
    const char* text;
    bool ok;
    uint64_t value;
};

TEST(NumberText, DecimalAcceptsDigitsInRangeOnly)
{
    const DecimalCase cases[] = {
        {"1024", true, 1024},        {"0", false, 0},           {"4294967295", true, 4294967295ull},
        {"4294967296", false, 0},    {"-1", false, 0},          {"+5", false, 0},
        {" 5", false, 0},            {"5 ", false, 0},          {"", false, 0},
        {"12a", false, 0},           {"0x10", false, 0},        {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases)
    {
        // 77 is no row's expected value. The lower bound of 1 is what refuses "0", and 4294967296
        // is one past the upper bound.
        uint64_t value = 77;
        EXPECT_EQ(ParseDecimal(c.text, 1, 0xFFFFFFFFull, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 77u) << c.text << ": a rejected text leaves the value alone";
    }
}

TEST(NumberText, HandleIsSixtyFourBitHexWithOptionalPrefix)
{
    struct
    {
        const char* text;
        bool ok;
        CK_OBJECT_HANDLE value;
    } cases[] = {
        {"2", true, 2},
        {"0x1A", true, 0x1A},
        {"0Xff", true, 0xFF},
        {"FFFFFFFFFFFFFFFF", true, ~CK_OBJECT_HANDLE(0)},
        {"0x10000000000000000", false, 0},
        {"0x", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1h", false, 0},
        {"x1", false, 0},
    };
    for (const auto& c : cases)
    {
        // 5 matches no accepted row. Sixteen F digits fill the handle, while "0x10000000000000000"
        // needs a 65th bit and must be refused instead of wrapping to 0.
        CK_OBJECT_HANDLE handle = 5;
        EXPECT_EQ(ParseHandle(c.text, handle), c.ok) << c.text;
        EXPECT_EQ(handle, c.ok ? c.value : CK_OBJECT_HANDLE(5)) << c.text;
    }
}

TEST(NumberText, HexNumberHonoursDigitCountAndMaximum)
{
    uint64_t value = 0;
    EXPECT_TRUE(ParseHexNumber("010001", 8, 0x7FFFFFFF, value));
    EXPECT_EQ(value, 0x10001u);
    EXPECT_TRUE(ParseHexNumber("7FFFFFFF", 8, 0x7FFFFFFF, value));
    EXPECT_FALSE(ParseHexNumber("80000000", 8, 0x7FFFFFFF, value));
    // The value would be 1, but the text has nine digits: leading zeros count towards the limit of
    // eight.
    EXPECT_FALSE(ParseHexNumber("000000001", 8, 0x7FFFFFFF, value));
    EXPECT_FALSE(ParseHexNumber("0x3", 8, 0x7FFFFFFF, value));
    EXPECT_FALSE(ParseHexNumber("", 8, 0x7FFFFFFF, value));
}

} // namespace
