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
#include <atomic>
#include <functional>
#include <memory>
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

// The module's part of a signature, encryption or decryption, from the key's
// class to the output. Made as one hand-over to the module's thread (a
// signature's five calls cost one wake-up of each thread instead of one for
// each call); a key that asks for a login before each use stops it after its
// attributes, and the rest is called one call at a time after the prompts.
// It keeps everything it uses and reads, as the module's thread may hold it
// after the user gave the module up.
class OperationCalls : public CallGroup
{
public:
    // The step that failed, or that a wait given up was in.
    enum Step : int
    {
        Done,
        Init,
        Length,
        Memory,
        Output,
    };

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    int operation = OperationSignature;
    bool multiPart = false;
    std::vector<CK_BYTE> input;
    CK_MECHANISM mechanism = {};
    SecureBytes parameterBlock;

    // The key asks for a login before each use (read by ReadKey).
    bool loginAsked = false;
    Step failed = Done;
    CK_RV rv = CKR_OK;
    SecureBytes output;
    // The step under way: what the window's thread may read while the
    // module's thread still runs the calls.
    std::atomic<int> step{Init};

    CK_RV Run(CCryptoki& direct) override
    {
        ReadKey(direct);
        if (!loginAsked)
        {
            SecureBytes noPin;
            Perform(direct, ContextLogin::None, noPin, nullptr);
        }
        return CKR_OK;
    }

    // The key's class, and for a private key's signature or decryption its
    // CKA_ALWAYS_AUTHENTICATE.
    void ReadKey(CCryptoki& ck)
    {
        CK_OBJECT_CLASS keyClass = 0;
        CK_ATTRIBUTE classEntry = {CKA_CLASS, &keyClass, sizeof keyClass};
        const bool secretKey = ck.C_GetAttributeValue(session, key, &classEntry, 1) == CKR_OK &&
                               classEntry.ulValueLen == sizeof keyClass && keyClass == CKO_SECRET_KEY;
        loginAsked = false;
        if (!secretKey && (operation == OperationSignature || operation == OperationDecryption))
        {
            CK_BBOOL always = CK_FALSE;
            CK_ATTRIBUTE alwaysEntry = {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
            loginAsked = ck.C_GetAttributeValue(session, key, &alwaysEntry, 1) == CKR_OK &&
                         alwaysEntry.ulValueLen == sizeof always && always == CK_TRUE;
        }
    }

    // The Init, the context-specific login, the output length and the
    // output. `loginFailed` is told of a failed login before the operation
    // goes on.
    void Perform(CCryptoki& ck, ContextLogin login, SecureBytes& pin, const std::function<void(CK_RV)>& loginFailed)
    {
        failed = Done;
        // Whatever ends the calls while the module still holds the operation
        // ends the operation too.
        StartedOperation started(ck, session,
                                 operation == OperationSignature    ? StartedOperation::Signature
                                 : operation == OperationEncryption ? StartedOperation::Encryption
                                                                    : StartedOperation::Decryption,
                                 input.data(), input.size());
        step.store(Init);
        switch (operation)
        {
        case OperationSignature: rv = ck.C_SignInit(session, &mechanism, key); break;
        case OperationEncryption: rv = ck.C_EncryptInit(session, &mechanism, key); break;
        default: rv = ck.C_DecryptInit(session, &mechanism, key); break;
        }
        started.Initialized(rv);
        if (rv != CKR_OK)
        {
            failed = Init;
            return;
        }

        if (login != ContextLogin::None)
        {
            const CK_RV loginRv = ck.C_Login(session, CKU_CONTEXT_SPECIFIC, PinPointer(pin), PinLength(pin));
            if (loginRv != CKR_OK && loginFailed)
                loginFailed(loginRv);
        }

        // Output length: the one-call function (or the final call) without a buffer.
        step.store(Length);
        CK_ULONG outputLength = 0;
        const auto queryLength = [&]() -> CK_RV {
            outputLength = 0;
            CK_RV answer = CKR_OK;
            switch (operation)
            {
            case OperationSignature:
                if (multiPart)
                {
                    answer = ck.C_SignUpdate(session, input.data(), input.size());
                    started.Updated(answer);
                    if (answer != CKR_OK)
                        return answer;
                    answer = ck.C_SignFinal(session, nullptr, &outputLength);
                }
                else
                    answer = ck.C_Sign(session, input.data(), input.size(), nullptr, &outputLength);
                break;
            case OperationEncryption:
                answer = ck.C_Encrypt(session, input.data(), input.size(), nullptr, &outputLength);
                break;
            default:
                answer = ck.C_Decrypt(session, input.data(), input.size(), nullptr, &outputLength);
                break;
            }
            started.Answered(answer, true);
            return answer;
        };
        rv = queryLength();
        if (operation == OperationDecryption && mechanism.mechanism == CKM_AES_CCM &&
            (rv == CKR_DATA_LEN_RANGE || rv == CKR_ENCRYPTED_DATA_LEN_RANGE) &&
            parameterBlock.size() >= sizeof(CcmParamsRecord))
        {
            // The module may count the MAC as data: try again with the whole input
            // as data length, in the same parameter block, without a second login.
            reinterpret_cast<CcmParamsRecord*>(parameterBlock.data())->ulDataLen = input.size();
            step.store(Init);
            rv = ck.C_DecryptInit(session, &mechanism, key);
            started.Initialized(rv);
            if (rv == CKR_OK)
            {
                step.store(Length);
                rv = queryLength();
            }
        }
        if (rv != CKR_OK)
        {
            failed = Length;
            return;
        }

        // At least one byte: the value call needs a buffer even for an empty
        // output, or it would be one more length query.
        try
        {
            output = SecureBytes(static_cast<size_t>(std::max<CK_ULONG>(outputLength, 1)));
        }
        catch (const std::bad_alloc&)
        {
            failed = Memory;
            rv = CKR_HOST_MEMORY;
            return;
        }
        step.store(Output);
        CK_ULONG produced = outputLength;
        switch (operation)
        {
        case OperationSignature:
            rv = multiPart ? ck.C_SignFinal(session, output.data(), &produced)
                           : ck.C_Sign(session, input.data(), input.size(), output.data(), &produced);
            break;
        case OperationEncryption:
            rv = ck.C_Encrypt(session, input.data(), input.size(), output.data(), &produced);
            break;
        default:
            rv = ck.C_Decrypt(session, input.data(), input.size(), output.data(), &produced);
            break;
        }
        started.Answered(rv, false);
        if (rv != CKR_OK)
        {
            failed = Output;
            output.Release();
            return;
        }
        // A module may report more than it was given room for: only the buffer counts.
        output.Truncate(std::min<CK_ULONG>(produced, outputLength));
    }
};

// The error box of a step that failed with rv.
wxString StepError(int step, CK_RV rv)
{
    switch (step)
    {
    case OperationCalls::Length:
        return "Error " + ReturnCodeText(rv) + " occured while retreiving output data length";
    case OperationCalls::Memory:
    case OperationCalls::Output:
        return "Error " + ReturnCodeText(rv) + " occured while executing operationg";
    default:
        return "Error " + ReturnCodeText(rv) + " occured after initializing operation";
    }
}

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

