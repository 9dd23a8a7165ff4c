/*
 * Shows the CKA_ID of a freshly generated key pair, or offers to set one when the private key has
 * none. The private key is read first: an identifier found there is displayed, compared with the
 * one the user gave, and ends the step. Only if it is absent, the user gave none and a computed
 * value exists does the user get asked, and a yes writes the same value to both keys.
 */
#include "creation/KeyPairIdentifier.h"

#include "cryptoki/CryptokiObject.h"
#include "common/FrameServices.h"
#include "common/Prompts.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"
#include "vocab/SecureBytes.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstring>
#include <new>

void SettleKeyPairIdentifier(FrameServices& frame, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE publicKey,
                             CK_OBJECT_HANDLE privateKey, const KeyPairIdentifierStep& step, wxTextCtrl* idResult)
{
    wxWindow* parent = frame.Window();
    CCryptoki& cryptoki = frame.Cryptoki();
    const wxString privateName = step.keyKind + " private key";
    const bool userGaveId = !step.given.empty();

    // A null buffer asks only for the length, which sizes the buffer of the second read.
    CK_ATTRIBUTE idQuery = {CKA_ID, nullptr, 0};
    CK_RV rv = cryptoki.C_GetAttributeValue(hSession, privateKey, &idQuery, 1);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed getting ID of " + privateName + ". Error " + ReturnCodeText(rv));
        return;
    }

    const CK_ULONG idLength = idQuery.ulValueLen;
    // Both an empty identifier and one reported as unavailable count as missing and lead to the
    // part below that offers a computed one.
    if (idLength != 0 && idLength != CK_UNAVAILABLE_INFORMATION)
    {
        SecureBytes id;
        // The length comes from the module, so an allocation that cannot be met is reported as
        // CKR_HOST_MEMORY instead of letting the exception escape.
        try
        {
            id = SecureBytes(static_cast<size_t>(idLength));
        }
        catch (const std::bad_alloc&)
        {
            ShowError(parent, "Failed getting ID of " + privateName + ". Error " + ReturnCodeText(CKR_HOST_MEMORY));
            return;
        }
        CK_ATTRIBUTE idRead = {CKA_ID, id.data(), idLength};
        rv = cryptoki.C_GetAttributeValue(hSession, privateKey, &idRead, 1);
        if (rv != CKR_OK)
        {
            ShowError(parent, "Failed getting ID of " + privateName + ". Error " + ReturnCodeText(rv));
            return;
        }
        // A module may report more than it was given room for: only the buffer counts.
        id.Truncate(std::min<CK_ULONG>(idRead.ulValueLen, idLength));
        idResult->ChangeValue(BytesToHex(id.data(), id.size()));
        // The sizes are compared first, so memcmp runs only on equal lengths: 20 bytes read
        // against 16 given is a difference without looking at the content.
        if (userGaveId && (id.size() != step.given.size() ||
                           std::memcmp(id.data(), step.given.data(), id.size()) != 0))
            ShowWarning(parent, "CKA_ID retrieved from " + privateName + " is different from the one given by the user");
        return;
    }

    // The user's own identifier was part of the generation, so its absence is reported as an error
    // and no computed value is offered in its place.
    if (userGaveId)
    {
        ShowError(parent, "CKA_ID couldn't be retrieved from " + privateName +
                              " although it's been set during generation");
        return;
    }
    // Without a public value every key would get the same identifier: do not offer it.
    if (step.computed.empty())
        return;
    if (!CurrentPrompts().AskYesNo(parent,
                                   "The CKA_ID attribute is not available on the generated keys.\n"
                                   "Do you want to set it from " + step.source + "?",
                                   "Computation of CKA_ID", wxICON_QUESTION))
        return;

    // A copy, because CK_ATTRIBUTE needs a pointer to non-const data and `step` is const.
    std::vector<CK_BYTE> computed = step.computed;
    CK_ATTRIBUTE idEntry = {CKA_ID, computed.data(), static_cast<CK_ULONG>(computed.size())};
    rv = cryptoki.C_SetAttributeValue(hSession, publicKey, &idEntry, 1);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed setting ID of " + step.keyKind + " public key. Error " + ReturnCodeText(rv));
        return;
    }
    // The private key gets the same bytes as the public one, since an equal CKA_ID is what links
    // the pair. The result field is filled only after both calls have succeeded.
    rv = cryptoki.C_SetAttributeValue(hSession, privateKey, &idEntry, 1);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Failed setting ID of " + privateName + ". Error " + ReturnCodeText(rv));
        return;
    }
    idResult->ChangeValue(BytesToHex(computed));
    ShowInformation(parent, "The computed ID has been set with success");
}
