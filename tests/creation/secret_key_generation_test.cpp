// The Secret Key Generation page through the real frame: keys generated on
// SoftHSM2 and read back, every message, a vendor mechanism of NSS softokn, the
// read-back failure through the test module and the trust module's empty list.
#include "ImportFixture.h"

#include "core/LoadedModule.h"
#include "creation/SecretKeyPage.h"
#include "cryptoki/InitArgs.h"
#include "common/Ids.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>

namespace {

class SecretKeyTest : public ImportTest
{
protected:
    SecretKeyPage* page() { return secretKeyPage(); }

    // Looks the mechanism up by the number stored with each entry, so the tests do not depend on
    // the order or wording of the list.
    void SelectMechanism(CK_MECHANISM_TYPE mechanism)
    {
        wxComboBox* choice = page()->mechanismChoice;
        for (unsigned int i = 0; i < choice->GetCount(); ++i)
        {
            // An entry without this kind of data gives null and is skipped.
            auto* data = dynamic_cast<CUlongClientData*>(choice->GetClientObject(i));
            if (data && data->value == mechanism)
            {
                Select(ID_SECRET_KEY_MECHANISM, static_cast<int>(i));
                return;
            }
        }
        // Records a failure but does not stop the test, which goes on with the earlier selection.
        ADD_FAILURE() << "mechanism not offered: " << MechanismName(mechanism);
    }

    // Clears the prompts and the log first, so the returned message and the logged calls both
    // belong to this click. An empty string means that no message was shown, which is how success
    // looks on this page.
    wxString Generate()
    {
        prompts().Clear();
        log->Clear();
        Click(ID_GENERATE_SECRET_KEY);
        return prompts().Last();
    }

    CK_OBJECT_HANDLE Generated() { return ShownHandle(page()->keyHandleResult->GetValue()); }

    // ulCount of the one C_GenerateKey call (-1 when none or several).
    int TemplateCount() const
    {
        const std::vector<wxString> calls = Calls("C_GenerateKey(");
        // More than one call would make the count ambiguous, so it is reported like none at all.
        if (calls.size() != 1)
            return -1;
        // The comma in the pattern keeps 1 from matching 10. A count above 10 gives -1.
        for (int n = 0; n <= 10; ++n)
            if (calls[0].Contains(wxString::Format("ulCount = %d,", n)))
                return n;
        return -1;
    }

    // True when both rows are visible, so a false result means that at least one of them is
    // hidden.
    bool LengthRowsShown() { return page()->rows.IsShown("Key Byte Length :") && page()->rows.IsShown("CKA_VALUE_LEN :"); }
    bool TypeRowShown() { return page()->rows.IsShown("Key Type :"); }
};

} // namespace

TEST_F(SecretKeyTest, AesKeyWithLengthLabelAndId)
{
    StartSoftHsm();
    SelectMechanism(CKM_AES_KEY_GEN);
    EXPECT_TRUE(LengthRowsShown());
    EXPECT_FALSE(TypeRowShown());
    // In bytes, not bits: 32 makes a 256-bit AES key.
    page()->keyLengthText->SetValue("32");
    page()->labelText->SetValue("AES key");
    page()->idText->SetValue("01 02");
    page()->inTokenCheck->SetValue(true);
    page()->isPrivateCheck->SetValue(true);
    EXPECT_EQ(Generate(), "");
    // Two entries go with every request, as the DES3 test shows; the length, the label and the
    // identifier add three.
    EXPECT_EQ(TemplateCount(), 5);
    const CK_OBJECT_HANDLE key = Generated();
    ASSERT_NE(key, 0u);
    EXPECT_EQ(page()->keyHandleResult->GetValue(), Hex8(key));
    // The length is read back from the new key and not copied from the typed field.
    EXPECT_EQ(page()->valueLenResult->GetValue(), "32");
    EXPECT_EQ(ULongAttribute(key, CKA_CLASS), CKO_SECRET_KEY);
    EXPECT_EQ(ULongAttribute(key, CKA_KEY_TYPE), CKK_AES);
    EXPECT_EQ(ULongAttribute(key, CKA_VALUE_LEN), 32u);
    // The ASCII bytes of "AES key", with no terminating zero.
    EXPECT_EQ(AttributeHex(key, CKA_LABEL), "414553206B6579");
    EXPECT_EQ(AttributeHex(key, CKA_ID), "0102");
    EXPECT_TRUE(BoolAttribute(key, CKA_TOKEN));
    EXPECT_TRUE(BoolAttribute(key, CKA_PRIVATE));
    EXPECT_EQ(Calls("C_GenerateKey(")[0].Contains("CKM_AES_KEY_GEN"), true) << Calls("C_GenerateKey(")[0];
}

