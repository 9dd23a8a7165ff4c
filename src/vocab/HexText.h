// Hexadecimal text: two digits a byte, high nibble first, no separators.
// Output is upper case; input accepts both cases.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstddef>
#include <vector>

// The upper-case hexadecimal digit of the low four bits of v. Inline: the call
// layer writes every handle and byte of its records with it.
constexpr char HexDigitChar(unsigned long long v)
{
    return "0123456789ABCDEF"[v & 0xF];
}

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int HexDigitValue(wxUint32 c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Parses the text up to its first NUL into `buffer`, which must hold half the
// text's length. With an odd number of characters the last one is ignored.
// Fails on empty text or on any character that is not a hexadecimal digit
// (bytes already written stay in the buffer). `length` receives the byte count.
bool HexToBytes(const wxString& text, CK_BYTE* buffer, CK_ULONG& length);
// The same into a vector sized to fit; emptied on failure.
bool HexToBytes(const wxString& text, std::vector<CK_BYTE>& bytes);

// Removes blanks, carriage returns, line feeds and tabs, then parses the rest
// with HexToBytes; on failure the vector is emptied.
bool HexFieldToBytes(const wxString& text, std::vector<CK_BYTE>& bytes);

// Upper-case hexadecimal text; an absent buffer or a length of 0 gives "".
wxString BytesToHex(const CK_BYTE* buffer, CK_ULONG length);
inline wxString BytesToHex(const std::vector<CK_BYTE>& bytes)
{
    return BytesToHex(bytes.data(), bytes.size());
}

// Writes the hexadecimal text into a fixed buffer of `capacity` wide
// characters, always NUL-terminated, cut to the whole bytes that fit:
// at most (capacity - 1) / 2 bytes.
void BytesToHexBuffer(const CK_BYTE* buffer, CK_ULONG length, wxChar* out, size_t capacity);