    const auto calls = std::make_shared<OperationCalls>();
    std::vector<CK_BYTE>& input = calls->input;
    if (!ReadHexInput(parent, page.inputText->GetValue(), spacesTabsLineBreaks,
                      {"Input data are empty",
                       "input data field must contain an even number of hexadecimal characters",
                       "Invalid hexadecimal characters in the data field"},
                      input))
        return;

    // The parameter block and the output are overwritten when they are released.
    CK_MECHANISM& mechanism = calls->mechanism;
    mechanism = {mechanismType, nullptr, 0};
    const MechanismParameterResult parsed =
        ParseMechanismParameter(parameterText, mechanism, calls->parameterBlock, input.size(), operation);
    if (!parsed)
    {
        ShowWarning(parent, parsed.warning);
        return;
    }

    if (operation == OperationVerification)
    {
        std::vector<CK_BYTE> signature;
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

        // Every input is checked: only now is the module asked about the key.
        CK_OBJECT_CLASS keyClass = 0;
        CK_ATTRIBUTE classEntry = {CKA_CLASS, &keyClass, sizeof keyClass};
        cryptoki.C_GetAttributeValue(hSession, key, &classEntry, 1);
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

    // Every input is checked: only now is the module asked about the key, and
    // unless the key asks for a login of its own, the operation goes on in
    // the same hand-over.
    calls->session = hSession;
    calls->key = key;
    calls->operation = operation;
    calls->multiPart = multiPart;
    const CK_RV groupRv = cryptoki.RunGroup("C_GetAttributeValue", calls);
    if (groupRv != CKR_OK)
    {
        // The module was given up: the calls' object stays with its thread.
        ShowError(parent, StepError(calls->step.load(), groupRv));
        return;
    }

    if (calls->loginAsked)
    {
        // A key that asks for authentication before every use gets a context-specific login.
        ContextLogin login = ContextLogin::None;
        SecureBytes pin;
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
        calls->Perform(cryptoki, login, pin, [parent](CK_RV rv) {
            ShowError(parent, "Error " + ReturnCodeText(rv) +
                                  " occured while verifying the PIN.\n\nProceeding with signing anyway.");
        });
    }

    if (calls->failed != OperationCalls::Done)
    {
        ShowError(parent, StepError(calls->failed, calls->rv));
        return;
    }
    SecureBytes& output = calls->output;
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
