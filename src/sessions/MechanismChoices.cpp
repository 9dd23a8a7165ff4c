// The mechanism choices of the Secret Key Generation, Key Operation and Digest
// Operation pages and the curve choice of the EC Key Pair page, which follow the
// current session's token.
#include "sessions/MechanismChoices.h"

#include "creation/EcKeyPairCommands.h"
#include "creation/SecretKeyPage.h"
#include "creation/SecretKeyRules.h"
#include "operations/DigestPage.h"
#include "operations/KeyOperationPage.h"
#include "sessions/SessionData.h"
#include "ui/MyFrame.h"
#include "ui/PageLayout.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

KeyOperationFamily FamilyOfKeyOperation(int operation)
{
    switch (operation)
    {
    case KEY_OP_SIGNATURE:
    case KEY_OP_VERIFICATION:
        return KeyOperationFamily::Signing;
    case KEY_OP_ENCRYPTION:
    case KEY_OP_DECRYPTION:
        return KeyOperationFamily::Encryption;
    default:
        return KeyOperationFamily::None;
    }
}

CK_FLAGS KeyOperationMechanismFlags(int operation)
{
    switch (operation)
    {
    case KEY_OP_SIGNATURE: return CKF_SIGN | CKF_SIGN_RECOVER;
    case KEY_OP_VERIFICATION: return CKF_VERIFY | CKF_VERIFY_RECOVER;
    case KEY_OP_ENCRYPTION: return CKF_ENCRYPT;
    case KEY_OP_DECRYPTION: return CKF_DECRYPT;
    default: return 0;
    }
}

namespace {

// Appends one entry per mechanism, by name, carrying its type; the table is
// ordered by type. Returns the number of entries added.
size_t AppendMechanisms(wxComboBox* choice, const CMechanismTable& table)
{
    for (const auto& entry : table)
        choice->Append(MechanismName(entry.first), new CUlongClientData(entry.first));
    return table.size();
}

} // namespace

CSessionsListItemData* MyFrame::CurrentSessionData() const
{
    const int selection = currentSessionChoice->GetSelection();
    if (selection == wxNOT_FOUND)
        return nullptr;
    return dynamic_cast<CSessionsListItemData*>(currentSessionChoice->GetClientObject(selection));
}

void MyFrame::OnCurrentSessionChanged(wxCommandEvent&)
{
    RefillMechanismChoices();
}

void MyFrame::RefillMechanismChoices()
{
    wxComboBox* keyMechanisms = keyOperationPage->mechanismChoice;
    if (currentSessionChoice->GetSelection() == wxNOT_FOUND)
    {
        secretKeyPage->mechanismChoice->Clear();
        keyMechanisms->Clear();
        digestPage->mechanismChoice->Clear();
        keyOperationFamily = KeyOperationFamily::None;
        ecKeyPairCommands->OfferCurves(nullptr);
        return;
    }

    // The key operation list was built for the previous session's token: forget
    // it so that the operation handler builds it again for this one.
    keyMechanisms->Clear();
    keyOperationFamily = KeyOperationFamily::None;
    wxCommandEvent none;
    OnKeyOperationSelected(none);

    secretKeyPage->mechanismChoice->Clear();
    digestPage->mechanismChoice->Clear();

    const CSessionsListItemData* data = CurrentSessionData();
    ecKeyPairCommands->OfferCurves(data);
    if (!data)
        return;

    if (AppendMechanisms(secretKeyPage->mechanismChoice, data->MechanismsWithFlags(CKF_GENERATE)) != 0)
    {
        secretKeyPage->mechanismChoice->SetSelection(0);
        FitChoiceToEntries(secretKeyPage->mechanismChoice);
        wxCommandEvent selected;
        OnSecretKeyMechanismSelected(selected);
    }
    if (AppendMechanisms(digestPage->mechanismChoice, data->MechanismsWithFlags(CKF_DIGEST)) != 0)
    {
        digestPage->mechanismChoice->SetSelection(0);
        FitChoiceToEntries(digestPage->mechanismChoice);
    }
    secretKeyPage->Layout();
    digestPage->Layout();
}

void MyFrame::OnKeyOperationSelected(wxCommandEvent&)
{
    KeyOperationPage* page = keyOperationPage;
    const int operation = page->operationChoice->GetSelection();
    const KeyOperationFamily family = FamilyOfKeyOperation(operation);
    if (family == KeyOperationFamily::None)
        return;

    const bool rebuild = keyOperationFamily != family || page->mechanismChoice->IsListEmpty();
    if (rebuild)
    {
        wxBusyCursor busy;
        page->mechanismChoice->Clear();
        if (const CSessionsListItemData* data = CurrentSessionData())
        {
            if (AppendMechanisms(page->mechanismChoice, data->MechanismsWithFlags(KeyOperationMechanismFlags(operation))))
                page->mechanismChoice->SetSelection(0);
        }
        keyOperationFamily = family;
        if (family == KeyOperationFamily::Signing)
            page->outputBox->GetStaticBox()->SetLabel("Signature Data");
    }
    if (operation == KEY_OP_ENCRYPTION)
        page->outputBox->GetStaticBox()->SetLabel("Encryption Output");
    else if (operation == KEY_OP_DECRYPTION)
        page->outputBox->GetStaticBox()->SetLabel("Decryption Output");

    const bool signing = family == KeyOperationFamily::Signing;
    if (!signing)
        page->multiPartCheck->SetValue(false);
    page->multiPartCheck->Enable(signing);

    if (operation == KEY_OP_VERIFICATION)
    {
        page->outputText->SetEditable(true);
    }
    else
    {
        page->outputText->Clear();
        page->outputText->SetEditable(false);
    }
}

void MyFrame::OnSecretKeyMechanismSelected(wxCommandEvent&)
{
    SecretKeyPage* page = secretKeyPage;
    CK_ULONG mechanism = 0;
    if (!GetSelectedValue(page->mechanismChoice, mechanism))
        return;

    const bool needsLength = MechanismNeedsKeyLength(mechanism);
    if (needsLength && !page->rows.IsShown("Key Byte Length :"))
    {
        page->ShowRow("Key Byte Length :", true);
        page->ShowRow("CKA_VALUE_LEN :", true);
    }
    else if (!needsLength && page->rows.IsShown("Key Byte Length :"))
    {
        page->keyLengthText->Clear();
        page->valueLenResult->Clear();
        page->ShowRow("Key Byte Length :", false);
        page->ShowRow("CKA_VALUE_LEN :", false);
    }

    const bool needsType = MechanismNeedsKeyType(mechanism);
    if (needsType != page->rows.IsShown("Key Type :"))
    {
        page->keyTypeChoice->SetSelection(needsType ? 0 : wxNOT_FOUND);
        page->ShowRow("Key Type :", needsType);
    }
}
