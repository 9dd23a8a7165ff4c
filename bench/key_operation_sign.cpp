// Times RSA-2048 PKCS#1 signatures made through the Key Operation page's
// "Perform" in the real main window (logging on, log window hidden) against the
// same module calls made directly through the function list. SoftHSM2, one
// token, a session key pair. The signatures are made in rounds of 50 of each
// side, one side then the other, the order changing every round; reported are
// the totals per signature and the median and range of the rounds' own ratios,
// in wall and processor time (the process's, all threads). Run the benches one
// at a time: the machine's other load shows in wall times. Run under a display:
//   xvfb-run -a build/bench/bench_key_operation_sign [signatures]
#include "BenchSupport.h"

#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/ScriptedPrompts.h"
#include "gui/TestApp.h"
#include "operations/KeyOperationPage.h"
#include "sessions/SessionData.h"
#include "slots/SlotTree.h"
#include "common/Ids.h"
#include "module/ModuleHost.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/FrameServices.h"
#include "ui/MyFrame.h"
#include "ui/MyLogWindow.h"
#include "ui/Settings.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

using namespace bench;

namespace {

// What one "Perform" of a one-part signature asks the module: the key's class,
// its CKA_ALWAYS_AUTHENTICATE, the init, the length and the signature.
bool DirectSignature(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                     std::vector<CK_BYTE>& data, std::vector<CK_BYTE>& signature)
{
    CK_OBJECT_CLASS keyClass = 0;
    CK_ATTRIBUTE classEntry = {CKA_CLASS, &keyClass, sizeof keyClass};
    f->C_GetAttributeValue(session, key, &classEntry, 1);
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE alwaysEntry = {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
    f->C_GetAttributeValue(session, key, &alwaysEntry, 1);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    if (f->C_SignInit(session, &mechanism, key) != CKR_OK)
        return false;
    CK_ULONG length = 0;
    if (f->C_Sign(session, data.data(), data.size(), nullptr, &length) != CKR_OK)
        return false;
    signature.resize(length);
    return f->C_Sign(session, data.data(), data.size(), signature.data(), &length) == CKR_OK;
}

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;

    SoftHsmEnv env;
    std::string output;
    CK_SLOT_ID slot = 0;
    if (!env.InitToken("bench", "12345678", "1234", &slot, &output))
    {
        std::fprintf(stderr, "token: %s\n", output.c_str());
        return 1;
    }
    const std::string configDir = MakeTempDir("keystead-bench");
    setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    ScriptedPrompts::Scope prompts;
    auto config = OpenSettings();
    auto* frame = new MyFrame(nullptr, wxID_ANY, "bench", config.get());
    frame->GetMenuBar()->Check(ID_DISABLE_WAIT_THREAD, true);
    frame->Module().Load(SoftHsmEnv::ModulePath());
    frame->Module().Initialize(nullptr);
    if (!frame->Module().IsInitialized())
    {
        std::fprintf(stderr, "could not initialize SoftHSM2\n");
        return 1;
    }
    frame->LogWindow()->Show(false);

    // A R/W session on the token through the page, the user logged in.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = frame->Slots().Tree()->GetFirstChild(frame->Slots().Root(), cookie); node.IsOk();
         node = frame->Slots().Tree()->GetNextChild(frame->Slots().Root(), cookie))
    {
        auto* data = dynamic_cast<CSlotsListItemData*>(frame->Slots().Tree()->GetItemData(node));
        if (data && data->slotID == slot)
            frame->Slots().Tree()->SelectItem(node);
    }
    frame->Sessions().OpenSession(true);
    auto* sessionData = frame->Sessions().CurrentSessionData();
    if (!sessionData)
    {
        std::fprintf(stderr, "no session: %s\n", prompts->Last().utf8_str().data());
        return 1;
    }
    const CK_SESSION_HANDLE session = sessionData->sessionHandle;
    CK_FUNCTION_LIST_PTR f = frame->Module().Cryptoki().GetFunctionList();
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    f->C_Login(session, CKU_USER, pin, sizeof pin);

    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {1, 0, 1};
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                                     {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
    CK_MECHANISM generation = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    if (f->C_GenerateKeyPair(session, &generation, publicTemplate, 3, privateTemplate, 1, &publicKey, &privateKey) !=
        CKR_OK)
    {
        std::fprintf(stderr, "key pair generation failed\n");
        return 1;
    }

    std::vector<CK_BYTE> data(32);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<CK_BYTE>(i);
    std::vector<CK_BYTE> signature;

    KeyOperationPage* page = frame->Pages().keyOperationPage;
    page->operationChoice->SetSelection(0);
    page->mechanismChoice->SetSelection(page->mechanismChoice->FindString("CKM_RSA_PKCS", true));
    page->keyHandleText->SetValue(wxString::Format("%lX", privateKey));
    page->inputText->SetValue("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    wxCommandEvent perform(wxEVT_BUTTON, ID_PERFORM_KEY_OPERATION);
    perform.SetEventObject(page->performButton);

    // Warm-up of both paths.
    for (int i = 0; i < 10; ++i)
    {
        DirectSignature(f, session, privateKey, data, signature);
        page->performButton->ProcessWindowEvent(perform);
    }

    // The two paths alternate in rounds, so that a change in the machine's load
    // during the run weighs on both alike.
    const int batch = 50;
    bool failed = false;
    Rounds sides;   // A direct, B "Perform"
    for (int done = 0; done < rounds && !failed; done += batch)
    {
        const int count = std::min(batch, rounds - done);
        sides.Run(
            [&] {
                for (int i = 0; i < count; ++i)
                    if (!DirectSignature(f, session, privateKey, data, signature))
                        failed = true;
            },
            [&] {
                for (int i = 0; i < count; ++i)
                    page->performButton->ProcessWindowEvent(perform);
                frame->LogWindow()->Flush();
            });
    }
    if (failed)
    {
        std::fprintf(stderr, "direct signature failed\n");
        return 1;
    }
    double direct = 0, handler = 0, directCpu = 0, handlerCpu = 0;
    for (size_t r = 0; r < sides.Count(); ++r)
    {
        direct += sides.A(r).wall;
        directCpu += sides.A(r).cpu;
        handler += sides.B(r).wall;
        handlerCpu += sides.B(r).cpu;
    }

    const bool clean = prompts->messages.empty() && page->outputText->GetValue().length() == 512;
    std::printf("RSA-2048 CKM_RSA_PKCS signatures on SoftHSM2, %d each\n", rounds);
    std::printf("direct calls: %.3f ms per signature (processor time %.3f ms)\n", direct * 1e3 / rounds,
                directCpu * 1e3 / rounds);
    std::printf("Key Operation \"Perform\" (logging on, log window hidden): %.3f ms per signature, ratio %.3fx "
                "(processor time %.3f ms, ratio %.3fx)\n",
                handler * 1e3 / rounds, handler / direct, handlerCpu * 1e3 / rounds, handlerCpu / directCpu);
    std::printf("\"Perform\" / direct, %s (%zu rounds of %d)\n", sides.RatioText().c_str(), sides.Count(), batch);
    if (!clean)
        std::printf("unexpected: %s\n", prompts->Last().utf8_str().data());

    delete frame;
    config.reset();
    RemoveTree(configDir);
    return clean ? 0 : 1;
}
