#include "operations/HexInput.h"

#include "common/Prompts.h"

const wxString spacesOnly = " ";
const wxString spacesTabsLineBreaks = " \t\r\n";

namespace {

int HexValue(wxUniChar c)
{
    const auto v = c.GetValue();
    if (v >= '0' && v <= '9')
        return static_cast<int>(v - '0');
    if (v >= 'a' && v <= 'f')
        return static_cast<int>(v - 'a' + 10);
    if (v >= 'A' && v <= 'F')
        return static_cast<int>(v - 'A' + 10);
    return -1;
}

} // namespace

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
    if (digits.length() % 2 != 0)
        return HexInputStatus::OddDigits;

    std::vector<CK_BYTE> result;
    result.reserve(digits.length() / 2);
    for (size_t i = 0; i < digits.length(); i += 2)
    {
        const int high = HexValue(digits[i]);
        const int low = HexValue(digits[i + 1]);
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
