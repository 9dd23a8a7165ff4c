// PIN texts turned into the bytes handed to the module.
#include "vocab/PinText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by size, not up to a terminator, so the PIN made from hex "00" compares as one zero byte.
std::string Bytes(const SecureBytes& pin)
{
    return std::string(reinterpret_cast<const char*>(pin.data()), pin.size());
}

} // namespace

TEST(PinText, PlainTextIsItsUtf8Encoding)
{
    // Blanks belong to a plain PIN: " 31 " stays four bytes, whereas the hex form skips them.
    const std::pair<wxString, std::string> cases[] = {
        {"1234", "1234"},
        {wxString::FromUTF8("p\xC3\xA4ss"), "p\xC3\xA4ss"},
        {wxString::FromUTF8("\xE2\x82\xAC 1"), "\xE2\x82\xAC 1"},
        {" 31 ", " 31 "},
    };
    for (const auto& [text, bytes] : cases)
    {
        SecureBytes pin;
        EXPECT_EQ(PinTextToBytes(text, false, pin), PinTextStatus::Ok);
        EXPECT_EQ(Bytes(pin), bytes);
        EXPECT_EQ(PinLength(pin), bytes.size());
        EXPECT_EQ(PinPointer(pin), pin.data());
    }
}

TEST(PinText, EmptyTextIsANullPin)
{
    for (bool hex : {false, true})
    {
        // Starting with four bytes proves that the call itself clears the buffer and that the null
        // pointer doesn't just come from a fresh object.
        SecureBytes pin(4);
        EXPECT_EQ(PinTextToBytes("", hex, pin), PinTextStatus::Ok);
        EXPECT_EQ(PinPointer(pin), nullptr);
        EXPECT_EQ(PinLength(pin), 0u);
    }
}

TEST(PinText, HexText)
{
    struct Case
    {
        const char* text;
        PinTextStatus status;
        std::string bytes;
    };
    // Whitespace may stand between digits and isn't counted, so "31 3" has three digits and is
    // odd. "3G" has an even length and fails on the digit instead. Whitespace alone is an error,
    // unlike the empty text, which gives a null PIN.
    const Case cases[] = {
        {"31323334", PinTextStatus::Ok, "1234"},
        {"31 32\t33\r\n34", PinTextStatus::Ok, "1234"},
        {"aBcD", PinTextStatus::Ok, "\xAB\xCD"},
        {"00", PinTextStatus::Ok, std::string(1, '\0')},
        {"3132333", PinTextStatus::OddDigits, ""},
        {"31 3", PinTextStatus::OddDigits, ""},
        {"3G", PinTextStatus::BadDigits, ""},
        {"0x31", PinTextStatus::BadDigits, ""},
        {" \t\r\n", PinTextStatus::BadDigits, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The eight bytes present beforehand must be gone after a failure too: the error rows
        // expect an empty PIN.
        SecureBytes pin(8);
        EXPECT_EQ(PinTextToBytes(c.text, true, pin), c.status);
        EXPECT_EQ(Bytes(pin), c.bytes);
    }
}

TEST(PinText, WipeTextEmptiesTheText)
{
    wxString text = "secret";
    WipeText(text);
    EXPECT_TRUE(text.empty());
}
