/*
 * Turns typed hexadecimal text into bytes in two passes, first dropping the blanks and then
 * pairing the digits. ReadHexInput wraps the parser and maps each failure to the caller's warning.
 */
#include "operations/HexInput.h"

#include "common/Prompts.h"
#include "vocab/HexText.h"

// A namespace-level const is local to its source file unless declared extern first, so the header
// above must stay included.
const wxString spacesOnly = " ";
const wxString spacesTabsLineBreaks = " \t\r\n";

HexInputStatus ParseHexInput(const wxString& text, const wxString& blanks, std::vector<CK_BYTE>& bytes)
{
    bytes.clear();
    wxString digits;
    digits.reserve(text.length());
    for (wxUniChar c : text)
        if (blanks.Find(c) == wxNOT_FOUND)
            digits += c;
    if (digits.empty())
        return HexInputStatus::Empty;
    // Checked before the digits themselves: "xyz" is OddDigits, "xy" BadDigits. The even length
    // also keeps i + 1 in range below.
    if (digits.length() % 2 != 0)
        return HexInputStatus::OddDigits;

    // Filled apart from bytes, so a bad digit halfway leaves the caller's vector empty.
    std::vector<CK_BYTE> result;
    result.reserve(digits.length() / 2);
    for (size_t i = 0; i < digits.length(); i += 2)
    {
        const int high = HexDigitValue(digits[i].GetValue());
        const int low = HexDigitValue(digits[i + 1].GetValue());
        if (high < 0 || low < 0)
            return HexInputStatus::BadDigits;
        result.push_back(static_cast<CK_BYTE>(high << 4 | low));
    }
    bytes.swap(result);
    return HexInputStatus::Ok;
}

bool ReadHexInput(wxWindow* parent, const wxString& text, const wxString& blanks, const HexInputWarnings& warnings,
                  std::vector<CK_BYTE>& bytes)
{
    switch (ParseHexInput(text, blanks, bytes))
    {
    case HexInputStatus::Ok:
        return true;
    case HexInputStatus::Empty:
        ShowWarning(parent, warnings.empty);
        return false;
    case HexInputStatus::OddDigits:
        ShowWarning(parent, warnings.oddDigits);
        return false;
    case HexInputStatus::BadDigits:
        ShowWarning(parent, warnings.badDigits);
        return false;
    }
    return false;
}
