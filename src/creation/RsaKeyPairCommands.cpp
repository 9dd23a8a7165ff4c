/*
 * Carries one key pair generation from the page's fields to its results. The fields are parsed
 * into an RsaKeyPairChoices, which RsaKeyPairTemplates turns into the two attribute lists for
 * C_GenerateKeyPair. Bad input stops the command before that call; after it, an early return
 * leaves the new pair in existence. The modulus is then read back, shown and hashed into a
 * candidate identifier, and SettleKeyPairIdentifier gets both handles together with the typed and
 * the computed identifier.
 */
#include "creation/RsaKeyPairCommands.h"

#include "creation/FieldText.h"
#include "creation/KeyPairIdentifier.h"
#include "creation/RsaKeyPage.h"
#include "creation/RsaKeyPairTemplates.h"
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
#include <wx/textctrl.h>
#include <wx/utils.h>

void RsaKeyPairCommands::OnGenerateRsaKeyPair(wxCommandEvent&)
{
    CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;
    wxWindow* parent = frame.Window();
    CCryptoki& cryptoki = frame.Cryptoki();
    const CK_SESSION_HANDLE hSession = session->sessionHandle;
    BusyCursor busy;

    const wxString bitsText = page.modulusBitsText->GetValue();
    const wxString exponentText = page.publicExponentText->GetValue();
    const wxString labelText = page.labelText->GetValue();
    const wxString idText = page.idText->GetValue();

    RsaKeyPairChoices choices;
    choices.publicIsToken = page.publicIsTokenCheck->GetValue();
    choices.privateIsToken = page.privateIsTokenCheck->GetValue();
    choices.privateNotPrivate = page.privateNotPrivateCheck->GetValue();
    choices.noDecrypt = page.privateNoDecryptCheck->GetValue();

    if (bitsText.empty())
    {
        ShowWarning(parent, "The modulus bits field is empty");
        return;
    }
    if (exponentText.empty())
    {
        ShowWarning(parent, "The public exponent field is empty");
        return;
    }
    // Only the syntax and the 32-bit range are checked: 0 or 1000 passes, and the module decides
    // whether it supports that size.
    if (!ParseModulusBits(bitsText, choices.modulusBits))
    {
        ShowError(parent, "Invalid value on the modulus bits field");
        return;
    }
    // The text is read as hexadecimal: "10001" gives 65537, while typing "65537" would give
    // 415031.
    if (!ParsePublicExponent(exponentText, choices.publicExponent))
    {
        ShowError(parent, "Invalid value on the public exponent field");
        return;
    }
    // The length counts UTF-8 bytes, not characters, so "é" takes two. CKA_LABEL gets exactly
    // these bytes, without a terminating NUL.
    const wxScopedCharBuffer label = labelText.utf8_str();
    choices.label.assign(label.data(), label.length());

    // An empty identifier is accepted: the templates then carry no CKA_ID, and the step at the end
    // may offer a computed one.
    switch (ParseHexInput(idText, spacesOnly, choices.id))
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

    // Must stay alive until C_GenerateKeyPair returns, since the attributes point into this
    // object. The mechanism takes no parameter: modulus size and exponent travel in the public
    // template.
    RsaKeyPairTemplates templates(choices);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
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
    // Both handles start as CK_INVALID_HANDLE, so a module that reports CKR_OK without filling one
    // in is noticed here.
    if (publicKey == CK_INVALID_HANDLE || privateKey == CK_INVALID_HANDLE)
    {
        ShowError(parent, NoObjectHandleText("C_GenerateKeyPair"));
        return;
    }
    // The handles are shown before the modulus is read, so they stay visible if that read fails.
    page.publicHandleResult->ChangeValue(Hex8(publicKey));
    page.privateHandleResult->ChangeValue(Hex8(privateKey));
    ShowInformation(parent, "Key pair generated with success.\nPublic key handle = " + Hex8(publicKey) +
                                "\nPrivate key handle = " + Hex8(privateKey));

    SecureBytes modulus;
    // The token chose the modulus during generation, so it has to be fetched. On failure the
    // command ends here and no identifier is settled.
    rv = FetchAttributeValue(cryptoki, hSession, privateKey, CKA_MODULUS, modulus);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed getting the modulus value from the RSA private key.\nError " + ReturnCodeText(rv));
        return;
    }
    page.modulusResult->ChangeValue(BytesToHex(modulus.data(), modulus.size()));

    KeyPairIdentifierStep step;
    step.keyKind = "RSA";
    step.source = "the modulus value";
    // The typed identifier goes along even when empty, beside the computed one.
    step.given = choices.id;
    // Without a modulus every key would get the digest of nothing: nothing is offered.
    if (!modulus.empty())
        step.computed = IdentifierFromModulus(modulus.data(), modulus.size());
    SettleKeyPairIdentifier(frame, hSession, publicKey, privateKey, step, page.idResult);
}
