// "Generate RSA Key Pair" through the real frame on SoftHSM2, NSS softokn and
// the test module.
#include "operations/OperationFixture.h"

#include "core/LoadedModule.h"
#include "creation/RsaKeyPage.h"
#include "common/Ids.h"
#include "vocab/NumberText.h"

#include <openssl/evp.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace {

// Shared by the fixture's tests as the exact text of the question, line break included.
const wxString idQuestion =
    "The CKA_ID attribute is not available on the generated keys.\nDo you want to set it from the modulus value?";

class RsaKeyPairTest : public OperationTest
{
protected:
    RsaKeyPage* page() { return rsaKeyPage(); }

    // Sets the text fields and the decrypt switch each time, so the defaults clear what an earlier
    // call typed. The token and private check boxes are not touched and keep their state between
    // calls.
    void Fill(const wxString& bits, const wxString& exponent, const wxString& label = "", const wxString& id = "",
              bool noDecrypt = false)
    {
        page()->modulusBitsText->SetValue(bits);
        page()->publicExponentText->SetValue(exponent);
        page()->labelText->SetValue(label);
        page()->idText->SetValue(id);
        page()->privateNoDecryptCheck->SetValue(noDecrypt);
    }

    // Presses the button; returns the messages as "Caption: text" lines.
    std::vector<wxString> Generate()
    {
        // Tests queue their yes or no answers before calling Generate, so this must drop the
        // recorded prompts and leave the queued answers.
        prompts().Clear();
        Click(ID_GENERATE_RSA_KEY_PAIR);
        std::vector<wxString> shown;
        // Questions are recorded apart from messages, so a run with a question and two messages
        // returns two lines.
        for (const RecordedMessage& m : prompts().messages)
            shown.push_back(m.caption + ": " + m.text);
        return shown;
    }

    // Turns a result field back into a handle for reading the key itself. Text that does not parse
    // records a failure.
    CK_OBJECT_HANDLE Handle(wxTextCtrl* field)
    {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        EXPECT_TRUE(ParseHandle(field->GetValue(), handle)) << field->GetValue();
        return handle;
    }

    static std::vector<CK_BYTE> Sha1(const std::vector<CK_BYTE>& data)
    {
        std::vector<CK_BYTE> digest(20);
        unsigned int size = 0;
        EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr), 1);
        return digest;
    }
};

} // namespace

TEST_F(RsaKeyPairTest, GeneratesAPairAndSetsTheIdentifierComputedFromTheModulus)
{
    StartLoggedIn();
    Fill("2048", "10001");
    // Queued before the click, because the question comes up while the button's handler runs.
    prompts().yesNoAnswers.push_back(true);
    const std::vector<wxString> shown = Generate();

    const CK_OBJECT_HANDLE publicKey = Handle(page()->publicHandleResult);
    const CK_OBJECT_HANDLE privateKey = Handle(page()->privateHandleResult);
    // At least eight upper-case hex digits, padded with zeros: handle 2 reads 0x00000002.
    EXPECT_EQ(page()->publicHandleResult->GetValue(), wxString::Format("0x%.8lX", publicKey));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], wxString::Format("Information: Key pair generated with success.\nPublic key handle = "
                                         "0x%.8lX\nPrivate key handle = 0x%.8lX",
                                         publicKey, privateKey));
    EXPECT_EQ(shown[1], "Information: The computed ID has been set with success");
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "Computation of CKA_ID");
    EXPECT_EQ(prompts().questions[0].text, idQuestion);
    EXPECT_EQ(prompts().questions[0].icon, wxICON_QUESTION);

    // Read from the key and not from the page, so the field and the identifier below are checked
    // against an independent value.
    const std::vector<CK_BYTE> modulus = ReadAttribute(privateKey, CKA_MODULUS);
    ASSERT_EQ(modulus.size(), 256u);
    EXPECT_EQ(page()->modulusResult->GetValue(), Hex(modulus));
    std::vector<CK_BYTE> positive = modulus;
    // The page hashes the modulus as a positive number, so the expected digest needs the zero byte
    // when the top bit is set. The modulus is random, but its highest bit normally is set for an
    // exact key size.
    if (modulus[0] >= 0x80)
        positive.insert(positive.begin(), 0);
    const std::vector<CK_BYTE> id = Sha1(positive);
    EXPECT_EQ(page()->idResult->GetValue(), Hex(id));
    EXPECT_EQ(ReadAttribute(publicKey, CKA_ID), id);
    EXPECT_EQ(ReadAttribute(privateKey, CKA_ID), id);
    EXPECT_EQ(ReadAttribute(publicKey, CKA_MODULUS_BITS).size(), sizeof(CK_ULONG));
    // No box was ticked, so the private key is a private object that lives in the session.
    EXPECT_EQ(ReadBool(privateKey, CKA_PRIVATE), CK_TRUE);
    EXPECT_EQ(ReadBool(privateKey, CKA_TOKEN), CK_FALSE);

    // The keys sign and verify on the Key Operation page.
    EXPECT_EQ(Perform(0, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "");
    // Output() is the signature left by the call before, so signing has to come first. The changed
    // result is the message, where signing gives an empty string.
    EXPECT_EQ(Perform(1, "CKM_SHA256_RSA_PKCS", publicKey, "0102", "", false, Output()),
              "Information: Signature is valid");

    // No: the keys keep no identifier, the field is not touched.
    Fill("1024", "3");
    // A marker that shows whether the page writes to the field after the answer no.
    page()->idResult->ChangeValue("untouched");
    prompts().yesNoAnswers.push_back(false);
    // Just the success message; nothing is reported about an identifier.
    EXPECT_EQ(Generate().size(), 1u);
    EXPECT_EQ(page()->idResult->GetValue(), "untouched");
    EXPECT_TRUE(ReadAttribute(Handle(page()->privateHandleResult), CKA_ID).empty());
    // 1024 bits are 128 bytes, shown as 256 hex digits.
    EXPECT_EQ(page()->modulusResult->GetValue().length(), 256u);
    // Compares the last byte alone, so leading zeros in the stored exponent do not matter.
    EXPECT_EQ(ReadAttribute(Handle(page()->publicHandleResult), CKA_PUBLIC_EXPONENT).back(), 3);
}

