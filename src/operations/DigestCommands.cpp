/*
 * Computes a digest in one pass over the page's input and keeps the mechanism list in step with
 * the current session. A run reads the mechanism and the bytes first, so bad input is refused
 * before the module is called. It then calls C_DigestInit once and C_Digest twice, for the length
 * and for the value, with a guard object told of each answer. Each failure shows a message and
 * returns, and the result field is written only at the end.
 */
#include "operations/DigestCommands.h"

#include "cryptoki/CryptokiObject.h"
#include "operations/DigestPage.h"
#include "operations/HexInput.h"
#include "operations/StartedOperation.h"
#include "sessions/MechanismChoices.h"
#include "sessions/SessionData.h"
#include "common/BusyCursor.h"
#include "common/FrameServices.h"
#include "common/PageLayout.h"
#include "common/Prompts.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"
#include "vocab/SecureBytes.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <new>
#include <vector>

void DigestCommands::OnDigest(wxCommandEvent&)
{
    CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;
    wxWindow* parent = frame.Window();
    CCryptoki& cryptoki = frame.Cryptoki();
    const CK_SESSION_HANDLE hSession = session->sessionHandle;

    CK_MECHANISM_TYPE mechanismType = 0;
    if (!GetSelectedValue(page.mechanismChoice, mechanismType))
    {
        ShowError(parent, "Internal error occured. No selection found on mechanisms list");
        return;
    }
    BusyCursor busy;

    const wxString text = page.inputText->GetValue();
    std::vector<CK_BYTE> data;
    if (page.digestAsTextCheck->GetValue())
    {
        // The named buffer keeps the UTF-8 bytes alive for both pointers, and its length is used
        // rather than a search for a NUL. "é" gives the two bytes C3 A9. Empty text is accepted
        // here and digests zero bytes, while an empty hexadecimal field is refused.
        const wxScopedCharBuffer utf8 = text.utf8_str();
        data.assign(utf8.data(), utf8.data() + utf8.length());
    }
    else
    {
        if (!ReadHexInput(parent, text, spacesTabsLineBreaks,
                          {"No data to digest",
                           "Data field must contain an even number of hex characters",
                           "Invalid hexadecimal characters found on the data field"},
                          data))
            return;
    }
    // Empty data still go through a valid pointer: some modules refuse a null one.
    CK_BYTE none = 0;
    // This points into data, which must not be resized until the last C_Digest call has returned.
    CK_BYTE_PTR dataPointer = data.empty() ? &none : data.data();

    // Whatever ends the command while the module still holds the digest ends it too.
    StartedOperation started(cryptoki, hSession, StartedOperation::Digest, dataPointer, data.size());
    CK_MECHANISM mechanism = {mechanismType, nullptr, 0};
    CK_RV rv = cryptoki.C_DigestInit(hSession, &mechanism);
    // The guard is told the result before the error check, so it also knows about a failed start
    // when the return destroys it.
    started.Initialized(rv);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while calling C_DigestInit function");
        return;
    }
    CK_ULONG length = 0;
    // A null output buffer asks only for the length, 32 for SHA-256, and leaves the digest active,
    // so the value call needs no second C_DigestInit.
    rv = cryptoki.C_Digest(hSession, dataPointer, data.size(), nullptr, &length);
    started.Answered(rv, true);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while calling C_Digest function to get digest length");
        return;
    }
    // At least one byte: the value call needs a buffer, or it would be one
    // more length query.
    SecureBytes digest;
    try
    {
        digest = SecureBytes(static_cast<size_t>(std::max<CK_ULONG>(length, 1)));
    }
    catch (const std::bad_alloc&)
    {
        ShowError(parent, "Error " + ReturnCodeText(CKR_HOST_MEMORY) +
                              " occured while calling C_Digest function to get digest result");
        return;
    }
    // On input this is the room offered, on return the bytes written. It starts from length, not
    // from the buffer size, which is 1 when length is 0.
    CK_ULONG produced = length;
    rv = cryptoki.C_Digest(hSession, dataPointer, data.size(), digest.data(), &produced);
    started.Answered(rv, false);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while calling C_Digest function to get digest result");
        return;
    }
    // The smaller count wins: with a length of 32, a reported 20 keeps 20 bytes and a reported 64
    // keeps 32.
    digest.Truncate(std::min<CK_ULONG>(produced, length));
    page.digestResult->ChangeValue(BytesToHex(digest.data(), digest.size()));
}

void DigestCommands::CurrentSessionChanged(bool selected)
{
    // Cleared before anything else, so the previous token's mechanisms are gone even when no
    // session is selected.
    page.mechanismChoice->Clear();
    const CSessionsListItemData* data = selected ? frame.CurrentSessionData() : nullptr;
    if (!data)
        return;
    // When nothing is appended the list has no selection, and OnDigest then stops with its error
    // message.
    if (AppendMechanisms(page.mechanismChoice, data->MechanismsWithFlags(CKF_DIGEST)) != 0)
    {
        page.mechanismChoice->SetSelection(0);
        FitChoiceToEntries(page.mechanismChoice);
    }
    page.Layout();
}
