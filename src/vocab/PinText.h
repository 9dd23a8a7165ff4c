// PIN texts turned into the bytes handed to the module. PINs are secrets: the
// bytes live in SecureBytes, which overwrites them before release, and the
// text copies made on the way are blanked.
#pragma once

#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

enum class PinTextStatus
{
    Ok,
    OddDigits,   // hexadecimal text with an odd number of digits
    BadDigits,   // hexadecimal text with a character outside 0-9, a-f, A-F, or no digit at all
};

// Bytes of a PIN text. Plain text gives its UTF-8 encoding without a terminating
// zero. With `hex`, blanks, tabs, carriage returns and line feeds are removed and
// the rest is read as two hexadecimal digits a byte. An empty text gives no bytes
// (the caller passes a null pointer with length 0: the token's PIN pad collects
// the PIN).
PinTextStatus PinTextToBytes(const wxString& text, bool hex, SecureBytes& pin);

// Pointer and length to pass for a PIN: null and 0 when it holds no bytes.
inline CK_UTF8CHAR_PTR PinPointer(SecureBytes& pin)
{
    return pin.empty() ? nullptr : pin.data();
}
inline CK_ULONG PinLength(const SecureBytes& pin)
{
    return static_cast<CK_ULONG>(pin.size());
}

// Overwrites the characters of a text that held a secret, then empties it.
void WipeText(wxString& text);
