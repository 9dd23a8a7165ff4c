// The Key Operation page's "Perform" against SoftHSM2, the trust module and the
// test module (PIN pad, CCM).
#include "OperationFixture.h"

#include "cryptoki/CryptokiObject.h"
#include "operations/KeyOperationPage.h"
#include "common/Ids.h"
#include "vocab/Names.h"

#include "core/LoadedModule.h"
#include "common/WaitingLoop.h"
#include "module/ModuleCallWaiter.h"
#include "module/ModuleHost.h"
#include "ui/MyFrame.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/utils.h>

#include <algorithm>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

namespace {

// Runs the key operation page's Perform command from the filled fields to the shown result, and
// checks messages, questions, module calls and output. Answers to dialogs are queued before the
// command and the calls are read from the log after it; emptying the log first keeps earlier calls
// out of the count. Two helpers cover signing with verification and encryption with decryption.
// The tests then deal with agreement with OpenSSL, refused inputs, PIN questions, the second
// AES-CCM initialization, an empty mechanism list and a module call that does not return.
enum { SIGN = 0, VERIFY = 1, ENCRYPT = 2, DECRYPT = 3 };

// Shown for a token with a PIN pad. Yes logs in on the pad, No leads to the password box and
// Cancel goes on without a login. The tests compare the whole text.
const wxString pinPadQuestion =
    "The key requires authentication before performing the operation.\nDo you want to type the PIN on the PinPAD?";
// The text of the password box, which comes up directly when the token has no PIN pad, or after No
// to the question above.
const wxString pinQuestion = "The key requires authentication before performing the operation.\n"
                             "Please type the PIN in the field below and click OK to authenticate now.\n"
                             "Click on Cancel to proceed without authenticating.";

// Both helpers rest on the fixture's Perform, whose result is the last message as "caption: text",
// or an empty string when none was shown.
class KeyOperationTest : public OperationTest
{
protected:
    // Signs, checks the output's length, verifies it with the program, then
    // verifies a copy with one byte changed.
    void SignAndVerify(const wxString& mechanism, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey,
                       const wxString& parameters, bool multiPart, size_t signatureBytes)
    {
        SCOPED_TRACE(mechanism + (multiPart ? " multi-part" : ""));
        // These are 20 bytes; the blanks between them are accepted by the input field.
        const wxString data = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01 02 03 04";
        // A failed ASSERT leaves this helper but not the test that called it, so the other
        // mechanisms are still tried.
        ASSERT_EQ(Perform(SIGN, mechanism, privateKey, data, parameters, multiPart), "");
        const wxString signature = Output();
        // The field shows two digits per byte: a signature of 256 bytes has 512.
        ASSERT_EQ(signature.length(), 2 * signatureBytes) << signature;

        // The last argument goes into the output field, which is where a verification takes its
        // signature from.
        EXPECT_EQ(Perform(VERIFY, mechanism, publicKey, data, parameters, multiPart, signature),
                  "Information: Signature is valid");
        wxString broken = signature;
        // Changes the first digit of the third byte, and to a different digit in either case: 0
        // becomes 1, anything else becomes 0. The length stays the same, so the refusal is about
        // the content and not CKR_SIGNATURE_LEN_RANGE.
        broken[4] = broken[4] == '0' ? '1' : '0';
        EXPECT_EQ(Perform(VERIFY, mechanism, publicKey, data, parameters, multiPart, broken),
                  "Error: Signature verification failed with error CKR_SIGNATURE_INVALID");
    }

    // Encrypts, then decrypts the output and expects the input back.
    wxString RoundTrip(const wxString& mechanism, CK_OBJECT_HANDLE encryptKey, CK_OBJECT_HANDLE decryptKey,
                       const wxString& parameters, const wxString& plain)
    {
        SCOPED_TRACE(mechanism);
        // EXPECT is used throughout, because a gtest ASSERT cannot stand in a function that
        // returns a value.
        EXPECT_EQ(Perform(ENCRYPT, mechanism, encryptKey, plain, parameters), "");
        // Copied now, since the decryption writes its result to the same field.
        const wxString cipher = Output();
        EXPECT_FALSE(cipher.empty());
        EXPECT_EQ(Perform(DECRYPT, mechanism, decryptKey, cipher, parameters), "");
        // Going through bytes and back puts the expected text in the same notation as the output,
        // whatever blanks or letter case the caller used.
        EXPECT_EQ(Output(), Hex(Bytes(plain)));
        // Returned so that a caller can also check the ciphertext's length or compare it with
        // another implementation's.
        return cipher;
    }
};

} // namespace

