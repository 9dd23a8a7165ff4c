// Token initialization ("Tokens Management" page) and the binding of the slot commands.
#include "slots/SlotCommands.h"

#include "cryptoki/CryptokiObject.h"
#include "vocab/PinText.h"
#include "slots/TokensPage.h"
#include "common/BusyCursor.h"
#include "common/Events.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "common/PinFields.h"
#include "common/Prompts.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstring>

namespace {

// The whole text as an unsigned decimal number that fits a CK_SLOT_ID.
bool ParseSlotId(const wxString& text, CK_SLOT_ID& slot)
{
    // Without this an empty text would pass the loop untouched and be taken for slot 0.
    if (text.empty())
        return false;
    CK_SLOT_ID value = 0;
    for (wxUniChar c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const CK_SLOT_ID digit = static_cast<CK_SLOT_ID>(c.GetValue() - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap round silently. If the
        // largest CK_SLOT_ID were 4294967295, a value of 429496729 could still take the digit 5,
        // because (4294967295 - 5) / 10 is 429496729, but not the digit 6, where the limit drops
        // to 429496728.
        if (value > (static_cast<CK_SLOT_ID>(-1) - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // Written only once the whole text has passed; on false the caller's variable keeps its value.
    slot = value;
    return true;
}

const size_t kLabelSize = 32;

// The 32-byte label: blanks, with the UTF-8 text copied over the front. False
// when the text takes more than 32 bytes.
bool BuildTokenLabel(const wxString& text, CK_UTF8CHAR (&label)[kLabelSize])
{
    // The blanks go in first, so a short or empty text leaves a padded label with no terminating
    // null.
    std::memset(label, ' ', kLabelSize);
    if (text.empty())
        return true;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    // Counts bytes, not characters: 17 letters "é" take 34 bytes and are refused.
    if (utf8.length() > kLabelSize)
        return false;
    std::memcpy(label, utf8.data(), utf8.length());
    return true;
}

} // namespace

void SlotCommands::Connect(wxEvtHandler& handler)
{
    // The bindings keep a pointer to this object, which has to stay alive as long as the handler
    // can deliver these events.
    handler.Bind(wxEVT_BUTTON, &SlotCommands::OnInitializeToken, this, ID_INITIALIZE_TOKEN);
    handler.Bind(wxEVT_MENU, &SlotCommands::OnRefreshSlots, this, ID_UPDATE_SLOTS_INFORMATION);
    handler.Bind(wxEVT_BUTTON, &SlotCommands::OnRefreshSlots, this, ID_REFRESH_SLOTS);
    handler.Bind(EVT_WAIT_CALLED, &SlotCommands::OnWaitCalledEvent, this);
    handler.Bind(EVT_SLOT_CHANGE, &SlotCommands::OnSlotChangeEvent, this);
    handler.Bind(EVT_WAIT_RETURNED, &SlotCommands::OnWaitReturnedEvent, this);
}

void SlotCommands::OnInitializeToken(wxCommandEvent&)
{
    if (!frame.RequireModule())
        return;
    wxWindow* parent = frame.Window();

    const wxString slotText = tokensPage.slotIdText->GetValue();
    // A copy of the PIN as text; each way out of this handler from here on passes a WipeText of
    // it.
    wxString pinText = tokensPage.soPinText->GetValue();
    const wxString labelText = tokensPage.tokenLabelText->GetValue();
    const bool pinIsHex = tokensPage.soPinIsHexCheck->IsChecked();

    if (slotText.empty())
    {
        WipeText(pinText);
        ShowWarning(parent, "Empty Slot ID field");
        return;
    }
    CK_SLOT_ID slotID = 0;
    if (!ParseSlotId(slotText, slotID))
    {
        WipeText(pinText);
        ShowError(parent, "Invalid Slot ID value");
        return;
    }

    BusyCursor busy;
    // Lives until the handler returns, on the error returns below too; the two slot ID returns
    // above come before it exists.
    const EmptyPinFieldsOnReturn emptied{tokensPage.soPinText};
    SecureBytes pin;
    const PinTextStatus status = PinTextToBytes(pinText, pinIsHex, pin);
    // Comes before the status is examined, so the error returns below need no wipe of their own.
    WipeText(pinText);
    if (status == PinTextStatus::OddDigits)
    {
        ShowError(parent, "Invalid hex value for SO PIN (odd number of characters found)");
        return;
    }
    if (status == PinTextStatus::BadDigits)
    {
        ShowWarning(parent, "Invalid hexadecimal characters in SO PIN value");
        return;
    }

    CK_UTF8CHAR label[kLabelSize];
    // Built before the module is called, so a label that is too long stops the command with the
    // token untouched.
    if (!BuildTokenLabel(labelText, label))
    {
        ShowError(parent, "Token label is too long (must not exceed 32 bytes in UTF8 encoding)");
        return;
    }

    const CK_RV rv = frame.Cryptoki().C_InitToken(slotID, PinPointer(pin), PinLength(pin), label);
    if (rv != CKR_OK)
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while initializing the token on slot " +
                            SignedDec(slotID));
}
