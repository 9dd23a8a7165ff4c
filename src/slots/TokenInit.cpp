// Token initialization ("Tokens Management" page).
#include "ui/MyFrame.h"

#include "cryptoki/CryptokiObject.h"
#include "vocab/PinText.h"
#include "slots/TokensPage.h"
#include "ui/Ids.h"
#include "ui/PinFields.h"
#include "ui/Prompts.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstring>

namespace {

// The whole text as an unsigned decimal number that fits a CK_SLOT_ID.
bool ParseSlotId(const wxString& text, CK_SLOT_ID& slot)
{
    if (text.empty())
        return false;
    CK_SLOT_ID value = 0;
    for (wxUniChar c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const CK_SLOT_ID digit = static_cast<CK_SLOT_ID>(c.GetValue() - '0');
        if (value > (static_cast<CK_SLOT_ID>(-1) - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    slot = value;
    return true;
}

const size_t kLabelSize = 32;

// The 32-byte label: blanks, with the UTF-8 text copied over the front. False
// when the text takes more than 32 bytes.
bool BuildTokenLabel(const wxString& text, CK_UTF8CHAR (&label)[kLabelSize])
{
    std::memset(label, ' ', kLabelSize);
    if (text.empty())
        return true;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.length() > kLabelSize)
        return false;
    std::memcpy(label, utf8.data(), utf8.length());
    return true;
}

} // namespace

void MyFrame::ConnectTokenCommands()
{
    Bind(wxEVT_BUTTON, &MyFrame::OnInitializeToken, this, ID_INITIALIZE_TOKEN);
}

void MyFrame::OnInitializeToken(wxCommandEvent&)
{
    if (!RequireModule())
        return;

    const wxString slotText = tokensPage->slotIdText->GetValue();
    wxString pinText = tokensPage->soPinText->GetValue();
    const wxString labelText = tokensPage->tokenLabelText->GetValue();
    const bool pinIsHex = tokensPage->soPinIsHexCheck->IsChecked();

    if (slotText.empty())
    {
        WipeText(pinText);
        ShowWarning(this, "Empty Slot ID field");
        return;
    }
    CK_SLOT_ID slotID = 0;
    if (!ParseSlotId(slotText, slotID))
    {
        WipeText(pinText);
        ShowError(this, "Invalid Slot ID value");
        return;
    }

    wxBusyCursor busy;
    const EmptyPinFieldsOnReturn emptied{tokensPage->soPinText};
    SecureBytes pin;
    const PinTextStatus status = PinTextToBytes(pinText, pinIsHex, pin);
    WipeText(pinText);
    if (status == PinTextStatus::OddDigits)
    {
        ShowError(this, "Invalid hex value for SO PIN (odd number of characters found)");
        return;
    }
    if (status == PinTextStatus::BadDigits)
    {
        ShowWarning(this, "Invalid hexadecimal characters in SO PIN value");
        return;
    }

    CK_UTF8CHAR label[kLabelSize];
    if (!BuildTokenLabel(labelText, label))
    {
        ShowError(this, "Token label is too long (must not exceed 32 bytes in UTF8 encoding)");
        return;
    }

    const CK_RV rv = cryptoki->C_InitToken(slotID, PinPointer(pin), PinLength(pin), label);
    if (rv != CKR_OK)
        ShowError(this, "Error " + ReturnCodeText(rv) + " occured while initializing the token on slot " +
                            SignedDec(slotID));
}
