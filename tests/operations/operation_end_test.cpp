// An operation that the Key Operation or Digest page gives up on after its Init
// call is ended, so that the session serves the next operation: the test module
// in front of SoftHSM2 (Cryptoki 2.40), which keeps an operation after a length
// query and after CKR_BUFFER_TOO_SMALL and refuses an Init without mechanism,
// and the same module presented as a Cryptoki 3.0 module.
#include "OperationFixture.h"

#include "core/LoadedModule.h"
#include "cryptoki/CryptokiObject.h"
#include "operations/DigestPage.h"
#include "operations/KeyOperationPage.h"
#include "common/Ids.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

namespace {

enum { SIGN = 0, VERIFY = 1, ENCRYPT = 2, DECRYPT = 3 };

const wxString sha256Abc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
// An output length no buffer can have: 2^63-1.
const CK_ULONG absurd = ~CK_ULONG(0) >> 1;

// The frame's function list swapped for a copy of it in which C_GetInfo reports
// the chosen Cryptoki version, the Init functions given a null mechanism either
// end the session's active operation, as a PKCS#11 3.0 module does, or pass the
// call on (SoftHSM2 refuses it), and the length queries of C_Sign and C_Digest
// may answer 0.
struct ModuleDouble
{
    static inline CK_FUNCTION_LIST_PTR real = nullptr;
    static inline CK_FUNCTION_LIST list = {};
    static inline CK_VERSION version = {2, 40};
    static inline bool endsOnNullMechanism = false;
    static inline bool queriesAnswerZero = false;

    // What a null-mechanism Init ends: the kind and data of the last length query.
    enum Pending { None, Sign, SignFinal, Encrypt, Decrypt, Digest };
    static inline Pending pending = None;
    static inline std::vector<CK_BYTE> pendingData;

    static void Install(CCryptoki& cryptoki)
    {
        real = cryptoki.GetFunctionList();
        list = *real;
        list.C_GetInfo = GetInfo;
        list.C_SignInit = SignInit;
        list.C_EncryptInit = EncryptInit;
        list.C_DecryptInit = DecryptInit;
        list.C_DigestInit = DigestInit;
        list.C_Sign = SignCall;
        list.C_SignFinal = SignFinalCall;
        list.C_Encrypt = EncryptCall;
        list.C_Decrypt = DecryptCall;
        list.C_Digest = DigestCall;
        cryptoki.SetFunctionList(&list);
    }
    static void Remove(CCryptoki& cryptoki)
    {
        if (real)
            cryptoki.SetFunctionList(real);
        real = nullptr;
        version = {2, 40};
        endsOnNullMechanism = queriesAnswerZero = false;
        pending = None;
    }

    static CK_RV GetInfo(CK_INFO_PTR info)
    {
        const CK_RV rv = real->C_GetInfo(info);
        if (rv == CKR_OK)
            info->cryptokiVersion = version;
        return rv;
    }

    static void Note(Pending kind, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR output)
    {
        if (output == nullptr)
        {
            pending = kind;
            pendingData.assign(data, data + length);
        }
    }
    static CK_RV SignCall(CK_SESSION_HANDLE s, CK_BYTE_PTR d, CK_ULONG n, CK_BYTE_PTR o, CK_ULONG_PTR on)
    {
        Note(Sign, d, n, o);
        const CK_RV rv = real->C_Sign(s, d, n, o, on);
        if (rv == CKR_OK && o == nullptr && queriesAnswerZero)
            *on = 0;
        return rv;
    }
    static CK_RV SignFinalCall(CK_SESSION_HANDLE s, CK_BYTE_PTR o, CK_ULONG_PTR on)
    {
        Note(SignFinal, nullptr, 0, o);
        return real->C_SignFinal(s, o, on);
    }
    static CK_RV EncryptCall(CK_SESSION_HANDLE s, CK_BYTE_PTR d, CK_ULONG n, CK_BYTE_PTR o, CK_ULONG_PTR on)
    {
        Note(Encrypt, d, n, o);
        return real->C_Encrypt(s, d, n, o, on);
    }
    static CK_RV DecryptCall(CK_SESSION_HANDLE s, CK_BYTE_PTR d, CK_ULONG n, CK_BYTE_PTR o, CK_ULONG_PTR on)
    {
        Note(Decrypt, d, n, o);
        return real->C_Decrypt(s, d, n, o, on);
    }
    static CK_RV DigestCall(CK_SESSION_HANDLE s, CK_BYTE_PTR d, CK_ULONG n, CK_BYTE_PTR o, CK_ULONG_PTR on)
    {
        Note(Digest, d, n, o);
        const CK_RV rv = real->C_Digest(s, d, n, o, on);
        if (rv == CKR_OK && o == nullptr && queriesAnswerZero)
            *on = 0;
        return rv;
    }

