#include "creation/RsaKeyPairCommands.h"

#include "creation/RsaKeyPage.h"
#include "creation/RsaKeyPairTemplates.h"
#include "cryptoki/CryptokiObject.h"
#include "operations/HexInput.h"
#include "sessions/SessionData.h"
#include "ui/FrameServices.h"
#include "ui/Prompts.h"
#include "vocab/AttributeValues.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"
#include "vocab/SecureBytes.h"

#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>
#include <new>

void RsaKeyPairCommands::OnGenerateRsaKeyPair(wxCommandEvent&)
{
    if (!frame.RequireModule())
        return;
    CSessionsListItemData* session = frame.RequireCurrentSession();
    if (!session)
        return;
    wxWindow* parent = frame.Window();
    CCryptoki& cryptoki = frame.Cryptoki();
    const CK_SESSION_HANDLE hSession = session->sessionHandle;
    wxBusyCursor busy;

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
    if (!ParseModulusBits(bitsText, choices.modulusBits))
    {
        ShowError(parent, "Invalid value on the modulus bits field");
        return;
    }
    if (!ParsePublicExponent(exponentText, choices.publicExponent))
    {
        ShowError(parent, "Invalid value on the public exponent field");
        return;
    }
    const wxScopedCharBuffer label = labelText.utf8_str();
    choices.label.assign(label.data(), label.length());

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
    const bool userGaveId = !choices.id.empty();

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
    page.publicHandleResult->ChangeValue(Hex8(publicKey));
    page.privateHandleResult->ChangeValue(Hex8(privateKey));
    ShowInformation(parent, "Key pair generated with success.\nPublic key handle = " + Hex8(publicKey) +
                                "\nPrivate key handle = " + Hex8(privateKey));

    SecureBytes modulus;
    rv = FetchAttributeValue(cryptoki, hSession, privateKey, CKA_MODULUS, modulus);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed getting the modulus value from the RSA private key.\nError " + ReturnCodeText(rv));
        return;
    }
    page.modulusResult->ChangeValue(BytesToHex(modulus.data(), modulus.size()));

    CK_ATTRIBUTE idQuery = {CKA_ID, nullptr, 0};
    rv = cryptoki.C_GetAttributeValue(hSession, privateKey, &idQuery, 1);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed getting ID of RSA private key. Error " + ReturnCodeText(rv));
        return;
    }

    const CK_ULONG idLength = idQuery.ulValueLen;
    if (idLength != 0 && idLength != CK_UNAVAILABLE_INFORMATION)
    {
        SecureBytes id;
        try
        {
            id = SecureBytes(static_cast<size_t>(idLength));
        }
        catch (const std::bad_alloc&)
        {
            ShowError(parent, "Failed getting ID of RSA private key. Error " + ReturnCodeText(CKR_HOST_MEMORY));
            return;
        }
        CK_ATTRIBUTE idRead = {CKA_ID, id.data(), idLength};
        rv = cryptoki.C_GetAttributeValue(hSession, privateKey, &idRead, 1);
        if (rv != CKR_OK)
        {
            ShowError(parent, "Failed getting ID of RSA private key. Error " + ReturnCodeText(rv));
            return;
        }
        // A module may report more than it was given room for: only the buffer counts.
        id.Truncate(std::min<CK_ULONG>(idRead.ulValueLen, idLength));
        page.idResult->ChangeValue(BytesToHex(id.data(), id.size()));
        if (userGaveId && (id.size() != choices.id.size() ||
                           std::memcmp(id.data(), choices.id.data(), id.size()) != 0))
            ShowWarning(parent, "CKA_ID retrieved from RSA private key is different from the one given by the user");
        return;
    }

    if (userGaveId)
    {
        ShowError(parent, "CKA_ID couldn't be retrieved from RSA private key although it's been set during generation");
        return;
    }
    // Without a modulus every key would get the digest of nothing: do not offer it.
    if (modulus.empty())
        return;
    if (!CurrentPrompts().AskYesNo(parent,
                                   "The CKA_ID attribute is not available on the generated keys.\n"
                                   "Do you want to set it from the modulus value?",
                                   "Computation of CKA_ID", wxICON_QUESTION))
        return;

    std::vector<CK_BYTE> computed = IdentifierFromModulus(modulus.data(), modulus.size());
    CK_ATTRIBUTE idEntry = {CKA_ID, computed.data(), static_cast<CK_ULONG>(computed.size())};
    rv = cryptoki.C_SetAttributeValue(hSession, publicKey, &idEntry, 1);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed setting ID of RSA public key. Error " + ReturnCodeText(rv));
        return;
    }
    rv = cryptoki.C_SetAttributeValue(hSession, privateKey, &idEntry, 1);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed setting ID of RSA private key. Error " + ReturnCodeText(rv));
        return;
    }
    page.idResult->ChangeValue(BytesToHex(computed));
    ShowInformation(parent, "The computed ID has been set with success");
}
