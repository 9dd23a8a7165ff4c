/*
 * Converts a PIN text to bytes, either as UTF-8 or from hexadecimal digit pairs, and blanks the
 * intermediate copies it makes. The target is emptied first, so a failed conversion leaves no
 * earlier PIN in it.
 */
#include "vocab/PinText.h"

#include "vocab/HexText.h"

#include <cstring>

void WipeText(wxString& text)
{
    // Overwriting comes before clear(), which by itself need not erase the characters.
    for (wxString::iterator it = text.begin(); it != text.end(); ++it)
        *it = wxUniChar(' ');
    text.clear();
}

PinTextStatus PinTextToBytes(const wxString& text, bool hex, SecureBytes& pin)
{
    pin.Release();
    if (text.empty())
        return PinTextStatus::Ok;

    if (!hex)
    {
        wxCharBuffer utf8 = text.utf8_str();
        const size_t length = utf8.length();
        pin = SecureBytes(reinterpret_cast<const CK_BYTE*>(utf8.data()), length);
        OverwriteWithRandom(utf8.data(), length);
        return PinTextStatus::Ok;
    }

    wxString digits;
    // Room for the whole text at once, so that appending does not move the digits and leave an
    // unwiped copy behind.
    digits.reserve(text.length());
    for (wxUniChar c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            digits += c;

    PinTextStatus status = PinTextStatus::Ok;
    // Text of blanks alone ends here as an error, unlike the empty text above.
    if (digits.empty())
        status = PinTextStatus::BadDigits;
    else if (digits.length() % 2 != 0)
        status = PinTextStatus::OddDigits;
    else
    {
        SecureBytes bytes(digits.length() / 2);
        CK_ULONG length = 0;
        if (HexToBytes(digits, bytes.data(), length) && length == bytes.size())
            pin = std::move(bytes);
        else
            status = PinTextStatus::BadDigits;
    }
    WipeText(digits);
    return status;
}