TEST_F(SecretKeyTest, Des3KeyWithNothingTyped)
{
    StartSoftHsm();
    SelectMechanism(CKM_DES3_KEY_GEN);
    // DES3 keys have a fixed size and type, so the page asks for neither.
    EXPECT_FALSE(LengthRowsShown());
    EXPECT_FALSE(TypeRowShown());
    EXPECT_EQ(Generate(), "");
    // Empty label and identifier fields add no entry, which leaves the two fixed ones.
    EXPECT_EQ(TemplateCount(), 2);
    // No length was sent, so there is none to read back and the result field stays empty.
    EXPECT_TRUE(Calls("C_GetAttributeValue(").empty());
    const CK_OBJECT_HANDLE key = Generated();
    ASSERT_NE(key, 0u);
    EXPECT_EQ(ULongAttribute(key, CKA_KEY_TYPE), CKK_DES3);
    EXPECT_FALSE(BoolAttribute(key, CKA_TOKEN));
    EXPECT_EQ(page()->valueLenResult->GetValue(), "");
}

TEST_F(SecretKeyTest, EveryMessage)
{
    StartSoftHsm();
    SelectMechanism(CKM_GENERIC_SECRET_KEY_GEN);
    struct Case
    {
        const char* length;
        const char* id;
        const char* message;
    };
    // The first five lengths fail in the page's own parser, where 4294967296 is one above the
    // limit. The identifier rows follow the count-then-digits order: "012" is odd, while "01 0\t"
    // has four characters once the space is gone. The last row alone reaches the module, and it
    // must stay last for the template count after the loop.
    const Case cases[] = {
        {"", "", "Error: Invalid value on the \"Key Byte Length\" field"},
        {"-1", "", "Error: Invalid value on the \"Key Byte Length\" field"},
        {" 16", "", "Error: Invalid value on the \"Key Byte Length\" field"},
        {"0x10", "", "Error: Invalid value on the \"Key Byte Length\" field"},
        {"4294967296", "", "Error: Invalid value on the \"Key Byte Length\" field"},
        {"16", "012", "Error: number of hex characters in ID field must be even"},
        {"16", "01 0\t", "Error: Invalid hex characters on ID field"},
        {"16", "01\n2", "Error: Invalid hex characters on ID field"},
        {"0", "", "Error: Error CKR_TEMPLATE_INCOMPLETE while generating secret key"},
    };
    // Markers that show whether a failed attempt writes to the results.
    page()->keyHandleResult->SetValue("kept");
    page()->valueLenResult->SetValue("kept too");
    for (const Case& c : cases)
    {
        page()->keyLengthText->SetValue(c.length);
        page()->idText->SetValue(c.id);
        EXPECT_EQ(Generate(), c.message) << c.length << " / " << c.id;
        EXPECT_EQ(prompts().messages.size(), 1u);
    }
    // A failure leaves the outputs as they were; 0 was sent as 0.
    EXPECT_EQ(page()->keyHandleResult->GetValue(), "kept");
    EXPECT_EQ(page()->valueLenResult->GetValue(), "kept too");
    // Counts the last row's call: the two fixed entries and the length, so a typed 0 is sent and
    // not left out.
    EXPECT_EQ(TemplateCount(), 3);

    // The module's own refusal of a length.
    SelectMechanism(CKM_AES_KEY_GEN);
    // A valid number but not an AES key size. The page leaves that judgement to the module.
    page()->keyLengthText->SetValue("17");
    page()->idText->Clear();
    EXPECT_EQ(Generate(), "Error: Error CKR_ATTRIBUTE_VALUE_INVALID while generating secret key");
    // The largest value the page accepts. The prefix alone is compared, so the test does not
    // depend on which error the module picks.
    page()->keyLengthText->SetValue("4294967295");
    EXPECT_TRUE(Generate().StartsWith("Error: Error CKR_")) << "the largest length is sent, not refused by the page";
    EXPECT_EQ(TemplateCount(), 3);
}