TEST_F(RsaKeyPairTest, GivenLabelIdAndSwitchesReachTheKeys)
{
    StartLoggedIn();
    // The label has a two-byte character and the identifier has spaces, so the test covers both
    // the UTF-8 conversion and the stripping.
    Fill("1024", "010001", wxString::FromUTF8("cl\xC3\xA9"), "01 02 0a", true);
    page()->privateIsTokenCheck->SetValue(true);
    page()->privateNotPrivateCheck->SetValue(true);
    const std::vector<wxString> shown = Generate();
    ASSERT_EQ(shown.size(), 1u) << shown.back();   // no question, no warning
    EXPECT_TRUE(prompts().questions.empty());
    // The field shows the identifier in its normal form, in upper case and without the typed
    // spaces.
    EXPECT_EQ(page()->idResult->GetValue(), "01020A");

    const CK_OBJECT_HANDLE publicKey = Handle(page()->publicHandleResult);
    const CK_OBJECT_HANDLE privateKey = Handle(page()->privateHandleResult);
    // One label and one identifier are typed, and both keys must carry them.
    for (CK_OBJECT_HANDLE key : {publicKey, privateKey})
    {
        EXPECT_EQ(ReadAttribute(key, CKA_LABEL), Bytes("636CC3A9"));
        EXPECT_EQ(ReadAttribute(key, CKA_ID), Bytes("01020A"));
    }
    // The decrypt switch also turns off wrapping and unwrapping, on both keys, while signing and
    // verifying stay possible.
    EXPECT_EQ(ReadBool(publicKey, CKA_ENCRYPT), CK_FALSE);
    EXPECT_EQ(ReadBool(publicKey, CKA_WRAP), CK_FALSE);
    EXPECT_EQ(ReadBool(publicKey, CKA_VERIFY), CK_TRUE);
    // The token boxes are separate: the private key goes to the token and the public key stays in
    // the session.
    EXPECT_EQ(ReadBool(publicKey, CKA_TOKEN), CK_FALSE);
    EXPECT_EQ(ReadBool(privateKey, CKA_DECRYPT), CK_FALSE);
    EXPECT_EQ(ReadBool(privateKey, CKA_UNWRAP), CK_FALSE);
    EXPECT_EQ(ReadBool(privateKey, CKA_SIGN), CK_TRUE);
    EXPECT_EQ(ReadBool(privateKey, CKA_SENSITIVE), CK_TRUE);
    EXPECT_EQ(ReadBool(privateKey, CKA_PRIVATE), CK_FALSE);
    EXPECT_EQ(ReadBool(privateKey, CKA_TOKEN), CK_TRUE);
    EXPECT_EQ(ReadAttribute(publicKey, CKA_MODULUS).size(), 128u);
}

