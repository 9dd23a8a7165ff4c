// Random texts against the strict number and handle parsers of the pages, each
// compared with an independent reading of the rule. The seed can be changed with
// KEYSTEAD_FUZZ_SEED and the number of texts with KEYSTEAD_FUZZ_COUNT for longer runs.
#include "creation/RsaKeyPairTemplates.h"
#include "vocab/NumberText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>

namespace {

unsigned long Setting(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    return text ? std::strtoul(text, nullptr, 10) : fallback;
}

// A text made of the characters that matter to the parsers, ASCII and not.
wxString RandomText(std::mt19937_64& random, std::string& ascii, bool& onlyAscii)
{
    static const wxString pieces[] = {"0", "1", "7", "9", "a", "f", "A", "F", "g", "x", "X", "0x", "+", "-", " ",
                                      "\t", "\n", ".", wxString::FromUTF8("\xD9\xA1") /* Arabic-Indic one */,
                                      wxString::FromUTF8("\xEF\xBC\x91") /* fullwidth one */, "00000000", "ffffffff",
                                      "4294967295", "4294967296", "7FFFFFFF", "80000000", "FFFFFFFFFFFFFFFF"};
    const size_t count = std::uniform_int_distribution<size_t>(0, 8)(random);
    wxString text;
    for (size_t i = 0; i < count; ++i)
        text += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
    onlyAscii = text.IsAscii();
    ascii = onlyAscii ? std::string(text.ToAscii()) : std::string();
    return text;
}

// Compares decimal digit strings by value.
bool DecimalAtMost(std::string digits, const std::string& maximum)
{
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return digits.size() < maximum.size() || (digits.size() == maximum.size() && digits <= maximum);
}

} // namespace

TEST(NumberFuzz, ParsersAcceptExactlyTheirRule)
{
    const unsigned long seed = Setting("KEYSTEAD_FUZZ_SEED", 20261215);
    const unsigned long count = Setting("KEYSTEAD_FUZZ_COUNT", 50000);
    std::mt19937_64 random(seed);
    const std::regex decimal("[0-9]+");
    const std::regex handle("(0[xX])?[0-9a-fA-F]{1,16}");
    const std::regex exponent("[0-9a-fA-F]{1,8}");
    unsigned long accepted = 0;

    for (unsigned long i = 0; i < count; ++i)
    {
        std::string ascii;
        bool onlyAscii = false;
        const wxString text = RandomText(random, ascii, onlyAscii);
        SCOPED_TRACE("seed " + std::to_string(seed) + " text #" + std::to_string(i) + " \"" +
                     std::string(text.utf8_str()) + "\"");

        CK_ULONG bits = 12345;
        const bool bitsOk = onlyAscii && std::regex_match(ascii, decimal) && DecimalAtMost(ascii, "4294967295");
        ASSERT_EQ(ParseModulusBits(text, bits), bitsOk);
        if (bitsOk)
            ASSERT_EQ(bits, std::stoull(ascii));
        else
            ASSERT_EQ(bits, 12345u);

        CK_OBJECT_HANDLE object = 54321;
        const bool handleOk = onlyAscii && std::regex_match(ascii, handle);
        ASSERT_EQ(ParseHandle(text, object), handleOk);
        if (handleOk)
            ASSERT_EQ(object, std::stoull(ascii, nullptr, 16));
        else
            ASSERT_EQ(object, 54321u);

        uint32_t value = 99;
        const bool exponentOk =
            onlyAscii && std::regex_match(ascii, exponent) && std::stoull(ascii, nullptr, 16) <= 0x7FFFFFFFull;
        ASSERT_EQ(ParsePublicExponent(text, value), exponentOk);
        if (exponentOk)
            ASSERT_EQ(value, std::stoull(ascii, nullptr, 16));

        uint64_t length = 7;
        const bool lengthOk = onlyAscii && std::regex_match(ascii, decimal) && DecimalAtMost(ascii, "4294967295");
        ASSERT_EQ(ParseDecimal(text, 0, UINT32_MAX, length), lengthOk);
        accepted += bitsOk + handleOk + exponentOk;
    }
    // The texts reach both sides of every rule.
    EXPECT_GT(accepted, count / 20);
}