    // A 3.0 module's cancel, made of the 2.40 target's calls: the operation is
    // finished and its output dropped.
    static CK_RV EndPending(CK_SESSION_HANDLE s)
    {
        std::vector<CK_BYTE> room(64 * 1024);
        CK_ULONG length = room.size();
        CK_BYTE_PTR data = pendingData.data();
        const CK_ULONG size = pendingData.size();
        switch (pending)
        {
        case Sign: real->C_Sign(s, data, size, room.data(), &length); break;
        case SignFinal: real->C_SignFinal(s, room.data(), &length); break;
        case Encrypt: real->C_Encrypt(s, data, size, room.data(), &length); break;
        case Decrypt: real->C_Decrypt(s, data, size, room.data(), &length); break;
        case Digest: real->C_Digest(s, data, size, room.data(), &length); break;
        case None: break;
        }
        pending = None;
        return CKR_OK;
    }
    static CK_RV SignInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k)
    {
        return !m && endsOnNullMechanism ? EndPending(s) : real->C_SignInit(s, m, k);
    }
    static CK_RV EncryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k)
    {
        return !m && endsOnNullMechanism ? EndPending(s) : real->C_EncryptInit(s, m, k);
    }
    static CK_RV DecryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k)
    {
        return !m && endsOnNullMechanism ? EndPending(s) : real->C_DecryptInit(s, m, k);
    }
    static CK_RV DigestInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m)
    {
        return !m && endsOnNullMechanism ? EndPending(s) : real->C_DigestInit(s, m);
    }
};

class OperationEndTest : public OperationTest
{
protected:
    void TearDown() override
    {
        if (frame)
            ModuleDouble::Remove(Cryptoki());
        OperationTest::TearDown();
    }

    wxString Digest(const wxString& text)
    {
        DigestPage* page = digestPage();
        EXPECT_TRUE(SelectMechanism(page->mechanismChoice, "CKM_SHA256"));
        page->inputText->SetValue(text);
        page->digestAsTextCheck->SetValue(true);
        page->digestResult->ChangeValue("previous");
        prompts().Clear();
        Click(ID_PERFORM_DIGEST);
        return prompts().Last();
    }
};

} // namespace

