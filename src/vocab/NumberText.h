// Strict parsing of the numbers and handles that users type into the pages.
// Nothing is guessed: a sign, a blank, a stray character or a value out of
// range makes the text invalid rather than some other number.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstdint>

// Decimal digits only (at least one), value in [minimum, maximum].
bool ParseDecimal(const wxString& text, uint64_t minimum, uint64_t maximum, uint64_t& value);

// An object handle: 1 to 16 hexadecimal digits of either case, with an optional
// "0x" or "0X" in front; nothing else.
bool ParseHandle(const wxString& text, CK_OBJECT_HANDLE& handle);

// 1 to maxDigits hexadecimal digits (no prefix), value at most maximum.
bool ParseHexNumber(const wxString& text, unsigned maxDigits, uint64_t maximum, uint64_t& value);
