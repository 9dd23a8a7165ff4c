// Hexadecimal byte fields of the creation and operation pages. Each page removes
// its own set of blank characters first and then reports, in this order, an
// empty field, an odd number of digits or a character that is not a digit.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <vector>

enum class HexInputStatus
{
    Ok,
    Empty,      // nothing left once the blanks are removed
    OddDigits,  // an odd number of characters
    BadDigits,  // a character outside 0-9, a-f, A-F
};

// The blank sets the pages remove.
extern const wxString spacesOnly;           // U+0020
extern const wxString spacesTabsLineBreaks; // space, tab, carriage return, line feed

// Removes every character of `blanks` from `text` and reads the rest as two
// hexadecimal digits a byte. `bytes` holds the result on Ok and is empty otherwise.
HexInputStatus ParseHexInput(const wxString& text, const wxString& blanks, std::vector<CK_BYTE>& bytes);

class wxWindow;

// The warnings a field gives for each problem ParseHexInput reports.
struct HexInputWarnings
{
    const char* empty;
    const char* oddDigits;
    const char* badDigits;
};

// ParseHexInput, then the matching warning when the field cannot be read (false).
bool ReadHexInput(wxWindow* parent, const wxString& text, const wxString& blanks, const HexInputWarnings& warnings,
                  std::vector<CK_BYTE>& bytes);
