#include "operations/KeyOperationCommands.h"

#include "cryptoki/CryptokiObject.h"
#include "operations/HexInput.h"
#include "operations/HexResult.h"
#include "operations/KeyOperationFamily.h"
#include "operations/KeyOperationPage.h"
#include "operations/StartedOperation.h"
#include "sessions/MechanismChoices.h"
#include "sessions/SessionData.h"
#include "common/BusyCursor.h"
#include "common/FileWrite.h"
#include "common/FrameServices.h"
#include "common/PageLayout.h"
#include "common/Prompts.h"
#include "vocab/HexText.h"
#include "vocab/MechanismParams.h"
#include "vocab/NumberText.h"
#include "vocab/Names.h"
#include "vocab/PinText.h"
#include "vocab/SecureBytes.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// How the PIN of a context-specific login is given.
enum class ContextLogin
{
    None,
    PinPad,   // null PIN, length 0: the token's PIN pad collects it
    Typed,
};

} // namespace

void KeyOperationCommands::OnPerformKeyOperation(wxCommandEvent&)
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

    const wxString handleText = page.keyHandleText->GetValue();
    const int operation = page.operationChoice->GetSelection();
    const bool multiPart = page.multiPartCheck->IsEnabled() && page.multiPartCheck->GetValue();
    const wxString parameterText = page.parametersText->GetValue();

    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    if (!ParseHandle(handleText, key))
    {
        ShowError(parent, "Invalid hex value on the key handle field");
        return;
    }

    std::vector<CK_BYTE> input;
    if (!ReadHexInput(parent, page.inputText->GetValue(), spacesTabsLineBreaks,
                      {"Input data are empty",
                       "input data field must contain an even number of hexadecimal characters",
                       "Invalid hexadecimal characters in the data field"},
                      input))
        return;

    // The parameter block and the output are overwritten when they are released.
    CK_MECHANISM mechanism = {mechanismType, nullptr, 0};
    SecureBytes parameterBlock;
    const MechanismParameterResult parsed =
        ParseMechanismParameter(parameterText, mechanism, parameterBlock, input.size(), operation);
    if (!parsed)
    {
        ShowWarning(parent, parsed.warning);
        return;
    }

    std::vector<CK_BYTE> signature;
    if (operation == OperationVerification)
    {
        const wxString signatureText = page.outputText->GetValue();
        // A field showing the first part of the last output stands for all of it.
        if (!shortenedOutput.empty() && signatureText == shortenedOutput)
            signature.assign(keptOutput.data(), keptOutput.data() + keptOutput.size());
        else if (!ReadHexInput(parent, signatureText, spacesTabsLineBreaks,
                               {"The signature field is empty",
                                "The signature field must contain an even number of hexadecimal characters",
                                "Invalid hexadecimal characters in the signature field"},
                               signature))
            return;
    }

    // Every input is checked: only now is the module asked about the key.
    CK_OBJECT_CLASS keyClass = 0;
    CK_ATTRIBUTE classEntry = {CKA_CLASS, &keyClass, sizeof keyClass};
    const bool secretKey = cryptoki.C_GetAttributeValue(hSession, key, &classEntry, 1) == CKR_OK &&
                           classEntry.ulValueLen == sizeof keyClass && keyClass == CKO_SECRET_KEY;

    if (operation == OperationVerification)
    {
        CK_RV rv = cryptoki.C_VerifyInit(hSession, &mechanism, key);
        if (rv != CKR_OK)
        {
            ShowError(parent, "Error " + ReturnCodeText(rv) + " occured after calling C_VerifyInit");
            return;
        }
        if (multiPart)
        {
            rv = cryptoki.C_VerifyUpdate(hSession, input.data(), input.size());
            if (rv != CKR_OK)
            {
                ShowError(parent, "Error " + ReturnCodeText(rv) + " occured after calling C_VerifyUpdate");
                return;
            }
            rv = cryptoki.C_VerifyFinal(hSession, signature.data(), signature.size());
        }
        else
        {
            rv = cryptoki.C_Verify(hSession, input.data(), input.size(), signature.data(), signature.size());
        }
        if (rv == CKR_OK)
            ShowInformation(parent, "Signature is valid");
        else
            ShowError(parent, "Signature verification failed with error " + ReturnCodeText(rv));
        return;
    }

    // A key that asks for authentication before every use gets a context-specific login.
    ContextLogin login = ContextLogin::None;
    SecureBytes pin;
    if (!secretKey && (operation == OperationSignature || operation == OperationDecryption))
    {
        CK_BBOOL always = CK_FALSE;
        CK_ATTRIBUTE alwaysEntry = {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
        if (cryptoki.C_GetAttributeValue(hSession, key, &alwaysEntry, 1) == CKR_OK &&
            alwaysEntry.ulValueLen == sizeof always && always == CK_TRUE)
        {
            CK_TOKEN_INFO token = {};
            bool askPin = true;
            if (cryptoki.C_GetTokenInfo(session->slotID, &token) == CKR_OK &&
                (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH))
            {
                const int answer = CurrentPrompts().AskYesNoCancel(
                    parent,
                    "The key requires authentication before performing the operation.\n"
                    "Do you want to type the PIN on the PinPAD?",
                    "PIN Authentication", wxICON_QUESTION);
                askPin = answer == wxID_NO;
                if (answer == wxID_YES)
                    login = ContextLogin::PinPad;
            }
            if (askPin)
            {
                wxString typed;
                if (CurrentPrompts().AskPassword(
                        parent,
                        "The key requires authentication before performing the operation.\n"
                        "Please type the PIN in the field below and click OK to authenticate now.\n"
                        "Click on Cancel to proceed without authenticating.",
                        "PIN", typed) &&
                    !typed.empty())
                {
                    PinTextToBytes(typed, false, pin);
                    login = ContextLogin::Typed;
                }
                WipeText(typed);
            }
        }
    }

    // Whatever ends the command while the module still holds the operation
    // ends the operation too.
    StartedOperation started(cryptoki, hSession,
                             operation == OperationSignature    ? StartedOperation::Signature
                             : operation == OperationEncryption ? StartedOperation::Encryption
                                                                : StartedOperation::Decryption,
                             input.data(), input.size());
    CK_RV rv = CKR_OK;
    switch (operation)
    {
    case OperationSignature: rv = cryptoki.C_SignInit(hSession, &mechanism, key); break;
    case OperationEncryption: rv = cryptoki.C_EncryptInit(hSession, &mechanism, key); break;
    default: rv = cryptoki.C_DecryptInit(hSession, &mechanism, key); break;
    }
    started.Initialized(rv);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured after initializing operation");
        return;
    }

    if (login != ContextLogin::None)
    {
        rv = cryptoki.C_Login(hSession, CKU_CONTEXT_SPECIFIC, PinPointer(pin), PinLength(pin));
        if (rv != CKR_OK)
            ShowError(parent, "Error " + ReturnCodeText(rv) +
                                  " occured while verifying the PIN.\n\nProceeding with signing anyway.");
    }

    // Output length: the one-call function (or the final call) without a buffer.
    CK_ULONG outputLength = 0;
    const auto queryLength = [&]() -> CK_RV {
        outputLength = 0;
        CK_RV answer = CKR_OK;
        switch (operation)
        {
        case OperationSignature:
            if (multiPart)
            {
                answer = cryptoki.C_SignUpdate(hSession, input.data(), input.size());
                started.Updated(answer);
                if (answer != CKR_OK)
                    return answer;
                answer = cryptoki.C_SignFinal(hSession, nullptr, &outputLength);
            }
            else
                answer = cryptoki.C_Sign(hSession, input.data(), input.size(), nullptr, &outputLength);
            break;
        case OperationEncryption:
            answer = cryptoki.C_Encrypt(hSession, input.data(), input.size(), nullptr, &outputLength);
            break;
        default:
            answer = cryptoki.C_Decrypt(hSession, input.data(), input.size(), nullptr, &outputLength);
            break;
        }
        started.Answered(answer, true);
        return answer;
    };
    rv = queryLength();
    if (operation == OperationDecryption && mechanismType == CKM_AES_CCM &&
        (rv == CKR_DATA_LEN_RANGE || rv == CKR_ENCRYPTED_DATA_LEN_RANGE) &&
        parameterBlock.size() >= sizeof(CcmParamsRecord))
    {
        // The module may count the MAC as data: try again with the whole input
        // as data length, in the same parameter block, without a second login.
        reinterpret_cast<CcmParamsRecord*>(parameterBlock.data())->ulDataLen = input.size();
        rv = cryptoki.C_DecryptInit(hSession, &mechanism, key);
        started.Initialized(rv);
        if (rv == CKR_OK)
            rv = queryLength();
    }
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while retreiving output data length");
        return;
    }

    // At least one byte: the value call needs a buffer even for an empty
    // output, or it would be one more length query.
    SecureBytes output;
    try
    {
        output = SecureBytes(static_cast<size_t>(std::max<CK_ULONG>(outputLength, 1)));
    }
    catch (const std::bad_alloc&)
    {
        ShowError(parent, "Error " + ReturnCodeText(CKR_HOST_MEMORY) + " occured while executing operationg");
        return;
    }
    CK_ULONG produced = outputLength;
    switch (operation)
    {
    case OperationSignature:
        rv = multiPart ? cryptoki.C_SignFinal(hSession, output.data(), &produced)
                       : cryptoki.C_Sign(hSession, input.data(), input.size(), output.data(), &produced);
        break;
    case OperationEncryption:
        rv = cryptoki.C_Encrypt(hSession, input.data(), input.size(), output.data(), &produced);
        break;
    default:
        rv = cryptoki.C_Decrypt(hSession, input.data(), input.size(), output.data(), &produced);
        break;
    }
    started.Answered(rv, false);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while executing operationg");
        return;
    }
    // A module may report more than it was given room for: only the buffer counts.
    output.Truncate(std::min<CK_ULONG>(produced, outputLength));
    const HexResult shown = HexResultText(output.data(), output.size(), "All of it can be saved to a file.");
    page.outputText->ChangeValue(shown.text);
    keptOutput.Release();
    shortenedOutput.clear();
    if (shown.whole)
        return;
    // Too long to show whole: the page keeps it, and offers to save it.
    shortenedOutput = shown.text;
    keptOutput = std::move(output);
    FileRequest request;
    request.message = "The output is too long to show whole: choose the file to save all of it in";
    request.wildcard = "All files (*)|*";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    wxString path;
    if (CurrentPrompts().ChooseFile(parent, request, path) && !WriteWholeFile(path, keptOutput.data(), keptOutput.size()))
        ShowError(parent, "Failed to write the output to the file");
}