TEST_F(KeyOperationTest, SignaturesOfEveryKindVerifyAndAChangedOneFails)
{
    StartLoggedIn();
    CK_OBJECT_HANDLE rsaPublic = 0, ecPublic = 0, edPublic = 0;
    const CK_OBJECT_HANDLE rsa = MakeRsaPair(rsaPublic);
    const CK_OBJECT_HANDLE ec = MakeEcPair(ecPublic);
    const CK_OBJECT_HANDLE ed = MakeEdPair(edPublic);
    // One handle serves for both signing and verifying below, since an HMAC uses the same secret
    // on both sides.
    const CK_OBJECT_HANDLE hmac =
        MakeSecret(CKK_GENERIC_SECRET, Bytes("00067880F5E256C7C47EEF1BB4E86325E82DCEBCDFAD870F21490F3DAED05397"));

    // The last argument is the signature's size in bytes; for RSA it is the size of the modulus,
    // 256 bytes for 2048 bits.
    SignAndVerify("CKM_RSA_PKCS", rsa, rsaPublic, "", false, 256);
    SignAndVerify("CKM_SHA256_RSA_PKCS", rsa, rsaPublic, "", false, 256);
    SignAndVerify("CKM_SHA256_RSA_PKCS", rsa, rsaPublic, "", true, 256);
    // PSS adds a random salt, so two signatures differ; verifying them works all the same, which
    // is why the helper does not compare with a fixed value.
    SignAndVerify("CKM_SHA256_RSA_PKCS_PSS", rsa, rsaPublic, "hashAlg=SHA256;mgf=SHA256;sLen=32", false, 256);
    // PKCS #11 gives an ECDSA signature as r and s side by side, here 32 bytes each, without DER
    // around them.
    SignAndVerify("CKM_ECDSA", ec, ecPublic, "", false, 64);
    SignAndVerify("CKM_EDDSA", ed, edPublic, "", false, 64);
    // A secret key never brings the authentication questions (none is scripted).
    SignAndVerify("CKM_SHA256_HMAC", hmac, hmac, "", false, 32);
    EXPECT_TRUE(prompts().questions.empty());
}

TEST_F(KeyOperationTest, SignatureMatchesOpenSslAndMultiPartMakesOneUpdateAndTwoFinals)
{
    StartLoggedIn();
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey);
    const std::vector<CK_BYTE> data = Bytes("6B657973746561642073696E6773");

    // Leaves out the calls that made the key pair, so that the counts below are those of one
    // signature.
    log->Clear();
    ASSERT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, Hex(data), "", true), "");
    EXPECT_EQ(Calls("C_SignInit(").size(), 1u);
    EXPECT_EQ(Calls("C_SignUpdate(").size(), 1u);
    // The first call asks for the length, the second fetches the signature.
    EXPECT_EQ(Calls("C_SignFinal(").size(), 2u);
    EXPECT_EQ(Calls("C_Sign(").size(), 0u);

    const std::vector<CK_BYTE> signature = Bytes(Output());
    // The public key is handed to OpenSSL so that the signature is judged by a second
    // implementation and not by the module that made it. The key object is freed at the end of the
    // check.
    EVP_PKEY* key = OpenSslPublicKey(publicKey);
    ASSERT_NE(key, nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // With SHA-256 and OpenSSL's default RSA padding, PKCS #1 v1.5, this is the counterpart of
    // CKM_SHA256_RSA_PKCS.
    ASSERT_EQ(EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestVerify(context, signature.data(), signature.size(), data.data(), data.size()), 1);
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);

    // SoftHSM2 has no multi-part form of plain RSA PKCS#1: the update fails.
    EXPECT_EQ(Perform(SIGN, "CKM_RSA_PKCS", privateKey, Hex(data), "", true),
              "Error: Error CKR_OPERATION_NOT_INITIALIZED occured while retreiving output data length");
}