TEST_F(RsaKeyPairTest, EachCheckInItsOrderWithoutModuleCalls)
{
    StartLoggedIn();
    struct Case
    {
        const char* bits;
        const char* exponent;
        const char* id;
        const char* message;
    };
    // Rows with several bad fields prove the order, because the first failing check decides the
    // message. With "-1", "zz" and "zz" the modulus bits are reported, and an empty exponent comes
    // before a bad identifier. "01\t0" has an even four characters, so it fails on the tab and not
    // on the count.
    const Case cases[] = {
        {"", "", "", "Warning: The modulus bits field is empty"},
        {"", "zz", "zz", "Warning: The modulus bits field is empty"},
        {"2048", "", "zz", "Warning: The public exponent field is empty"},
        {"-1", "zz", "zz", "Error: Invalid value on the modulus bits field"},
        {"4294967296", "3", "", "Error: Invalid value on the modulus bits field"},
        {" 2048", "3", "", "Error: Invalid value on the modulus bits field"},
        {"2048", "80000000", "zz", "Error: Invalid value on the public exponent field"},
        {"2048", "0x3", "", "Error: Invalid value on the public exponent field"},
        {"2048", "123456789", "", "Error: Invalid value on the public exponent field"},
        {"2048", "3", "0102 0", "Error: number of hex characters in ID field must be even"},
        {"2048", "3", "zz", "Error: Invalid hex characters on ID field"},
        {"2048", "3", "01\t0", "Error: Invalid hex characters on ID field"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        Fill(c.bits, c.exponent, "", c.id);
        // Cleared after the fields are filled, so any record left at the end comes from the click.
        log->Clear();
        EXPECT_EQ(Generate(), std::vector<wxString>{c.message});
        EXPECT_TRUE(log->Records().empty()) << log->Transcript();
    }
    // The module's refusals keep the output fields.
    page()->publicHandleResult->ChangeValue("kept");
    // The page accepts 0 as a number, so this reaches the module and the error is the module's
    // own.
    Fill("0", "10001");
    EXPECT_EQ(Generate(), std::vector<wxString>{"Error: Error CKR_TEMPLATE_INCOMPLETE while generating key pair"});
    EXPECT_EQ(page()->publicHandleResult->GetValue(), "kept");
}

TEST_F(RsaKeyPairTest, NssRefusesExponentThree)
{
    StartNss();
    // The exponent is valid for the page, and SoftHSM2 accepts it in the first test, so this
    // refusal comes from NSS.
    Fill("2048", "3");
    EXPECT_EQ(Generate(), std::vector<wxString>{"Error: Error CKR_ARGUMENTS_BAD while generating key pair"});
}

TEST_F(RsaKeyPairTest, IdentifierReadsAndWritesThatFail)
{
    TestModuleSwitches module;
    StartLoggedIn(TestModulePath());

    // The module drops the given identifier.
    module.attributeLength(CKA_ID, 0, CKR_OK);
    // The fields keep these values for the next case too, which presses the button without filling
    // them again.
    Fill("1024", "10001", "", "0102");
    std::vector<wxString> shown = Generate();
    ASSERT_EQ(shown.size(), 2u);
    // Since an identifier was typed, an empty one on the key is an error and does not lead to the
    // question.
    EXPECT_EQ(shown[1], "Error: CKA_ID couldn't be retrieved from RSA private key although it's been set during "
                        "generation");

    // An identifier length the module cannot mean.
    module.reset();
    // One below the all-ones value that Cryptoki uses for unavailable information, so it passes as
    // a length but no buffer can be that large.
    module.attributeLength(CKA_ID, ~CK_ULONG(0) - 1, CKR_OK);
    shown = Generate();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Error: Failed getting ID of RSA private key. Error CKR_HOST_MEMORY");

    // No modulus: the question is not asked.
    module.reset();
    module.attributeLength(CKA_MODULUS, 0, CKR_OK);
    // Filled without an identifier, so the page goes on to the modulus. The two cases after this
    // one rely on these values as well.
    Fill("1024", "10001");
    page()->modulusResult->ChangeValue("old");
    EXPECT_EQ(Generate().size(), 1u);
    EXPECT_TRUE(prompts().questions.empty());
    // The old modulus is cleared, so the field does not show a value from another key.
    EXPECT_EQ(page()->modulusResult->GetValue(), "");

    // The modulus cannot be read.
    module.reset();
    module.attributeLength(CKA_MODULUS, 0, CKR_DEVICE_ERROR);
    shown = Generate();
    ASSERT_EQ(shown.size(), 2u);
    // The pair exists by now, so the success message comes first and this error second.
    EXPECT_EQ(shown[1], "Error: Failed getting the modulus value from the RSA private key.\nError CKR_DEVICE_ERROR");

    // Setting on the private key fails: the public key keeps its identifier.
    module.reset();
    // Lets one call through and fails the next. The public key is set first, so the failure falls
    // on the private key.
    module.failAfter("C_SetAttributeValue", 1, CKR_DEVICE_ERROR);
    prompts().yesNoAnswers.push_back(true);
    shown = Generate();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Error: Failed setting ID of RSA private key. Error CKR_DEVICE_ERROR");
    // The page does not undo the first half: the public key has its 20-byte digest and the private
    // key has nothing.
    EXPECT_EQ(ReadAttribute(Handle(page()->publicHandleResult), CKA_ID).size(), 20u);
    EXPECT_TRUE(ReadAttribute(Handle(page()->privateHandleResult), CKA_ID).empty());

    module.reset();
    // With no call let through, the first one fails and the error names the public key. Two
    // messages in all show that the private key's failure is not reported as well.
    module.failAfter("C_SetAttributeValue", 0, CKR_DEVICE_ERROR);
    prompts().yesNoAnswers.push_back(true);
    shown = Generate();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Error: Failed setting ID of RSA public key. Error CKR_DEVICE_ERROR");
}
