// Every module call of the operation and key pair commands failing in turn
// (test module in front of SoftHSM2): each failure shows its own message
// and the command ends; failures the commands must not report are silent.
#include "OperationFixture.h"

#include "core/LoadedModule.h"
#include "creation/EcKeyPage.h"
#include "creation/RsaKeyPage.h"
#include "operations/DigestPage.h"
#include "operations/KeyOperationPage.h"
#include "operations/RandomPage.h"
#include "ui/Ids.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <functional>

namespace {

enum { SIGN = 0, VERIFY = 1, ENCRYPT = 2, DECRYPT = 3 };

class FaultSweepTest : public OperationTest
{
};

} // namespace

TEST_F(FaultSweepTest, EachFailingCallGivesItsMessage)
{
    TestModuleSwitches module;
    StartLoggedIn(TestModulePath());
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, false, 1024);
    CK_OBJECT_HANDLE alwaysPublic = 0;
    const CK_OBJECT_HANDLE alwaysKey = MakeRsaPair(alwaysPublic, true, 1024);
    Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102");
    const wxString signature = Output();
    ASSERT_EQ(signature.length(), 256u);
    Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0102");
    const wxString cipher = Output();
    ASSERT_EQ(cipher.length(), 256u);

    const std::function<void()> sign = [&] { Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"); };
    const std::function<void()> signParts = [&] { Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102", "", true); };
    const std::function<void()> verify = [&] {
        Perform(VERIFY, "CKM_SHA256_RSA_PKCS", publicKey, "0102", "", false, signature);
    };
    const std::function<void()> verifyParts = [&] {
        Perform(VERIFY, "CKM_SHA256_RSA_PKCS", publicKey, "0102", "", true, signature);
    };
    const std::function<void()> encrypt = [&] { Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0102"); };
    const std::function<void()> decrypt = [&] { Perform(DECRYPT, "CKM_RSA_PKCS", privateKey, cipher); };
    const std::function<void()> signAlways = [&] {
        prompts().passwordAnswers.push_back({true, "1111"});
        Perform(SIGN, "CKM_RSA_PKCS", alwaysKey, "0102");
    };
    const std::function<void()> digest = [&] {
        SelectMechanism(frame->digestPage->mechanismChoice, "CKM_SHA256");
        frame->digestPage->inputText->SetValue("0102");
        frame->digestPage->digestResult->ChangeValue("previous");
        Click(ID_PERFORM_DIGEST);
        EXPECT_EQ(frame->digestPage->digestResult->GetValue(), "previous");
    };
    const std::function<void()> seed = [&] {
        frame->randomPage->seedText->SetValue("0102");
        Click(ID_SEED_RANDOM);
    };
    const std::function<void()> generate = [&] {
        frame->randomPage->lengthText->SetValue("8");
        Click(ID_GENERATE_RANDOM);
        EXPECT_EQ(frame->randomPage->randomResult->GetValue(), "");
    };
    const std::function<void()> keyPair = [&] {
        frame->rsaKeyPage->modulusBitsText->SetValue("1024");
        frame->rsaKeyPage->publicExponentText->SetValue("10001");
        Click(ID_GENERATE_RSA_KEY_PAIR);
    };
    const std::function<void()> ecKeyPair = [&] {
        frame->ecKeyPage->curveChoice->SetStringSelection("P-256");
        Click(ID_GENERATE_EC_KEY_PAIR);
    };
    const std::function<void()> ecKeyPairSettingId = [&] {
        prompts().yesNoAnswers.push_back(true);
        ecKeyPair();
    };

    struct Case
    {
        const char* function;
        unsigned long skip;
        const std::function<void()>* command;
        std::vector<wxString> messages;
    };
    const wxString generated = "Information: Key pair generated with success.";
    const Case cases[] = {
        // Reading the key's class and flag: not reported, the signature is made.
        {"C_GetAttributeValue", 0, &sign, {}},
        {"C_SignInit", 0, &sign, {"Error: Error CKR_DEVICE_ERROR occured after initializing operation"}},
        {"C_Sign", 0, &sign, {"Error: Error CKR_DEVICE_ERROR occured while retreiving output data length"}},
        {"C_Sign", 1, &sign, {"Error: Error CKR_DEVICE_ERROR occured while executing operationg"}},
        {"C_SignUpdate", 0, &signParts, {"Error: Error CKR_DEVICE_ERROR occured while retreiving output data length"}},
        {"C_SignFinal", 0, &signParts, {"Error: Error CKR_DEVICE_ERROR occured while retreiving output data length"}},
        {"C_SignFinal", 1, &signParts, {"Error: Error CKR_DEVICE_ERROR occured while executing operationg"}},
        {"C_VerifyInit", 0, &verify, {"Error: Error CKR_DEVICE_ERROR occured after calling C_VerifyInit"}},
        {"C_Verify", 0, &verify, {"Error: Signature verification failed with error CKR_DEVICE_ERROR"}},
        {"C_VerifyUpdate", 0, &verifyParts, {"Error: Error CKR_DEVICE_ERROR occured after calling C_VerifyUpdate"}},
        {"C_VerifyFinal", 0, &verifyParts, {"Error: Signature verification failed with error CKR_DEVICE_ERROR"}},
        {"C_EncryptInit", 0, &encrypt, {"Error: Error CKR_DEVICE_ERROR occured after initializing operation"}},
        {"C_Encrypt", 0, &encrypt, {"Error: Error CKR_DEVICE_ERROR occured while retreiving output data length"}},
        {"C_Encrypt", 1, &encrypt, {"Error: Error CKR_DEVICE_ERROR occured while executing operationg"}},
        {"C_DecryptInit", 0, &decrypt, {"Error: Error CKR_DEVICE_ERROR occured after initializing operation"}},
        {"C_Decrypt", 0, &decrypt, {"Error: Error CKR_DEVICE_ERROR occured while retreiving output data length"}},
        {"C_Decrypt", 1, &decrypt, {"Error: Error CKR_DEVICE_ERROR occured while executing operationg"}},
        // Without token information the PIN is asked in the box; a refused login goes on.
        {"C_GetTokenInfo", 0, &signAlways, {}},
        {"C_Login", 0, &signAlways,
         {"Error: Error CKR_DEVICE_ERROR occured while verifying the PIN.\n\nProceeding with signing anyway.",
          "Error: Error CKR_USER_NOT_LOGGED_IN occured while retreiving output data length"}},
        {"C_DigestInit", 0, &digest, {"Error: Error CKR_DEVICE_ERROR occured while calling C_DigestInit function"}},
        {"C_Digest", 0, &digest,
         {"Error: Error CKR_DEVICE_ERROR occured while calling C_Digest function to get digest length"}},
        {"C_Digest", 1, &digest,
         {"Error: Error CKR_DEVICE_ERROR occured while calling C_Digest function to get digest result"}},
        {"C_SeedRandom", 0, &seed, {"Error: Error CKR_DEVICE_ERROR occured while seeding random"}},
        {"C_GenerateRandom", 0, &generate, {"Error: Error CKR_DEVICE_ERROR occured while generating random bytes"}},
        {"C_GenerateKeyPair", 0, &keyPair, {"Error: Error CKR_DEVICE_ERROR while generating key pair"}},
        {"C_GetAttributeValue", 0, &keyPair,
         {generated, "Error: Failed getting the modulus value from the RSA private key.\nError CKR_DEVICE_ERROR"}},
        {"C_GetAttributeValue", 1, &keyPair,
         {generated, "Error: Failed getting the modulus value from the RSA private key.\nError CKR_DEVICE_ERROR"}},
        {"C_GetAttributeValue", 2, &keyPair, {generated, "Error: Failed getting ID of RSA private key. Error CKR_DEVICE_ERROR"}},
        {"C_GenerateKeyPair", 0, &ecKeyPair, {"Error: Error CKR_DEVICE_ERROR while generating key pair"}},
        {"C_GetAttributeValue", 0, &ecKeyPair,
         {generated, "Error: Failed getting the public point from the EC public key.\nError CKR_DEVICE_ERROR"}},
        {"C_GetAttributeValue", 2, &ecKeyPair, {generated, "Error: Failed getting ID of EC private key. Error CKR_DEVICE_ERROR"}},
        {"C_SetAttributeValue", 0, &ecKeyPairSettingId,
         {generated, "Error: Failed setting ID of EC public key. Error CKR_DEVICE_ERROR"}},
        {"C_SetAttributeValue", 1, &ecKeyPairSettingId,
         {generated, "Error: Failed setting ID of EC private key. Error CKR_DEVICE_ERROR"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.function) + " after " + std::to_string(c.skip));
        // A fresh current session: a failed value call leaves the module's operation active.
        module.reset();
        OpenOn(slots[0], true);
        prompts().Clear();
        ASSERT_EQ(module.failAfter(c.function, c.skip, CKR_DEVICE_ERROR), 1);
        (*c.command)();
        module.reset();
        std::vector<wxString> shown;
        for (const RecordedMessage& m : prompts().messages)
        {
            const wxString line = m.caption + ": " + m.text;
            shown.push_back(line.StartsWith(generated) ? generated : line);
        }
        EXPECT_EQ(shown, c.messages);
    }
}

TEST_F(FaultSweepTest, OutputLengthsOfTheModuleAreNotTrusted)
{
    TestModuleSwitches module;
    StartLoggedIn(TestModulePath());
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, false, 1024);
    const CK_ULONG absurd = ~CK_ULONG(0) - 15;

    struct Case
    {
        const char* function;
        int operation;
        const char* mechanism;
        bool multiPart;
    };
    for (const Case& c : {Case{"C_Sign", SIGN, "CKM_SHA256_RSA_PKCS", false},
                          Case{"C_SignFinal", SIGN, "CKM_SHA256_RSA_PKCS", true},
                          Case{"C_Encrypt", ENCRYPT, "CKM_RSA_PKCS", false}})
    {
        SCOPED_TRACE(c.function);
        const CK_OBJECT_HANDLE key = c.operation == ENCRYPT ? publicKey : privateKey;
        // A length that cannot be allocated: the allocation error, no crash.
        module.reset();
        OpenOn(slots[0], true);
        ASSERT_EQ(module.reportedLength(c.function, absurd, 0), 1);
        EXPECT_EQ(Perform(c.operation, c.mechanism, key, "0102", "", c.multiPart),
                  "Error: Error CKR_HOST_MEMORY occured while executing operationg");
        // A value call that claims more than the buffer: only the buffer is shown.
        module.reset();
        OpenOn(slots[0], true);
        ASSERT_EQ(module.reportedLength(c.function, 0, 4096), 1);
        EXPECT_EQ(Perform(c.operation, c.mechanism, key, "0102", "", c.multiPart), "");
        EXPECT_EQ(Output().length(), 256u);
    }

    module.reset();
    OpenOn(slots[0], true);
    Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0A0B");
    const wxString cipher = Output();
    ASSERT_EQ(module.reportedLength("C_Decrypt", 0, 4096), 1);
    EXPECT_EQ(Perform(DECRYPT, "CKM_RSA_PKCS", privateKey, cipher), "");
    // The buffer holds as much as the length query asked for: 128 bytes, the plaintext first.
    EXPECT_EQ(Output().length(), 256u);
    EXPECT_TRUE(Output().StartsWith("0A0B")) << Output();

    module.reset();
    OpenOn(slots[0], true);
    ASSERT_EQ(module.reportedLength("C_Digest", absurd, 0), 1);
    SelectMechanism(frame->digestPage->mechanismChoice, "CKM_SHA256");
    frame->digestPage->inputText->SetValue("0102");
    frame->digestPage->digestAsTextCheck->SetValue(false);
    prompts().Clear();
    Click(ID_PERFORM_DIGEST);
    EXPECT_EQ(prompts().Last(), "Error: Error CKR_HOST_MEMORY occured while calling C_Digest function to get digest result");
    module.reset();
    OpenOn(slots[0], true);
    ASSERT_EQ(module.reportedLength("C_Digest", 0, 100), 1);
    SelectMechanism(frame->digestPage->mechanismChoice, "CKM_SHA256");
    prompts().Clear();
    Click(ID_PERFORM_DIGEST);
    EXPECT_EQ(prompts().Last(), "");
    EXPECT_EQ(frame->digestPage->digestResult->GetValue().length(), 64u);
}