TEST_F(KeyOperationTest, EncryptionRoundTripsAndAnAesCiphertextMatchesOpenSsl)
{
    StartLoggedIn();
    CK_OBJECT_HANDLE rsaPublic = 0;
    const CK_OBJECT_HANDLE rsa = MakeRsaPair(rsaPublic);
    // The same 16 bytes go into the token and to OpenSSL below, where they call for the 128-bit
    // cipher.
    const std::vector<CK_BYTE> aesValue = Bytes("2B7E151628AED2A6ABF7158809CF4F3C");
    const CK_OBJECT_HANDLE aes = MakeSecret(CKK_AES, aesValue);

    RoundTrip("CKM_RSA_PKCS", rsaPublic, rsa, "", "48656C6C6F");
    RoundTrip("CKM_RSA_PKCS_OAEP", rsaPublic, rsa, "hashAlg=SHA1;mgf=SHA1", "48656C6C6F");
    // Counter mode works like a stream cipher, so 5 bytes are accepted although they are no whole
    // block.
    RoundTrip("CKM_AES_CTR", aes, aes, "counterBits=32;cb=00CF3BA3E3CC6CC2887CA4115725F521", "0102030405");
    const wxString gcm = RoundTrip("CKM_AES_GCM", aes, aes, "IV=0102030405060708090A0B0C;IVBits=96;AAD=;tagBits=128",
                                   "010203");
    // The 128-bit tag is appended to the ciphertext: 3 + 16 = 19 bytes, 38 digits.
    EXPECT_EQ(gcm.length(), 2u * (3 + 16));

    const std::vector<CK_BYTE> iv = Bytes("00CF3BA3E3CC6CC2887CA4115725F521");
    // Two whole blocks, 32 bytes, because CKM_AES_CBC does no padding.
    const std::vector<CK_BYTE> plain = Bytes("6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51");
    // For this mechanism the parameters field holds just the IV in hexadecimal.
    const wxString cipher = RoundTrip("CKM_AES_CBC", aes, aes, Hex(iv), Hex(plain));
    std::vector<CK_BYTE> expected(plain.size());
    int length = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, aesValue.data(), iv.data()), 1);
    // Without padding, 32 bytes in give 32 bytes out, as with the module. The update writes both
    // blocks into the buffer of that size, and no final call is needed.
    EVP_CIPHER_CTX_set_padding(context, 0);
    ASSERT_EQ(EVP_EncryptUpdate(context, expected.data(), &length, plain.data(), static_cast<int>(plain.size())), 1);
    EVP_CIPHER_CTX_free(context);
    EXPECT_EQ(cipher, Hex(expected));

    // Three bytes are no whole AES block: the module refuses at the length query.
    EXPECT_EQ(Perform(ENCRYPT, "CKM_AES_CBC", aes, "010203", Hex(iv)),
              "Error: Error CKR_DATA_LEN_RANGE occured while retreiving output data length");
    // SoftHSM2 knows OAEP with SHA-1 only.
    EXPECT_EQ(Perform(ENCRYPT, "CKM_RSA_PKCS_OAEP", rsaPublic, "01", "hashAlg=SHA256;mgf=SHA256"),
              "Error: Error CKR_ARGUMENTS_BAD occured after initializing operation");
}

