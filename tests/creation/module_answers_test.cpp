// What the creation pages make of a module's odd answers, through the real frame
// with the test module in front of SoftHSM2: an object-making call that answers
// CKR_OK with the invalid handle 0, and the texts of a refused EC import.
#include "ImportFiles.h"
#include "ImportFixture.h"

#include "creation/CertificatePage.h"
#include "creation/DataObjectPage.h"
#include "creation/EcKeyPage.h"
#include "creation/Pkcs12Page.h"
#include "creation/RsaKeyPage.h"
#include "creation/SecretKeyPage.h"
#include "common/Ids.h"

#include <dlfcn.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <functional>

using importfiles::Path;

namespace {

class ModuleAnswersTest : public ImportTest
{
protected:
    // ktm_zero_handle of the loaded test module.
    int ZeroHandle(const char* function, unsigned long skip)
    {
        void* module = dlopen(KEYSTEAD_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
        if (!module)
        {
            ADD_FAILURE() << "test module not loaded";
            return 0;
        }
        auto zero = reinterpret_cast<int (*)(const char*, unsigned long)>(dlsym(module, "ktm_zero_handle"));
        dlclose(module);
        if (!zero)
        {
            ADD_FAILURE() << "ktm_zero_handle missing";
            return 0;
        }
        return zero(function, skip);
    }

    // Presses the button; returns every message shown.
    std::vector<wxString> Press(int id)
    {
        prompts().Clear();
        log->Clear();
        Click(id);
        std::vector<wxString> shown;
        for (const RecordedMessage& message : prompts().messages)
            shown.push_back(message.caption + ": " + message.text);
        return shown;
    }

    // Log records of calls made after the first record that starts with `call`.
    std::vector<wxString> CallsAfter(const wxString& call) const
    {
        std::vector<wxString> after;
        bool seen = false;
        for (const wxString& record : log->Records())
        {
            if (seen && record.StartsWith("C_") && record.Contains("("))
                after.push_back(record);
            if (record.StartsWith(call))
                seen = true;
        }
        return after;
    }

    wxString Pkcs12Import(const std::string& file)
    {
        pkcs12Page()->fileText->SetValue(wxString::FromUTF8(Path(file)));
        pkcs12Page()->passwordText->SetValue("secret");
        const std::vector<wxString> shown = Press(ID_PKCS12_IMPORT);
        return shown.empty() ? wxString() : shown.back();
    }

};

} // namespace

// A module that says CKR_OK but hands back no object is reported as at fault,
// nothing is shown as made, and nothing further is asked of it.
TEST_F(ModuleAnswersTest, SuccessWithoutAnObjectHandleIsTheModulesFault)
{
    StartTestModule();
    struct Case
    {
        const char* what;
        const char* function;
        std::function<void()> fill;
        int button;
        std::function<wxString()> shownHandle;
    };
    const Case cases[] = {
        {"RSA key pair", "C_GenerateKeyPair",
         [&] {
             rsaKeyPage()->modulusBitsText->SetValue("1024");
             rsaKeyPage()->publicExponentText->SetValue("010001");
         },
         ID_GENERATE_RSA_KEY_PAIR,
         [&] { return rsaKeyPage()->publicHandleResult->GetValue() + rsaKeyPage()->privateHandleResult->GetValue(); }},
        {"EC key pair", "C_GenerateKeyPair", [] {}, ID_GENERATE_EC_KEY_PAIR,
         [&] { return ecKeyPage()->publicHandleResult->GetValue() + ecKeyPage()->privateHandleResult->GetValue(); }},
        {"secret key", "C_GenerateKey",
         [&] {
             const int index = secretKeyPage()->mechanismChoice->FindString("CKM_AES_KEY_GEN");
             ASSERT_NE(index, wxNOT_FOUND);
             Select(ID_SECRET_KEY_MECHANISM, index);
             secretKeyPage()->keyLengthText->SetValue("16");
         },
         ID_GENERATE_SECRET_KEY, [&] { return secretKeyPage()->keyHandleResult->GetValue(); }},
        {"certificate", "C_CreateObject", [&] { certificatePage()->valueText->SetValue("3000"); }, ID_CERT_CREATE,
         [&] { return certificatePage()->certHandleResult->GetValue(); }},
        {"data object", "C_CreateObject", [&] { dataObjectPage()->valueText->SetValue("0102"); },
         ID_DATA_OBJECT_CREATE, [&] { return dataObjectPage()->handleText->GetValue(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.fill();
        ASSERT_EQ(ZeroHandle(c.function, 0), 1);
        const std::vector<wxString> shown = Press(c.button);
        ASSERT_EQ(shown.size(), 1u) << shown.back();
        EXPECT_EQ(shown[0], "Error: " + wxString(c.function) + " returned CKR_OK but no object handle");
        EXPECT_EQ(c.shownHandle(), "");
        EXPECT_EQ(CallsAfter(wxString(c.function) + "(").size(), 0u);
    }
    EXPECT_TRUE(Objects().empty());
}

// The PKCS#12 import treats each object it makes the same way, and its texts
// name the kind of key: RSA for RSA keys, EC for EC keys.
TEST_F(ModuleAnswersTest, Pkcs12ImportTextsNameTheKeyAndItsMissingHandle)
{
    StartTestModule();
    const Control control = TestModule();
    ASSERT_NE(control.failOnce, nullptr);
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, true);

    // The private key without a handle: the import stops there.
    ASSERT_EQ(ZeroHandle("C_CreateObject", 0), 1);
    EXPECT_EQ(Pkcs12Import("ec.p12"),
              "Error: C_CreateObject returned CKR_OK but no object handle while creating the EC private key");
    EXPECT_EQ(Calls("C_CreateObject(").size(), 1u);
    EXPECT_TRUE(pkcs12Page()->privateHandleResult->IsEmpty());

    ASSERT_EQ(control.failOnce("C_CreateObject", 0, CKR_TEMPLATE_INCONSISTENT), 1);
    EXPECT_EQ(Pkcs12Import("ec.p12"),
              "Error: Error CKR_TEMPLATE_INCONSISTENT occured while creating the EC private key");

    // The public key without a handle: the question offers to delete the private key.
    struct Case
    {
        const char* file;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {"ec.p12", "EC Public Key Creation Failed",
         "C_CreateObject returned CKR_OK but no object handle while creating the EC public key.\n"
         "Do you want to delete the private key that have been loaded before?"},
        {"user.p12", "RSA Public Key Creation Failed",
         "C_CreateObject returned CKR_OK but no object handle while creating the RSA public key.\n"
         "Do you want to delete the private key that have been loaded before?"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(ZeroHandle("C_CreateObject", 1), 1);
        prompts().yesNoAnswers.push_back(true);
        EXPECT_EQ(Pkcs12Import(c.file), "");
        ASSERT_EQ(prompts().questions.size(), 1u);
        EXPECT_EQ(prompts().questions[0].caption, c.caption);
        EXPECT_EQ(prompts().questions[0].text, c.text);
        EXPECT_TRUE(pkcs12Page()->privateHandleResult->IsEmpty());
        EXPECT_TRUE(pkcs12Page()->publicHandleText->IsEmpty());
        EXPECT_TRUE(pkcs12Page()->certHandleResult->IsEmpty());
        EXPECT_TRUE(Objects().empty());
    }

    // The certificate without a handle: the keys may be deleted again.
    ASSERT_EQ(ZeroHandle("C_CreateObject", 2), 1);
    prompts().yesNoAnswers.push_back(false);
    EXPECT_EQ(Pkcs12Import("ec.p12"), "");
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "Certificate Creation Failed");
    EXPECT_EQ(prompts().questions[0].text,
              "C_CreateObject returned CKR_OK but no object handle while creating the certificate.\n"
              "Do you want to delete the private key and the public key that have been loaded before?");
    EXPECT_FALSE(pkcs12Page()->privateHandleResult->IsEmpty());
    EXPECT_FALSE(pkcs12Page()->publicHandleText->IsEmpty());
    EXPECT_TRUE(pkcs12Page()->certHandleResult->IsEmpty());
    EXPECT_EQ(Objects().size(), 2u);
}

// The password leaves its field once an import used it, whatever the outcome.
TEST_F(ModuleAnswersTest, Pkcs12PasswordIsEmptiedAfterEachImport)
{
    StartSoftHsm();
    struct Case
    {
        const char* file;
        const char* password;
        const char* last;
    };
    const Case cases[] = {
        {"user.p12", "secret", ""},
        {"user.p12", "wrong", "Error: failed to decrypt file content. The password is probably invalid"},
        {"junk.bin", "secret", "Error: Invalid Pkcs#12 file format"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file + std::string(" ") + c.password);
        pkcs12Page()->fileText->SetValue(wxString::FromUTF8(Path(c.file)));
        pkcs12Page()->passwordText->SetValue(c.password);
        const std::vector<wxString> shown = Press(ID_PKCS12_IMPORT);
        EXPECT_EQ(shown.empty() ? wxString() : shown.back(), c.last);
        EXPECT_EQ(pkcs12Page()->passwordText->GetValue(), "");
    }
}
