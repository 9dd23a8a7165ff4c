/*
 * Turns typed text into numbers by adding one digit at a time to a 64-bit result. The hexadecimal
 * parsers share one digit loop. The output argument is written only on success, so a rejected text
 * leaves the caller's value as it was.
 */
#include "vocab/NumberText.h"

#include "vocab/HexText.h"

namespace {

bool ParseHexDigits(const wxString& digits, unsigned maxDigits, uint64_t& value)
{
    // With at most 16 digits of four bits each, the shift below cannot push a digit out of the
    // 64-bit result.
    if (digits.empty() || digits.length() > maxDigits || maxDigits > 16)
        return false;
    uint64_t result = 0;
    for (wxUniChar c : digits)
    {
        const int d = HexDigitValue(c.GetValue());
        if (d < 0)
            return false;
        result = (result << 4) | static_cast<uint64_t>(d);
    }
    value = result;
    return true;
}

} // namespace

bool ParseDecimal(const wxString& text, uint64_t minimum, uint64_t maximum, uint64_t& value)
{
    if (text.empty())
        return false;
    uint64_t result = 0;
    for (wxUniChar c : text)
    {
        const auto v = c.GetValue();
        if (v < '0' || v > '9')
            return false;
        const uint64_t digit = v - '0';
        // Tested before multiplying, since unsigned overflow would wrap silently: after
        // 1844674407370955161 a 5 still fits (UINT64_MAX), a 6 does not.
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    if (result < minimum || result > maximum)
        return false;
    value = result;
    return true;
}

bool ParseHandle(const wxString& text, CK_OBJECT_HANDLE& handle)
{
    wxString digits = text;
    if (digits.length() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.Mid(2);
    uint64_t value = 0;
    // A bare "0x" leaves no digits here and is refused.
    if (!ParseHexDigits(digits, 16, value))
        return false;
    handle = static_cast<CK_OBJECT_HANDLE>(value);
    return true;
}

bool ParseHexNumber(const wxString& text, unsigned maxDigits, uint64_t maximum, uint64_t& value)
{
    uint64_t result = 0;
    if (!ParseHexDigits(text, maxDigits, result) || result > maximum)
        return false;
    value = result;
    return true;
}