// Goes through the refusals one by one: each row has one wrong input, and the command must show
// its message and stop before it reaches the module.
TEST_F(KeyOperationTest, InputsAreCheckedBeforeAnyModuleCall)
{
    StartLoggedIn();
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey);
    // The handle of a real key, so that rows about other fields do not fail because of this one.
    const wxString handle = wxString::Format("%lX", privateKey);
    KeyOperationPage* page = keyOperationPage();

    struct Case
    {
        int operation;
        const char* mechanism;
        // Null stands for the real key's handle; an empty string is itself a case to test.
        const char* handle;
        const char* input;
        const char* parameters;
        // Used for verifications; the other rows leave the output field alone.
        const char* signature;
        const char* message;
    };
    // The last of the handle rows has 17 digits, one more than 64 bits can hold. Blanks and line
    // ends count as no input, and "0102 0" as five digits, an odd number. The PSS row gives the
    // right settings in the wrong order and is refused, so the order is part of the format.
    const Case cases[] = {
        {SIGN, "CKM_RSA_PKCS", "", "01", "", "", "Error: Invalid hex value on the key handle field"},
        {SIGN, "CKM_RSA_PKCS", "0x", "01", "", "", "Error: Invalid hex value on the key handle field"},
        {SIGN, "CKM_RSA_PKCS", "-1", "01", "", "", "Error: Invalid hex value on the key handle field"},
        {SIGN, "CKM_RSA_PKCS", "1 2", "01", "", "", "Error: Invalid hex value on the key handle field"},
        {SIGN, "CKM_RSA_PKCS", "10000000000000000", "01", "", "", "Error: Invalid hex value on the key handle field"},
        {SIGN, "CKM_RSA_PKCS", nullptr, " \t\r\n", "", "", "Warning: Input data are empty"},
        {SIGN, "CKM_RSA_PKCS", nullptr, "0102 0", "", "",
         "Warning: input data field must contain an even number of hexadecimal characters"},
        {SIGN, "CKM_RSA_PKCS", nullptr, "01zz", "", "", "Warning: Invalid hexadecimal characters in the data field"},
        {SIGN, "CKM_RSA_PKCS", nullptr, "01", "x", "", "Warning: Parameter not supported for CKM_RSA_PKCS mechanism"},
        {SIGN, "CKM_SHA256_RSA_PKCS_PSS", nullptr, "01", "mgf=SHA256;hashAlg=SHA256;sLen=32", "",
         "Warning: Invalid parameter for CKM_SHA256_RSA_PKCS_PSS mechanism.\n\nIt must be in the format "
         "\"hashAlg=HASHNAME;mgf=MGFHASHNAME;sLen=LL\".\n\nFor example: \"hashAlg=SHA256;mgf=SHA256;sLen=32\" "
         "specifies PSS parameters as : hashAlgo = CKM_SHA256, mgf = CKG_MGF1_SHA256; sLen = 32"},
        {VERIFY, "CKM_RSA_PKCS", nullptr, "01", "", "", "Warning: The signature field is empty"},
        {VERIFY, "CKM_RSA_PKCS", nullptr, "01", "", "ABC",
         "Warning: The signature field must contain an even number of hexadecimal characters"},
        {VERIFY, "CKM_RSA_PKCS", nullptr, "01", "", "AG", "Warning: Invalid hexadecimal characters in the signature field"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        Select(ID_KEY_OPERATION, c.operation);
        ASSERT_TRUE(SelectMechanism(page->mechanismChoice, c.mechanism));
        page->keyHandleText->SetValue(c.handle ? wxString(c.handle) : handle);
        page->inputText->SetValue(c.input);
        page->parametersText->SetValue(c.parameters);
        // Comes after the operation was selected, because selecting it empties this field.
        if (c.operation == VERIFY)
            page->outputText->SetValue(c.signature);
        prompts().Clear();
        log->Clear();
        Click(ID_PERFORM_KEY_OPERATION);
        EXPECT_EQ(prompts().Last(), c.message);
        // One message means that the command stopped at the first wrong input.
        EXPECT_EQ(prompts().messages.size(), 1u);
        // No record in the log means that no module call was made.
        EXPECT_TRUE(log->Records().empty()) << log->Transcript();
    }

    // A handle with the prefix, in either case, is the same key.
    EXPECT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "01"), "");
    // This signature form gives the same bytes for the same key and data, so an equal output shows
    // that the same key was used.
    const wxString expected = Output();
    // The button is pressed directly, since Perform would write the handle in its own notation.
    page->keyHandleText->SetValue("0X" + handle.Lower());
    Click(ID_PERFORM_KEY_OPERATION);
    EXPECT_EQ(prompts().Last(), "");
    EXPECT_EQ(Output(), expected);
}