TEST_F(SecretKeyTest, RowsFollowTheMechanism)
{
    StartSoftHsm();
    // A parameter-generation mechanism is "another" mechanism: both rows.
    SelectMechanism(CKM_DSA_PARAMETER_GEN);
    EXPECT_TRUE(LengthRowsShown());
    EXPECT_TRUE(TypeRowShown());
    // The first key type is preselected, so the missing choice has to be made by hand on the next
    // line.
    EXPECT_EQ(page()->keyTypeChoice->GetStringSelection(), "CKK_GENERIC_SECRET");
    page()->keyTypeChoice->SetSelection(wxNOT_FOUND);
    // A valid length, so the key type is what the message has to complain about.
    page()->keyLengthText->SetValue("16");
    EXPECT_EQ(Generate(), "Error: Invalid value on the \"Key Type\" field");

    // Both length fields hold text and the type is unselected before the switch, so the checks
    // below show that changing the mechanism clears old values.
    page()->valueLenResult->SetValue("32");
    SelectMechanism(CKM_DES_KEY_GEN);
    EXPECT_FALSE(LengthRowsShown());
    EXPECT_FALSE(TypeRowShown());
    EXPECT_EQ(page()->keyLengthText->GetValue(), "");
    EXPECT_EQ(page()->valueLenResult->GetValue(), "");
    EXPECT_EQ(page()->keyTypeChoice->GetSelection(), wxNOT_FOUND);
}

TEST_F(SecretKeyTest, ReadBackFailureIsAWarning)
{
    StartTestModule();
    SelectMechanism(CKM_AES_KEY_GEN);
    page()->keyLengthText->SetValue("16");
    page()->valueLenResult->SetValue("old");
    // Set after the module is started and just before the click, so generation works and reading
    // the length back fails.
    TestModule().fail("C_GetAttributeValue", CKR_DEVICE_ERROR);
    EXPECT_EQ(Generate(),
              "Warning: Key generated with success but calling C_GetAttributeValue\non it returns error CKR_DEVICE_ERROR");
    // The key was made, so its handle is shown in spite of the warning.
    EXPECT_NE(Generated(), 0u);
    // The old length is cleared here, unlike after a failed generation, where the results are
    // kept.
    EXPECT_EQ(page()->valueLenResult->GetValue(), "");
    // Lifts the failure, because the check below reads the key through the same function.
    TestModule().fail("C_GetAttributeValue", CKR_OK);
    EXPECT_EQ(ULongAttribute(Generated(), CKA_VALUE_LEN), 16u);
}