TEST_F(OperationEndTest, AnOperationGivenUpIsEndedAndTheSessionServesTheNextOnes)
{
    TestModuleSwitches module;
    StartLoggedIn(TestModulePath());
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, false, 1024);
    ASSERT_EQ(Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0A0B"), "");
    const wxString cipher = Output();
    ASSERT_EQ(cipher.length(), 256u);

    const wxString noMemory = "Error: Error CKR_HOST_MEMORY occured while executing operationg";
    const wxString tooSmall = "Error: Error CKR_BUFFER_TOO_SMALL occured while executing operationg";
    const wxString noDigestMemory =
        "Error: Error CKR_HOST_MEMORY occured while calling C_Digest function to get digest result";
    const wxString digestTooSmall =
        "Error: Error CKR_BUFFER_TOO_SMALL occured while calling C_Digest function to get digest result";

    const std::function<wxString()> sign = [&] { return Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"); };
    const std::function<wxString()> signParts = [&] {
        return Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102", "", true);
    };
    const std::function<wxString()> encrypt = [&] { return Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0102"); };
    const std::function<wxString()> decrypt = [&] { return Perform(DECRYPT, "CKM_RSA_PKCS", privateKey, cipher); };
    const std::function<wxString()> digest = [&] { return Digest("abc"); };

    struct Case
    {
        const char* what;
        CK_VERSION version;        // what C_GetInfo reports
        bool endsOnNullMechanism;  // the module ends an operation on an Init without mechanism
        std::function<void()> misbehave;
        const std::function<wxString()>* command;
        wxString message;
        const char* init;      // the operation's Init function
        const char* call;      // its one-call (or final) function
        size_t calls;          // how many calls of it the command makes in all
        bool nullInit;         // whether the command calls the Init without mechanism
    };
    const CK_VERSION v240 = {2, 40}, v30 = {3, 0};
    const auto lie = [&](const char* function) { return [&module, function] { module.reportedLength(function, absurd, 0); }; };
    const auto refuseOnce = [&](const char* function, unsigned long skip) {
        return [&module, function, skip] { module.failOnce(function, skip, CKR_BUFFER_TOO_SMALL); };
    };
    const Case cases[] = {
        // Cryptoki 2.40: the call the module waits for, with room for the output, finishes it.
        {"absurd signature length", v240, false, lie("C_Sign"), &sign, noMemory, "C_SignInit(", "C_Sign(", 2, false},
        {"absurd final length", v240, false, lie("C_SignFinal"), &signParts, noMemory, "C_SignInit(", "C_SignFinal(", 2,
         false},
        {"absurd cipher length", v240, false, lie("C_Encrypt"), &encrypt, noMemory, "C_EncryptInit(", "C_Encrypt(", 2,
         false},
        {"absurd plain length", v240, false, lie("C_Decrypt"), &decrypt, noMemory, "C_DecryptInit(", "C_Decrypt(", 2,
         false},
        {"absurd digest length", v240, false, lie("C_Digest"), &digest, noDigestMemory, "C_DigestInit(", "C_Digest(", 2,
         false},
        {"signature buffer too small", v240, false, refuseOnce("C_Sign", 1), &sign, tooSmall, "C_SignInit(", "C_Sign(", 3,
         false},
        {"plain buffer too small", v240, false, refuseOnce("C_Decrypt", 1), &decrypt, tooSmall, "C_DecryptInit(",
         "C_Decrypt(", 3, false},
        {"digest buffer too small", v240, false, refuseOnce("C_Digest", 1), &digest, digestTooSmall, "C_DigestInit(",
         "C_Digest(", 3, false},
        // A length query answered with CKR_BUFFER_TOO_SMALL keeps the operation too.
        {"length query too small", v240, false, refuseOnce("C_Sign", 0), &sign,
         "Error: Error CKR_BUFFER_TOO_SMALL occured while retreiving output data length", "C_SignInit(", "C_Sign(", 2,
         false},
        // An output length of 0: the value call still gets a buffer (a null one would
        // be one more length query and leave the operation active), which the module
        // finds too small.
        {"signature length 0", v240, false, [] { ModuleDouble::queriesAnswerZero = true; }, &sign, tooSmall,
         "C_SignInit(", "C_Sign(", 3, false},
        {"digest length 0", v240, false, [] { ModuleDouble::queriesAnswerZero = true; }, &digest, digestTooSmall,
         "C_DigestInit(", "C_Digest(", 3, false},
        // Cryptoki 3.0: the Init without mechanism ends it, nothing more is called.
        {"3.0, absurd signature length", v30, true, lie("C_Sign"), &sign, noMemory, "C_SignInit(", "C_Sign(", 1, true},
        {"3.0, absurd plain length", v30, true, lie("C_Decrypt"), &decrypt, noMemory, "C_DecryptInit(", "C_Decrypt(", 1,
         true},
        {"3.0, absurd digest length", v30, true, lie("C_Digest"), &digest, noDigestMemory, "C_DigestInit(", "C_Digest(",
         1, true},
        // A module that says 3.0 but refuses the Init without mechanism: finished as in 2.40.
        {"3.0 refusing, absurd cipher length", v30, false, lie("C_Encrypt"), &encrypt, noMemory, "C_EncryptInit(",
         "C_Encrypt(", 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        module.reset();
        OpenOn(slots[0], true);
        ModuleDouble::Install(Cryptoki());
        ModuleDouble::version = c.version;
        ModuleDouble::endsOnNullMechanism = c.endsOnNullMechanism;
        c.misbehave();
        log->Clear();
        EXPECT_EQ((*c.command)(), c.message);
        EXPECT_EQ(Calls(c.call).size(), c.calls) << log->Transcript();
        size_t nullInits = 0;
        for (const wxString& call : Calls(c.init))
            nullInits += call.Contains("pMechanism = NULL") ? 1 : 0;
        EXPECT_EQ(nullInits, c.nullInit ? 1u : 0u) << log->Transcript();
        module.reset();
        ModuleDouble::Remove(Cryptoki());

        // The same session serves the next operations, and the user sees their results.
        EXPECT_EQ(Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0102"), "");
        EXPECT_EQ(Output().length(), 256u);
        EXPECT_EQ(Digest("abc"), "");
        EXPECT_EQ(digestPage()->digestResult->GetValue(), sha256Abc);
        EXPECT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "");
        EXPECT_EQ(Output().length(), 256u);
    }
}
