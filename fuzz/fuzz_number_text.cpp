// The strict number parsers of typed page inputs: decimal with bounds, object
// handles and bounded hexadecimal numbers, each against an independent reading.
// A text that does not parse leaves the output alone.
#include "FuzzSupport.h"

#include "vocab/NumberText.h"

namespace
{
// Value of the digits in `base`; false on any other character, no digit or
// more than 64 bits.
bool Reference(const wxString& text, unsigned base, uint64_t& value)
{
    if (text.empty())
        return false;
    unsigned __int128 result = 0;
    for (wxUniChar c : text)
    {
        const uint32_t v = c.GetValue();
        int d = -1;
        if (v >= '0' && v <= '9')
            d = int(v - '0');
        else if (base == 16 && v >= 'a' && v <= 'f')
            d = int(v - 'a' + 10);
        else if (base == 16 && v >= 'A' && v <= 'F')
            d = int(v - 'A' + 10);
        if (d < 0)
            return false;
        result = result * base + unsigned(d);
        if (result > UINT64_MAX)
            return false;
    }
    value = static_cast<uint64_t>(result);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    uint64_t minimum = in.Number(in.Byte() % 9);
    uint64_t maximum = in.Number(in.Byte() % 9);
    const unsigned maxDigits = in.Byte() % 20;
    const wxString text = in.Text(64);

    uint64_t expected = 0;
    uint64_t value = 0xDEADBEEF;
    const bool decimal = Reference(text, 10, expected) && expected >= minimum && expected <= maximum;
    FUZZ_CHECK(ParseDecimal(text, minimum, maximum, value) == decimal);
    FUZZ_CHECK(value == (decimal ? expected : 0xDEADBEEF));

    // Handles: an optional 0x or 0X, then 1 to 16 digits.
    wxString digits = text;
    if (digits.length() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.Mid(2);
    const bool handle = digits.length() <= 16 && Reference(digits, 16, expected);
    CK_OBJECT_HANDLE h = 0xDEADBEEF;
    FUZZ_CHECK(ParseHandle(text, h) == handle);
    FUZZ_CHECK(h == (handle ? expected : 0xDEADBEEF));

    const bool hex = text.length() <= maxDigits && maxDigits <= 16 && Reference(text, 16, expected) &&
                     expected <= maximum;
    value = 0xDEADBEEF;
    FUZZ_CHECK(ParseHexNumber(text, maxDigits, maximum, value) == hex);
    FUZZ_CHECK(value == (hex ? expected : 0xDEADBEEF));
    return 0;
}
