// Text fields of the creation pages: UTF-8 texts and hexadecimal values. Each
// page strips its own set of characters from a hexadecimal field and checks the
// rest in a fixed order (odd length, then digits), so that each of its messages
// answers exactly one fault.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <string>
#include <vector>

enum class HexFieldResult
{
    Ok,        // bytes hold the value; an empty text gives no bytes
    Odd,       // odd number of digits
    BadDigit,  // a character that is not a hexadecimal digit
};

// Blank, tab, line feed and carriage return.
extern const wxString kHexBlanksAndBreaks;
// The blank (U+0020) alone.
extern const wxString kHexBlanksOnly;

// Removes every character of `ignored` from the text, then parses the rest.
HexFieldResult ParseHexField(const wxString& text, const wxString& ignored, std::vector<CK_BYTE>& bytes);

// The text in UTF-8, without a terminating zero.
std::string Utf8Bytes(const wxString& text);

// The message for a module that answered CKR_OK to `function` but gave back the
// invalid handle 0: nothing was made that the program could use.
wxString NoObjectHandleText(const char* function);