TEST_F(SecretKeyTest, TrustModuleOffersNoMechanism)
{
    LoadModule("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so");
    ASSERT_TRUE(IsModuleLoaded());
    Menu(ID_DISABLE_WAIT_THREAD);
    InitializeModule(nullptr);
    wxTreeItemIdValue cookie;
    // The first slot has to be selected before a session can be opened on it, and the session
    // chosen before the page lists mechanisms.
    slotTree()->SelectItem(slotTree()->GetFirstChild(slotRoot(), cookie));
    Click(ID_OPEN_RO_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    Select(ID_CURRENT_SESSION, 0);
    // An empty list leaves nothing selected, which leads to the message below when the button is
    // pressed.
    EXPECT_EQ(page()->mechanismChoice->GetCount(), 0u);
    EXPECT_EQ(Generate(), "Error: Internal error occured. No selection found on mechanisms list");
}

TEST_F(SecretKeyTest, NssVendorMechanismAsksForLengthAndType)
{
    const std::string softokn = NssSoftokenPath();
    ASSERT_FALSE(softokn.empty()) << "libsoftokn3.so not found (package libnss3)";
    // Inside the settings folder, which goes after the frame (and the module) are gone.
    const std::string db = configDir + "/nssdb";
    std::string output;
    // The directory is made first, because certutil creates its database in one that exists.
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(db)), 0);
    ASSERT_EQ(RunCommand("certutil -N --empty-password -d sql:" + ShellQuote(db), &output), 0) << output;

    Menu(ID_DISABLE_WAIT_THREAD);
    LoadModule(softokn);
    ASSERT_TRUE(IsModuleLoaded());
    // utf8_str() points into the string's own buffer: the string is kept.
    const wxString parameterText = BuildNssParameters(wxString::FromUTF8("sql:" + db), "", "", "secmod.db", false);
    const wxScopedCharBuffer parameters = parameterText.utf8_str();
    InitializeArgs args;
    // The arguments are given a raw pointer into the parameter text, so that buffer has to live
    // until InitializeModule has returned.
    FillInitializeArgs(args, false, true, false, parameters.data());
    InitializeModule(&args);
    ASSERT_TRUE(moduleInitialized()) << prompts().Last();
    wxTreeItemIdValue cookie;
    slotTree()->SelectItem(slotTree()->GetFirstChild(slotRoot(), cookie));
    Click(ID_OPEN_RW_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    Select(ID_CURRENT_SESSION, 0);

    // The vendor key-generation mechanisms that NSS lists with CKF_GENERATE.
    std::vector<CK_MECHANISM_TYPE> vendor;
    for (unsigned int i = 0; i < page()->mechanismChoice->GetCount(); ++i)
    {
        auto* data = dynamic_cast<CUlongClientData*>(page()->mechanismChoice->GetClientObject(i));
        // Vendor mechanisms are the ones with the top bit of the 32-bit range set, so a mask picks
        // them out of the list.
        if (data && (data->value & CKM_VENDOR_DEFINED))
            vendor.push_back(data->value);
    }
    ASSERT_FALSE(vendor.empty());
    // NSS's generator at 0xCE53436B needs no parameter: both rows, the first key
    // type preselected, and both entries sent.
    const CK_MECHANISM_TYPE nssKeyGen = 0xCE53436B;
    // Checked first, so a NSS build without this mechanism fails here with a clear cause.
    ASSERT_NE(std::find(vendor.begin(), vendor.end(), nssKeyGen), vendor.end());
    SelectMechanism(nssKeyGen);
    EXPECT_TRUE(LengthRowsShown());
    EXPECT_TRUE(TypeRowShown());
    EXPECT_EQ(page()->keyTypeChoice->GetStringSelection(), "CKK_GENERIC_SECRET");
    page()->keyLengthText->SetValue("16");
    const wxString message = Generate();
    // The two fixed entries, the length and the key type.
    EXPECT_EQ(TemplateCount(), 4);
    // As in the read-back test, the warning concerns the length alone and the key exists.
    EXPECT_NE(Generated(), 0u);
    // The key it makes has no CKA_VALUE_LEN to read back.
    EXPECT_TRUE(message.StartsWith("Warning: Key generated with success but calling C_GetAttributeValue\non it returns "
                                   "error CKR_"))
        << message;
    EXPECT_EQ(page()->valueLenResult->GetValue(), "");

    // Another vendor mechanism wants a parameter, which the page does not give.
    SelectMechanism(vendor[0]);
    EXPECT_EQ(Generate(), "Error: Error CKR_MECHANISM_PARAM_INVALID while generating secret key");

    // AES on NSS: the length row alone, and the key read back.
    SelectMechanism(CKM_AES_KEY_GEN);
    EXPECT_FALSE(TypeRowShown());
    // 24 bytes, a 192-bit key. Unlike the vendor key above, this one has a length to read back, so
    // no warning appears.
    page()->keyLengthText->SetValue("24");
    EXPECT_EQ(Generate(), "");
    EXPECT_EQ(page()->valueLenResult->GetValue(), "24");
}
