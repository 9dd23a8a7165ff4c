/*
 * Generates a secret key with the mechanism chosen on the page and keeps the page in step with
 * that choice. A session change refills the mechanism list and selects its first entry; the
 * selection decides whether the length and key type rows are shown. The generate command asks the
 * same two questions, MechanismNeedsKeyLength and MechanismNeedsKeyType, so it reads just the rows
 * that apply. Whatever it reads goes through SecretKeyFields into the template for C_GenerateKey.
 */
#include "creation/SecretKeyGeneration.h"

#include "creation/CreationTemplates.h"
#include "creation/FieldText.h"
#include "creation/SecretKeyPage.h"
#include "creation/SecretKeyRules.h"
#include "cryptoki/CryptokiObject.h"
#include "sessions/MechanismChoices.h"
#include "sessions/SessionData.h"
#include "common/BusyCursor.h"
#include "common/FrameServices.h"
#include "common/PageLayout.h"
#include "common/Prompts.h"
#include "vocab/Names.h"
#include "vocab/NumberText.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdint>

void SecretKeyGeneration::OnGenerateSecretKey(wxCommandEvent&)
{
    wxWindow* parent = frame.Window();
    const CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;
    CK_ULONG mechanism = 0;
    // The list is empty without a session or a suitable mechanism, and then there is no selection
    // to read.
    if (!GetSelectedValue(page.mechanismChoice, mechanism))
    {
        ShowError(parent, "Internal error occured. No selection found on mechanisms list");
        return;
    }

    BusyCursor busy;
    SecretKeyFields fields;
    fields.inToken = page.inTokenCheck->GetValue();
    fields.isPrivate = page.isPrivateCheck->GetValue();
    // These flags travel with the fields, so SecretKeyTemplate can tell a length or type that
    // applies from one left at its default.
    fields.withLength = MechanismNeedsKeyLength(mechanism);
    fields.withKeyType = MechanismNeedsKeyType(mechanism);

    if (fields.withLength)
    {
        uint64_t length = 0;
        // Zero passes this check; whether a length suits the mechanism is left to the module.
        if (!ParseDecimal(page.keyLengthText->GetValue(), 0, UINT32_MAX, length))
        {
            ShowError(parent, "Invalid value on the \"Key Byte Length\" field");
            return;
        }
        fields.length = static_cast<CK_ULONG>(length);
    }
    // The type list is consulted only when the mechanism needs it; otherwise its missing selection
    // is normal and no error.
    if (fields.withKeyType && !GetSelectedValue(page.keyTypeChoice, fields.keyType))
    {
        ShowError(parent, "Invalid value on the \"Key Type\" field");
        return;
    }
    fields.label = Utf8Bytes(page.labelText->GetValue());
    switch (ParseHexField(page.idText->GetValue(), kHexBlanksOnly, fields.id))
    {
    case HexFieldResult::Odd:
        ShowError(parent, "number of hex characters in ID field must be even");
        return;
    case HexFieldResult::BadDigit:
        ShowError(parent, "Invalid hex characters on ID field");
        return;
    case HexFieldResult::Ok:
        break;
    }

    // Kept in a local variable because the module reads the attributes through it during
    // C_GenerateKey.
    OwnedTemplate attributes = SecretKeyTemplate(fields);
    CK_MECHANISM generation{mechanism, nullptr, 0};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CCryptoki& cryptoki = frame.Cryptoki();
    CK_RV rv = cryptoki.C_GenerateKey(session->sessionHandle, &generation, attributes.data(), attributes.size(), &key);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " while generating secret key");
        return;
    }
    if (key == CK_INVALID_HANDLE)
    {
        ShowError(parent, NoObjectHandleText("C_GenerateKey"));
        return;
    }
    page.keyHandleResult->SetValue(Hex8(key));

    // Without a length row there is no CKA_VALUE_LEN row either, so nothing is queried.
    if (!fields.withLength)
        return;
    CK_ULONG valueLength = 0;
    CK_ATTRIBUTE query{CKA_VALUE_LEN, &valueLength, sizeof valueLength};
    // A failure here is only a warning, since the key already exists and its handle is on the
    // page. The old length is cleared so that it is not taken for the new key's.
    rv = cryptoki.C_GetAttributeValue(session->sessionHandle, key, &query, 1);
    if (rv != CKR_OK)
    {
        page.valueLenResult->Clear();
        ShowWarning(parent, "Key generated with success but calling C_GetAttributeValue\non it returns error " +
                                ReturnCodeText(rv));
        return;
    }
    // A module answering another length than a CK_ULONG's left no number to show.
    if (query.ulValueLen == sizeof valueLength)
        page.valueLenResult->SetValue(SignedDec(valueLength));
    else
        page.valueLenResult->Clear();
}

// Rows change only when the need differs from what is shown, so a typed length survives a switch
// between two mechanisms that both take one. The visibility of "Key Byte Length :" stands for
// "CKA_VALUE_LEN :" as well, so the two must be switched together. The row captions serve as
// lookup keys and have to match exactly.
void SecretKeyGeneration::OnSecretKeyMechanismSelected(wxCommandEvent&)
{
    CK_ULONG mechanism = 0;
    if (!GetSelectedValue(page.mechanismChoice, mechanism))
        return;

    const bool needsLength = MechanismNeedsKeyLength(mechanism);
    if (needsLength && !page.rows.IsShown("Key Byte Length :"))
    {
        page.ShowRow("Key Byte Length :", true);
        page.ShowRow("CKA_VALUE_LEN :", true);
    }
    else if (!needsLength && page.rows.IsShown("Key Byte Length :"))
    {
        // Hidden fields are emptied so that an old length does not reappear when the rows return.
        page.keyLengthText->Clear();
        page.valueLenResult->Clear();
        page.ShowRow("Key Byte Length :", false);
        page.ShowRow("CKA_VALUE_LEN :", false);
    }

    const bool needsType = MechanismNeedsKeyType(mechanism);
    // A row that appears starts on the first key type; one that disappears loses its selection.
    if (needsType != page.rows.IsShown("Key Type :"))
    {
        page.keyTypeChoice->SetSelection(needsType ? 0 : wxNOT_FOUND);
        page.ShowRow("Key Type :", needsType);
    }
}

// The list is cleared before anything else, so mechanisms of the previous token do not linger when
// no session is selected.
void SecretKeyGeneration::CurrentSessionChanged(bool selected)
{
    page.mechanismChoice->Clear();
    const CSessionsListItemData* data = selected ? frame.CurrentSessionData() : nullptr;
    if (!data)
        return;
    if (AppendMechanisms(page.mechanismChoice, data->MechanismsWithFlags(CKF_GENERATE)) != 0)
    {
        page.mechanismChoice->SetSelection(0);
        FitChoiceToEntries(page.mechanismChoice);
        // SetSelection sends no event in wxWidgets, so the handler is called directly to adjust
        // the rows. It ignores its argument, and a blank event is enough.
        wxCommandEvent selection;
        OnSecretKeyMechanismSelected(selection);
    }
    page.Layout();
}
