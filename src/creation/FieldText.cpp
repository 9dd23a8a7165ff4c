/*
 * Converts the text of input fields into bytes, hexadecimal or UTF-8, and words the message for a
 * missing object handle.
 */
#include "creation/FieldText.h"

#include "vocab/HexText.h"

const wxString kHexBlanksAndBreaks = " \t\n\r";
const wxString kHexBlanksOnly = " ";

// The odd count is tested before the digits, so "G1 2" without its blank is Odd, not BadDigit.
// Text made only of ignored characters counts as empty, and bytes is left empty on every fault.
HexFieldResult ParseHexField(const wxString& text, const wxString& ignored, std::vector<CK_BYTE>& bytes)
{
    bytes.clear();
    wxString digits;
    digits.reserve(text.length());
    for (wxUniChar c : text)
        if (ignored.Find(c) == wxNOT_FOUND)
            digits += c;
    if (digits.empty())
        return HexFieldResult::Ok;
    if (digits.length() % 2 != 0)
        return HexFieldResult::Odd;
    // A NUL would end the parse early and pass for a shorter value.
    if (digits.Find(wxUniChar(0)) != wxNOT_FOUND || !HexToBytes(digits, bytes))
    {
        bytes.clear();
        return HexFieldResult::BadDigit;
    }
    return HexFieldResult::Ok;
}

std::string Utf8Bytes(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

wxString NoObjectHandleText(const char* function)
{
    return wxString(function) + " returned CKR_OK but no object handle";
}
