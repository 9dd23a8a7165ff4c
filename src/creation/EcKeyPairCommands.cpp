/*
 * Keeps the curve list in step with the current session and runs the generation of a key pair from
 * the page's choices. Generation goes through fixed stages: find the curve, read label and ID,
 * call the module, show the handles, read back the public point, then settle the identifier. Up to
 * the module call a fault means that no pair was made; after it the pair exists, and a fault only
 * cuts short what is shown or set afterwards.
 */
#include "creation/EcKeyPairCommands.h"

#include "creation/EcKeyPage.h"
#include "creation/EcKeyPairTemplates.h"
#include "creation/FieldText.h"
#include "creation/KeyPairIdentifier.h"
#include "cryptoki/AttributeReading.h"
#include "cryptoki/CryptokiObject.h"
#include "operations/HexInput.h"
#include "sessions/SessionData.h"
#include "common/BusyCursor.h"
#include "common/FrameServices.h"
#include "common/Prompts.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"
#include "vocab/SecureBytes.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

void EcKeyPairCommands::OfferCurves(const CSessionsListItemData* session)
{
    wxComboBox* choice = page.curveChoice;
    // Read before Clear(), which drops the selection. Without a session the list stays empty, so
    // the next session starts at its first curve.
    const wxString chosen = choice->GetStringSelection();
    choice->Clear();
    if (!session)
        return;
    for (const NamedCurve* curve : OfferedCurves(session->mechanisms))
        choice->Append(curve->name);
    if (choice->IsListEmpty())
        return;
    // The old choice is looked up by name, since its position can differ between tokens: a curve
    // that moved from index 2 to index 0 stays chosen, and one no longer offered gives way to the
    // first entry.
    const int kept = chosen.empty() ? wxNOT_FOUND : choice->FindString(chosen, true);
    choice->SetSelection(kept == wxNOT_FOUND ? 0 : kept);
}

void EcKeyPairCommands::OnGenerateEcKeyPair(wxCommandEvent&)
{
    CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;
    wxWindow* parent = frame.Window();
    CCryptoki& cryptoki = frame.Cryptoki();
    const CK_SESSION_HANDLE hSession = session->sessionHandle;
    BusyCursor busy;

    EcKeyPairChoices choices;
    const wxString curveName = page.curveChoice->GetStringSelection();
    // The control holds only names, so the name is matched again to a curve the session's token
    // offers. With nothing selected no name matches and the pointer stays null.
    for (const NamedCurve* curve : OfferedCurves(session->mechanisms))
        if (curveName == curve->name)
            choices.curve = curve;
    if (!choices.curve)
    {
        ShowError(parent, page.curveChoice->IsListEmpty()
                              ? "The token of the current session offers no EC or Edwards key pair generation"
                              : "No curve selected");
        return;
    }
    choices.publicIsToken = page.publicIsTokenCheck->GetValue();
    choices.privateIsToken = page.privateIsTokenCheck->GetValue();
    choices.privateNotPrivate = page.privateNotPrivateCheck->GetValue();
    // The converted text lives in the string: keep the string while it is read.
    const wxString labelText = page.labelText->GetValue();
    const wxScopedCharBuffer label = labelText.utf8_str();
    choices.label.assign(label.data(), label.length());

    // An empty ID is accepted: the templates then carry no CKA_ID, and the identifier step at the
    // end gets an empty given value.
    switch (ParseHexInput(page.idText->GetValue(), spacesOnly, choices.id))
    {
    case HexInputStatus::Ok:
    case HexInputStatus::Empty:
        break;
    case HexInputStatus::OddDigits:
        ShowError(parent, "number of hex characters in ID field must be even");
        return;
    case HexInputStatus::BadDigits:
        ShowError(parent, "Invalid hex characters on ID field");
        return;
    }

    EcKeyPairTemplates templates = MakeEcKeyPairTemplates(choices);
    // The mechanism takes no parameter; the curve travels in CKA_EC_PARAMS of the public template.
    CK_MECHANISM mechanism = {CurveMechanism(*choices.curve), nullptr, 0};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CK_RV rv = cryptoki.C_GenerateKeyPair(hSession, &mechanism, templates.publicTemplate.data(),
                                          templates.publicTemplate.size(), templates.privateTemplate.data(),
                                          templates.privateTemplate.size(), &publicKey, &privateKey);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " while generating key pair");
        return;
    }
    // Both start out invalid, so a module that fills in only one handle is caught as well.
    if (publicKey == CK_INVALID_HANDLE || privateKey == CK_INVALID_HANDLE)
    {
        ShowError(parent, NoObjectHandleText("C_GenerateKeyPair"));
        return;
    }
    // The pair exists from here on, so its handles are shown before the steps that can still fail.
    page.publicHandleResult->ChangeValue(Hex8(publicKey));
    page.privateHandleResult->ChangeValue(Hex8(privateKey));
    // Emptied now, so that a failed read of the point does not leave an earlier pair's values
    // beside the new handles.
    page.pointResult->ChangeValue(wxString());
    page.idResult->ChangeValue(wxString());
    ShowInformation(parent, "Key pair generated with success.\nPublic key handle = " + Hex8(publicKey) +
                                "\nPrivate key handle = " + Hex8(privateKey));

    SecureBytes point;
    rv = FetchAttributeValue(cryptoki, hSession, publicKey, CKA_EC_POINT, point);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed getting the public point from the EC public key.\nError " + ReturnCodeText(rv));
        return;
    }
    // Shows the attribute as the module returned it, while the identifier is computed from the
    // point inside. An uncompressed P-256 point in its OCTET STRING shows 67 bytes, of which the
    // last 65 are hashed.
    page.pointResult->ChangeValue(BytesToHex(point.data(), point.size()));

    KeyPairIdentifierStep step;
    step.keyKind = "EC";
    step.source = "the public point";
    step.given = choices.id;
    step.computed = IdentifierFromEcPoint(point.data(), point.size());
    SettleKeyPairIdentifier(frame, hSession, publicKey, privateKey, step, page.idResult);
}

void EcKeyPairCommands::CurrentSessionChanged(bool selected)
{
    // A null session empties the curve list.
    OfferCurves(selected ? frame.CurrentSessionData() : nullptr);
}