void KeyOperationCommands::OnKeyOperationSelected(wxCommandEvent&)
{
    const int operation = page.operationChoice->GetSelection();
    const KeyOperationFamily chosen = FamilyOfKeyOperation(operation);
    if (chosen == KeyOperationFamily::None)
        return;

    const bool rebuild = family != chosen || page.mechanismChoice->IsListEmpty();
    if (rebuild)
    {
        BusyCursor busy;
        page.mechanismChoice->Clear();
        if (const CSessionsListItemData* data = frame.CurrentSessionData())
        {
            if (AppendMechanisms(page.mechanismChoice, data->MechanismsWithFlags(KeyOperationMechanismFlags(operation))))
                page.mechanismChoice->SetSelection(0);
        }
        family = chosen;
        if (chosen == KeyOperationFamily::Signing)
            page.outputBox->GetStaticBox()->SetLabel("Signature Data");
    }
    if (operation == KEY_OP_ENCRYPTION)
        page.outputBox->GetStaticBox()->SetLabel("Encryption Output");
    else if (operation == KEY_OP_DECRYPTION)
        page.outputBox->GetStaticBox()->SetLabel("Decryption Output");

    const bool signing = chosen == KeyOperationFamily::Signing;
    if (!signing)
        page.multiPartCheck->SetValue(false);
    page.multiPartCheck->Enable(signing);

    if (operation == KEY_OP_VERIFICATION)
    {
        page.outputText->SetEditable(true);
    }
    else
    {
        page.outputText->Clear();
        page.outputText->SetEditable(false);
    }
}


void KeyOperationCommands::CurrentSessionChanged(bool selected)
{
    // The mechanism list was built for the previous session's token: forget it,
    // and build it again for this one.
    page.mechanismChoice->Clear();
    family = KeyOperationFamily::None;
    if (!selected)
        return;
    wxCommandEvent none;
    OnKeyOperationSelected(none);
}
