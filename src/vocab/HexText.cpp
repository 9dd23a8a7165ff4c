/*
 * Converts between bytes and hexadecimal text in both directions. Field text is first stripped of
 * white space, then goes through the vector form of HexToBytes, which provides the storage and
 * leaves the parsing to the buffer form. The way back either builds a string or fills a buffer of
 * fixed size.
 */
#include "vocab/HexText.h"

#include <vector>

namespace
{
// Number of characters before the first NUL.
size_t TextLength(const wxString& text)
{
    const size_t nul = text.find(wxUniChar(0));
    return nul == wxString::npos ? text.length() : nul;
}
} // namespace

bool HexToBytes(const wxString& text, CK_BYTE* buffer, CK_ULONG& length)
{
    const size_t n = TextLength(text);
    if (n == 0)
        return false;
    // Halving leaves an odd last character unread: "ABC" gives the one byte 0xAB, and a single
    // character gives success with no bytes.
    const size_t count = n / 2;
    wxString::const_iterator it = text.begin();
    for (size_t i = 0; i < count; ++i)
    {
        const int high = HexDigitValue((*it++).GetValue());
        const int low = HexDigitValue((*it++).GetValue());
        if (high < 0 || low < 0)
            return false;
        buffer[i] = static_cast<CK_BYTE>(high * 16 + low);
    }
    length = count;
    return true;
}

bool HexToBytes(const wxString& text, std::vector<CK_BYTE>& bytes)
{
    // The buffer form does not check for space, so the vector must have its full size before the
    // call.
    bytes.assign(TextLength(text) / 2, 0);
    CK_ULONG length = 0;
    if (!HexToBytes(text, bytes.data(), length))
    {
        bytes.clear();
        return false;
    }
    bytes.resize(length);
    return true;
}

bool HexFieldToBytes(const wxString& text, std::vector<CK_BYTE>& bytes)
{
    wxString digits(text);
    digits.Replace(wxT(" "), wxEmptyString);
    digits.Replace(wxT("\r"), wxEmptyString);
    digits.Replace(wxT("\n"), wxEmptyString);
    digits.Replace(wxT("\t"), wxEmptyString);
    return HexToBytes(digits, bytes);
}

wxString BytesToHex(const CK_BYTE* buffer, CK_ULONG length)
{
    // Digits are written into a plain buffer and become the text in one step:
    // appending character by character costs several times more, and every
    // attribute of an object search goes through here.
    if (buffer == nullptr || length == 0)
        return wxString();
    // Holds the digits of up to 256 bytes; longer input goes to the heap vector instead.
    wchar_t small[512];
    std::vector<wchar_t> large;
    wchar_t* out = small;
    if (length > sizeof small / sizeof small[0] / 2)
    {
        large.resize(static_cast<size_t>(length) * 2);
        out = large.data();
    }
    for (CK_ULONG i = 0; i < length; ++i)
    {
        out[2 * i] = HexDigitChar(buffer[i] >> 4);
        out[2 * i + 1] = HexDigitChar(buffer[i]);
    }
    return wxString(out, static_cast<size_t>(length) * 2);
}

void BytesToHexBuffer(const CK_BYTE* buffer, CK_ULONG length, wxChar* out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    size_t pos = 0;
    // Two digits and the final NUL need three free places: a capacity of 6 takes two bytes, then
    // stops with 2 places left.
    for (CK_ULONG i = 0; buffer != nullptr && i < length && capacity - pos >= 3; ++i)
    {
        out[pos++] = HexDigitChar(buffer[i] >> 4);
        out[pos++] = HexDigitChar(buffer[i]);
    }
    out[pos] = 0;
}