// Follows one key through a cancelled question, a wrong PIN and the right one, then shows which
// operations ask and which do not.
TEST_F(KeyOperationTest, AlwaysAuthenticateKeyAsksForThePin)
{
    StartLoggedIn();
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, true);

    // Cancel: no login, and the module refuses the signature.
    prompts().passwordAnswers.push_back({false, ""});
    EXPECT_EQ(Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01"),
              "Error: Error CKR_USER_NOT_LOGGED_IN occured while retreiving output data length");
    // The question is asked once, and cancelling it does not bring it back.
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "PIN");
    EXPECT_EQ(prompts().questions[0].text, pinQuestion);
    EXPECT_TRUE(Calls("C_Login(").empty());

    // A wrong PIN is reported and the signature is still attempted.
    prompts().passwordAnswers.push_back({true, "9999"});
    log->Clear();
    // The result is ignored here because two messages are expected, the one about the login and
    // the one about the signature, and Perform gives the last.
    Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01");
    ASSERT_EQ(prompts().messages.size(), 2u);
    EXPECT_EQ(prompts().messages[0].text,
              "Error CKR_PIN_INCORRECT occured while verifying the PIN.\n\nProceeding with signing anyway.");
    EXPECT_EQ(prompts().messages[1].text, "Error CKR_USER_NOT_LOGGED_IN occured while retreiving output data length");
    ASSERT_EQ(Calls("C_Login(").size(), 1u);
    // CKU_CONTEXT_SPECIFIC is the PKCS #11 login for a single operation of such a key; it needs an
    // operation already started, hence its place after C_SignInit.
    EXPECT_TRUE(Calls("C_Login(")[0].StartsWith("C_Login(" + HexText(session) + ", " +
                                                UserTypeText(CKU_CONTEXT_SPECIFIC) + ", "))
        << Calls("C_Login(")[0];
    // The key's class is read only once every input was checked, then the flag, then the login after init.
    const std::vector<wxString> records = log->Records();
    // Keeps the calls of interest in their order. The names end with a parenthesis so that
    // "C_Sign(" does not match a record of C_SignInit.
    std::vector<wxString> order;
    for (const wxString& r : records)
        for (const char* name : {"C_GetAttributeValue(", "C_SignInit(", "C_Login(", "C_Sign("})
            if (r.StartsWith(name))
                order.push_back(name);
    // There is one C_Sign and not two: without a valid login the length query fails, and the value
    // call is left out.
    EXPECT_EQ(order, (std::vector<wxString>{"C_GetAttributeValue(", "C_GetAttributeValue(", "C_SignInit(", "C_Login(",
                                            "C_Sign("}));

    // The right PIN gives the signature; the decryption asks as well.
    prompts().passwordAnswers.push_back({true, "1111"});
    EXPECT_EQ(Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01"), "");
    EXPECT_EQ(Output().length(), 512u);
    // Queued before the encryption but meant for the decryption: it is still there afterwards,
    // because the encryption asks nothing.
    prompts().passwordAnswers.push_back({true, "1111"});
    EXPECT_EQ(Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0A0B"), "");
    EXPECT_EQ(prompts().questions.size(), 0u);   // encryption never asks
    const wxString cipher = Output();
    EXPECT_EQ(Perform(DECRYPT, "CKM_RSA_PKCS", privateKey, cipher), "");
    EXPECT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(Output(), "0A0B");
    // Verification never asks (no answer is scripted: a question would fail the test).
    prompts().passwordAnswers.push_back({true, "1111"});
    EXPECT_EQ(Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01"), "");
    // Output() is read before Perform starts, so the signature just made is what gets verified.
    EXPECT_EQ(Perform(VERIFY, "CKM_RSA_PKCS", publicKey, "01", "", false, Output()), "Information: Signature is valid");
    EXPECT_TRUE(prompts().questions.empty());
}


TEST_F(KeyOperationTest, PinPadTokenAsksYesNoCancel)
{
    TestModuleSwitches module;
    // With this flag a token says that the PIN is entered through its own device and not handed
    // over by the program. It is set before the module is opened.
    module.tokenFlags(CKF_PROTECTED_AUTHENTICATION_PATH);
    StartLoggedIn(TestModulePath());
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, true);

    // Yes: the PIN pad login, a null PIN of length 0 (SoftHSM2 has no PIN pad and refuses it).
    prompts().yesNoCancelAnswers.push_back(wxID_YES);
    log->Clear();
    Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01");
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "PIN Authentication");
    EXPECT_EQ(prompts().questions[0].text, pinPadQuestion);
    ASSERT_EQ(Calls("C_Login(").size(), 1u);
    // PKCS #11 asks for a null PIN pointer when the PIN is typed on the pad. The log line has to
    // show that pointer and, as the next check requires, the length 0 at its end.
    EXPECT_TRUE(Calls("C_Login(")[0].Contains(PointerText(nullptr))) << Calls("C_Login(")[0];
    EXPECT_TRUE(Calls("C_Login(")[0].EndsWith(", 0)")) << Calls("C_Login(")[0];
    ASSERT_FALSE(prompts().messages.empty());
    // The code is left open, so only the end of the text is compared.
    EXPECT_TRUE(prompts().messages[0].text.EndsWith(" occured while verifying the PIN.\n\nProceeding with signing anyway."));

    // No: the password box instead, and the typed PIN signs.
    prompts().yesNoCancelAnswers.push_back(wxID_NO);
    prompts().passwordAnswers.push_back({true, "1111"});
    EXPECT_EQ(Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01"), "");
    // The first question is the one about the PIN pad, the second the password box that No leads
    // to.
    ASSERT_EQ(prompts().questions.size(), 2u);
    EXPECT_EQ(prompts().questions[1].caption, "PIN");
    EXPECT_EQ(Output().length(), 512u);

    // Cancel: no login at all.
    prompts().yesNoCancelAnswers.push_back(wxID_CANCEL);
    log->Clear();
    EXPECT_EQ(Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01"),
              "Error: Error CKR_USER_NOT_LOGGED_IN occured while retreiving output data length");
    EXPECT_EQ(prompts().questions.size(), 1u);
    EXPECT_TRUE(Calls("C_Login(").empty());
}

TEST_F(KeyOperationTest, CcmDecryptionIsInitializedAgainWithTheWholeInputLength)
{
    TestModuleSwitches module;
    // Switched on before the module is opened, so that AES-CCM is in the mechanism list the page
    // offers.
    module.fakeCcm(1);
    StartLoggedIn(TestModulePath());
    const CK_OBJECT_HANDLE aes = MakeSecret(CKK_AES, Bytes("00CF3BA3E3CC6CC2887CA4115725F521"));
    const wxString input = "0102030405060708090A0B0C0D0E0F1011121314";   // 20 bytes

    log->Clear();
    EXPECT_EQ(Perform(DECRYPT, "CKM_AES_CCM", aes, input, "Nonce=01020304050607;AAD=;macLen=12"), "");
    // The data length given at each initialization: first 20 - 12 = 8, the input without its MAC,
    // then the whole 20.
    EXPECT_EQ(module.CcmDataLengths(), (std::vector<CK_ULONG>{8, 20}));
    EXPECT_EQ(Calls("C_DecryptInit(").size(), 2u);
    // The test module's AES-CCM hands its input back as the plaintext, so equal texts show that
    // all 20 bytes arrived.
    EXPECT_EQ(Output(), input);

    // Too short for the MAC: the parser's warning, no module call.
    log->Clear();
    // The boundary case: 12 bytes of input with a MAC of 12 leave no data, and that is already
    // refused.
    EXPECT_EQ(Perform(DECRYPT, "CKM_AES_CCM", aes, "010203040506070809101112", "Nonce=01020304050607;AAD=;macLen=12"),
              "Warning: The specified operation input is too small (12 bytes) for the MAC Length (12 bytes) "
              "specified in the parameters");
    EXPECT_TRUE(log->Records().empty());
}

TEST_F(KeyOperationTest, EmptyMechanismListOnTheTrustModule)
{
    StartTrust();
    EXPECT_EQ(keyOperationPage()->mechanismChoice->GetCount(), 0u);
    // Handle and input are valid, so the missing mechanism is what the command has to complain
    // about.
    keyOperationPage()->keyHandleText->SetValue("1");
    keyOperationPage()->inputText->SetValue("01");
    Click(ID_PERFORM_KEY_OPERATION);
    EXPECT_EQ(prompts().Last(), "Error: Internal error occured. No selection found on mechanisms list");
    EXPECT_TRUE(log->Records().empty()) << log->Transcript();
}

// A signature's calls go to the module's thread together: a slow call in the
// middle still gets the waiting window named after it, and giving the module
// up there ends the command with that step's message and nothing after it.
TEST_F(KeyOperationTest, SlowCallInsideASignatureIsNamedAndCanBeAbandoned)
{
    // A second access to the test module's library, used to slow down or fail single calls while
    // the program has the module open.
    TestModule tm;
    ASSERT_TRUE(tm.IsLoaded()) << tm.Error();
    StartLoggedIn(TestModulePath());
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey);
    // The loop that runs while a call is pending. Its observer is called from within the wait, so
    // the test can look at the waiting window and press its button.
    WaitingLoop& waiting = frame->Module().Waiter()->Loop();

    // C_SignInit slow: the window names it; the signature comes out whole.
    ASSERT_EQ(tm.delay("C_SignInit", 1.3), 1);
    std::vector<wxString> texts;
    // Keeps a text only when it differs from the one before, as the observer may see the same text
    // many times.
    waiting.observer = [&](WaitingLoop& loop) {
        if (texts.empty() || texts.back() != loop.Text())
            texts.push_back(loop.Text());
    };
    EXPECT_EQ(Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01"), "");
    EXPECT_EQ(Output().length(), 512u);
    ASSERT_FALSE(texts.empty());
    // The delay of 1.3 s is long enough for the window to appear with its first full second.
    EXPECT_EQ(texts.front(), "Waiting for C_SignInit... 1 s");
    // Removed, so that the next signature is held up in C_Sign and not already here.
    tm.delay("C_SignInit", 0);

    // The length query hangs: Abandon Module gives the length step's message.
    ASSERT_EQ(tm.delay("C_Sign", KTM_DELAY_FOREVER), 1);
    waiting.observer = [&](WaitingLoop& loop) {
        for (wxWindow* child : loop.Window()->GetChildren())
            if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == "Abandon Module")
            {
                // A button press made by hand: the event carries the button's id and the button as
                // its source, and goes through the button's own handlers as a real click does.
                wxCommandEvent click(wxEVT_BUTTON, button->GetId());
                click.SetEventObject(button);
                button->ProcessWindowEvent(click);
                // Returns at once after the click: the list of children is not followed further,
                // and the failure below is for a window without the button.
                return;
            }
        ADD_FAILURE() << "no Abandon Module button";
    };
    log->Clear();
    // Empty beforehand, so that an empty field afterwards shows that the abandoned command wrote
    // nothing.
    keyOperationPage()->outputText->ChangeValue("");
    EXPECT_EQ(Perform(SIGN, "CKM_RSA_PKCS", privateKey, "01"),
              "Error: Error CKR_FUNCTION_CANCELED occured while retreiving output data length");
    EXPECT_TRUE(Output().empty());
    const std::vector<wxString> records = log->Records();
    // Guards the access to the last record but one.
    ASSERT_GE(records.size(), 2u);
    EXPECT_TRUE(records[records.size() - 2].StartsWith("C_Sign(")) << records[records.size() - 2];
    // The abandonment is the last thing logged: no further call of the signature followed it.
    EXPECT_EQ(records.back(),
              "C_Sign abandoned: the module did not return and was given up; it stays in memory until Keystead "
              "exits\n");
    // Part of giving the module up is left to queued events; they are handled here, and the module
    // counts as unloaded after that.
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(IsModuleLoaded());

    // Let the abandoned call end without writing into the ended command's buffers.
    tm.fail("C_Sign", CKR_DEVICE_ERROR);
    // The failure is set before the delay is lifted. In the other order C_Sign could go on to its
    // real work and write a length to a variable that is gone.
    tm.delay("C_Sign", 0);
    // Gives the module's thread time to return from the call before the reset takes the failure
    // away.
    wxMilliSleep(300);
    tm.reset();
}
