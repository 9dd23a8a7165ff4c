// Every module call of the operation and key pair commands failing in turn
// (test module in front of SoftHSM2), each with several return codes: each
// failure shows its own message naming the code and the command ends with
// its page's fields as they should be; failures the commands must not report
// are silent.
#include "OperationFixture.h"

#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "creation/EcKeyPage.h"
#include "creation/RsaKeyPage.h"
#include "operations/DigestPage.h"
#include "operations/KeyOperationPage.h"
#include "operations/RandomPage.h"
#include "common/Ids.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Drives the key operation, digest, random and key pair pages against a module whose calls can be
// made to fail or to report false lengths, and checks what the user is shown. The first test makes
// keys and reference outputs, wraps the commands and the expected final states in lambdas, and
// joins them in a table that one loop runs. The second falsifies output lengths instead of return
// codes. In both, a new session is opened first, the switch is set next and the command runs last,
// so that the opening's own calls are not the ones hit.
enum { SIGN = 0, VERIFY = 1, ENCRYPT = 2, DECRYPT = 3 };

// A return code with its spelling: the number is what the test module is told to return, the text
// is what must turn up in the message and in the log.
struct Code
{
    CK_RV rv;
    const char* name;
};
// The # operator takes the argument unexpanded, so CODE(CKR_DATA_INVALID) gives both the number
// and the text "CKR_DATA_INVALID", and the two cannot drift apart.
#define CODE(name) Code{name, #name}
// Stands first in each row's list of codes; the loop asserts that.
const Code kDeviceError = CODE(CKR_DEVICE_ERROR);

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class FaultSweepTest : public OperationTest
{
};

} // namespace

// The keys are made once and their handles serve the whole table, so they have to stay valid in
// the sessions that the loop opens one after another.
TEST_F(FaultSweepTest, EachFailingCallGivesItsMessage)
{
    TestModuleSwitches module;
    // The slot's mechanisms, read once, include the AES-CCM the test module answers.
    module.fakeCcm(1);
    StartLoggedIn(TestModulePath());
    CK_OBJECT_HANDLE publicKey = 0;
    // The second argument tells whether using the private key needs a login of its own: false
    // here, true for alwaysKey. With 1024 bits a signature, a ciphertext and the modulus take 128
    // bytes, which is the 256 hexadecimal digits checked throughout.
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, false, 1024);
    CK_OBJECT_HANDLE alwaysPublic = 0;
    const CK_OBJECT_HANDLE alwaysKey = MakeRsaPair(alwaysPublic, true, 1024);
    // RSA PKCS #1 v1.5 signatures are the same every time: the references.
    Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102");
    // Kept for comparison: a later signature of 0102 with this key must equal it, and the verify
    // commands take it as their input.
    const wxString signature = Output();
    ASSERT_EQ(signature.length(), 256u);
    // This key makes the command ask for the PIN while it runs, so the answer has to be queued
    // beforehand.
    prompts().passwordAnswers.push_back({true, "1111"});
    Perform(SIGN, "CKM_RSA_PKCS", alwaysKey, "0102");
    const wxString alwaysSignature = Output();
    ASSERT_EQ(alwaysSignature.length(), 256u);
    // PKCS #1 v1.5 encryption pads with random bytes, so this ciphertext is input for the decrypt
    // command and not a reference to compare with.
    Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0102");
    const wxString cipher = Output();
    ASSERT_EQ(cipher.length(), 256u);
    const CK_OBJECT_HANDLE aes = MakeSecret(CKK_AES, Bytes("00CF3BA3E3CC6CC2887CA4115725F521"));
    const std::string dir = MakeTempDir("keystead-fault-random");

    // The commands. Every field a command may write holds an old value first
    // (choosing the operation empties the output field: it is filled after).
    KeyOperationPage* operationPage = keyOperationPage();
    // Fills the page and presses Perform. It returns nothing: the loop reads the messages and the
    // views read the fields. A mechanism missing from the list is a failed expectation, not a
    // stop, so the click still happens.
    const auto operate = [&](int operation, const char* mechanism, CK_OBJECT_HANDLE key, const wxString& input,
                             bool multiPart = false) {
        Select(ID_KEY_OPERATION, operation);
        EXPECT_TRUE(SelectMechanism(operationPage->mechanismChoice, mechanism)) << mechanism;
        // The field takes the handle in hexadecimal, here without a prefix; %lX fits because
        // CK_OBJECT_HANDLE is an unsigned long.
        operationPage->keyHandleText->SetValue(wxString::Format("%lX", key));
        // Wrapping one side in wxString compares the characters; two plain char pointers would be
        // compared by address.
        operationPage->parametersText->SetValue(mechanism == wxString("CKM_AES_CCM") ? "Nonce=01020304050607;AAD=;macLen=12"
                                                                                     : "");
        operationPage->inputText->SetValue(input);
        operationPage->multiPartCheck->SetValue(multiPart);
        // For a verification this field is an input and holds the signature. For the other
        // operations it holds a marker, so an untouched field can be told from a written one.
        // ChangeValue sets the text without the change event that SetValue sends.
        operationPage->outputText->ChangeValue(operation == VERIFY ? signature : wxString("previous"));
        Click(ID_PERFORM_KEY_OPERATION);
    };
    // The commands are named std::function objects because the table keeps pointers to them; they
    // must live until the loop has ended.
    const std::function<void()> sign = [&] { operate(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"); };
    // In the multi-part form the data go through C_SignUpdate and the result comes from
    // C_SignFinal, so this command reaches calls that the one-part form does not make.
    const std::function<void()> signParts = [&] { operate(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102", true); };
    const std::function<void()> verify = [&] { operate(VERIFY, "CKM_SHA256_RSA_PKCS", publicKey, "0102"); };
    const std::function<void()> verifyParts = [&] { operate(VERIFY, "CKM_SHA256_RSA_PKCS", publicKey, "0102", true); };
    const std::function<void()> encrypt = [&] { operate(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0102"); };
    const std::function<void()> decrypt = [&] { operate(DECRYPT, "CKM_RSA_PKCS", privateKey, cipher); };
    // AES-CCM: a length refusal initializes the decryption again with the whole input as data.
    const std::function<void()> decryptCcm = [&] {
        // The input is 20 bytes and the MAC 12: the first initialization names 20 - 12 = 8 bytes
        // of data, the second one all 20.
        operate(DECRYPT, "CKM_AES_CCM", aes, "0102030405060708090A0B0C0D0E0F1011121314");
    };
    const std::function<void()> signAlways = [&] {
        // Queued inside the command, because it runs once per code and one question uses up one
        // answer.
        prompts().passwordAnswers.push_back({true, "1111"});
        operate(SIGN, "CKM_RSA_PKCS", alwaysKey, "0102");
    };
    // No PIN is asked for when the key's flag cannot be read.
    const std::function<void()> signAlwaysUnasked = [&] { operate(SIGN, "CKM_RSA_PKCS", alwaysKey, "0102"); };
    const std::function<void()> digest = [&] {
        SelectMechanism(digestPage()->mechanismChoice, "CKM_SHA256");
        digestPage()->inputText->SetValue("0102");
        digestPage()->digestResult->ChangeValue("previous");
        Click(ID_PERFORM_DIGEST);
    };
    // Seeding has no result field to look at, so its row in the table has a null view.
    const std::function<void()> seed = [&] {
        randomPage()->seedText->SetValue("0102");
        Click(ID_SEED_RANDOM);
    };
    const auto random = [&](bool fileOnly) {
        randomPage()->lengthText->SetValue("8");
        randomPage()->saveInFileOnlyCheck->SetValue(fileOnly);
        randomPage()->randomResult->ChangeValue("previous");
        // The file name is asked for although the generation is made to fail: the loop checks
        // afterwards that this answer was used up.
        if (fileOnly)
            prompts().fileAnswers.push_back({true, dir + "/random.bin"});
        Click(ID_GENERATE_RANDOM);
        // Unchecked again, so that the box does not stay on for whatever uses the page next.
        randomPage()->saveInFileOnlyCheck->SetValue(false);
    };
    const std::function<void()> generate = [&] { random(false); };
    const std::function<void()> generateToFile = [&] { random(true); };
    RsaKeyPage* pairPage = rsaKeyPage();
    // Writes "kept" in the four result fields first, so that a view can tell a field the command
    // filled from one it left alone. The id is typed on the page as the identifier of the new
    // pair; with an empty one the command comes to the computed identifier.
    const auto pair = [&](const wxString& id) {
        for (wxTextCtrl* field : {pairPage->publicHandleResult, pairPage->privateHandleResult, pairPage->modulusResult,
                                  pairPage->idResult})
            field->ChangeValue("kept");
        pairPage->modulusBitsText->SetValue("1024");
        pairPage->publicExponentText->SetValue("10001");
        pairPage->idText->SetValue(id);
        Click(ID_GENERATE_RSA_KEY_PAIR);
        pairPage->idText->SetValue("");
    };
    // Queues no answer, so it suits failures that end the command before it asks about the
    // computed identifier: the generation itself and the first three attribute reads.
    const std::function<void()> keyPair = [&] { pair(""); };
    // Gives the pair an identifier, so that there is a value to read: the row that lets three
    // attribute reads pass and fails the fourth uses this command.
    const std::function<void()> keyPairWithId = [&] { pair("0102"); };
    // The module gives no identifier: the one computed from the modulus is set.
    const std::function<void()> keyPairComputedId = [&] {
        // The yes to the question that comes before the C_SetAttributeValue calls, first on the
        // public key, then on the private one.
        prompts().yesNoAnswers.push_back(true);
        pair("");
    };

    // What the pages show afterwards, for the code that failed the call.
    using View = std::function<void(const Code&)>;
    // For failures that end the command before it has a result to write.
    const View outputKept = [&](const Code&) { EXPECT_EQ(Output(), "previous"); };
    // Serves two kinds of rows: a signing that went through must give the reference again, and a
    // verification must leave the signature it was given in the field.
    const View signatureShown = [&](const Code&) { EXPECT_EQ(Output(), signature); };
    const View alwaysSignatureShown = [&](const Code&) { EXPECT_EQ(Output(), alwaysSignature); };
    // The ciphertext was made from 0102, so a decryption that went through shows these two bytes.
    const View plainShown = [&](const Code&) { EXPECT_EQ(Output(), "0102"); };
    // The random padding makes each ciphertext different, so the new one is checked by its length
    // and by decrypting it. This runs a second command, which works because the loop has reset the
    // module before it calls the view.
    const View cipherShown = [&](const Code&) {
        const wxString made = Output();
        ASSERT_EQ(made.length(), 256u) << made;
        EXPECT_EQ(Perform(DECRYPT, "CKM_RSA_PKCS", privateKey, made), "");
        EXPECT_EQ(Output(), "0102");
    };
    // Counts the initializations in the log, which the loop empties just before the command. A
    // failing C_DecryptInit is logged as well, so it is part of the count.
    const auto decryptInits = [&](size_t count) {
        EXPECT_EQ(Output(), "previous");
        EXPECT_EQ(Calls("C_DecryptInit(").size(), count);
    };
    const View initializedAgain = [&](const Code&) { decryptInits(2); };
    // The one view that needs the code. CKR_DATA_LEN_RANGE means a second try and two
    // initializations; CKR_DEVICE_ERROR ends the command after the first.
    const View againOnLengthCodes = [&](const Code& code) {
        decryptInits(code.rv == CKR_DATA_LEN_RANGE || code.rv == CKR_ENCRYPTED_DATA_LEN_RANGE ? 2 : 1);
    };
    const View digestKept = [&](const Code&) {
        EXPECT_EQ(digestPage()->digestResult->GetValue(), "previous");
    };
    // Unlike the other result fields, this one does not keep its old text when the call fails:
    // "previous" must be gone, also when the bytes were meant for a file.
    const View randomEmptied = [&](const Code&) { EXPECT_EQ(randomPage()->randomResult->GetValue(), ""); };
    // Accepts "0x" and eight hexadecimal digits with a value other than 0, such as 0x00000002. The
    // number itself is not compared, since the module chooses it.
    const auto handleShown = [](const wxTextCtrl* field) {
        unsigned long handle = 0;
        const wxString text = field->GetValue();
        EXPECT_TRUE(text.length() == 10 && text.StartsWith("0x") && text.Mid(2).ToULong(&handle, 16) && handle != 0)
            << text;
    };
    const View pairKept = [&](const Code&) {
        for (const wxTextCtrl* field : {pairPage->publicHandleResult, pairPage->privateHandleResult,
                                        pairPage->modulusResult, pairPage->idResult})
            EXPECT_EQ(field->GetValue(), "kept");
    };
    // The pair exists by the time the modulus is read, so its handles are shown even though the
    // read fails. The modulus is read twice, for its length and for its value, and a failure of
    // either ends here.
    const View pairHandlesShown = [&](const Code&) {
        handleShown(pairPage->publicHandleResult);
        handleShown(pairPage->privateHandleResult);
        EXPECT_EQ(pairPage->modulusResult->GetValue(), "kept");
        EXPECT_EQ(pairPage->idResult->GetValue(), "kept");
    };
    // For failures that come after the modulus: its 128 bytes are shown as 256 digits, while the
    // identifier field still holds the marker because reading or setting the identifier did not
    // succeed.
    const View pairModulusShown = [&](const Code&) {
        handleShown(pairPage->publicHandleResult);
        handleShown(pairPage->privateHandleResult);
        EXPECT_EQ(pairPage->modulusResult->GetValue().length(), 256u) << pairPage->modulusResult->GetValue();
        EXPECT_EQ(pairPage->idResult->GetValue(), "kept");
    };

    EcKeyPage* ecPage = ecKeyPage();
    // The EC counterpart of pair, with the public point in place of the modulus. It queues no
    // answer, so it suits failures that come before the question about the identifier.
    const std::function<void()> ecKeyPair = [&] {
        for (wxTextCtrl* field : {ecPage->publicHandleResult, ecPage->privateHandleResult, ecPage->pointResult,
                                  ecPage->idResult})
            field->ChangeValue("kept");
        ecPage->curveChoice->SetStringSelection("P-256");
        Click(ID_GENERATE_EC_KEY_PAIR);
    };
    // Queues the yes that lets the command go on to set the identifier on both keys.
    const std::function<void()> ecKeyPairSettingId = [&] {
        prompts().yesNoAnswers.push_back(true);
        ecKeyPair();
    };
    const View ecPairKept = [&](const Code&) {
        for (const wxTextCtrl* field : {ecPage->publicHandleResult, ecPage->privateHandleResult, ecPage->pointResult,
                                        ecPage->idResult})
            EXPECT_EQ(field->GetValue(), "kept");
    };
    // Handles shown; the point shown when it could be read (the DER octet string of a
    // P-256 point, 67 bytes, in hexadecimal).
    const auto ecHandles = [&](size_t pointLength) {
        handleShown(ecPage->publicHandleResult);
        handleShown(ecPage->privateHandleResult);
        EXPECT_EQ(ecPage->pointResult->GetValue().length(), pointLength) << ecPage->pointResult->GetValue();
    };
    // A point that could not be read leaves its field empty, not "kept" as the modulus field of
    // the RSA page does.
    const View ecHandlesShown = [&](const Code&) { ecHandles(0); };
    // The 67 bytes are 2 of DER header, 1 that marks an uncompressed point and two coordinates of
    // 32; written as digits they make 134.
    const View ecPointShown = [&](const Code&) { ecHandles(134); };

    // One row of the table: which call fails, what is run, and what must be seen afterwards. Its
    // pointers lead to the lambdas above, so the table cannot outlive this test body.
    struct Case
    {
        const char* function;
        // How many calls of the function pass before one fails. With C_Sign, 0 fails the length
        // query and 1 the call that fetches the signature.
        unsigned long skip;
        const std::function<void()>* command;
        std::vector<Code> codes;        // CKR_DEVICE_ERROR first, then codes of the function
        // The complete list in the order of showing; an empty one demands that the command shows
        // no message.
        std::vector<wxString> messages; // "%s" stands for the code's name
        // Null when the command has no field to check.
        const View* views;
        bool fakeCcm = false; // the test module answers AES-CCM calls itself
    };
    // The beginning of a longer message; the loop cuts the shown text down to this part before it
    // compares.
    const wxString generated = "Information: Key pair generated with success.";
    // The texts here, spelling included, must be the ones the pages show, because whole strings
    // are compared. This one belongs to the first of the two calls for an output, which asks for
    // the length.
    const wxString outputLength = "Error: Error %s occured while retreiving output data length";
    // Belongs to the second call, which fetches the output into a buffer of the length just
    // learned.
    const wxString executing = "Error: Error %s occured while executing operationg";
    const wxString initializing = "Error: Error %s occured after initializing operation";
    const wxString notVerified = "Error: Signature verification failed with error %s";
    // A row such as {"C_Sign", 1, &sign, ...} lets the length query pass, fails the second C_Sign
    // with each listed code in turn, and expects the "executing" message and the old text in the
    // output field. Rows for the same function differ in the command or in the number of calls
    // skipped. A row that leaves out the last member gets fakeCcm false.
    const Case cases[] = {
        // Reading the key's class and flag: not reported, the operation is made.
        {"C_GetAttributeValue", 0, &sign,
         {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_ATTRIBUTE_TYPE_INVALID)}, {}, &signatureShown},
        {"C_GetAttributeValue", 0, &verify,
         {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_ATTRIBUTE_SENSITIVE)},
         {"Information: Signature is valid"}, &signatureShown},
        {"C_GetAttributeValue", 0, &encrypt,
         {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_ATTRIBUTE_TYPE_INVALID)}, {}, &cipherShown},
        {"C_GetAttributeValue", 0, &decrypt,
         {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_SESSION_HANDLE_INVALID)}, {}, &plainShown},
        // The class is read, the flag is not: no login, which the module then wants.
        {"C_GetAttributeValue", 1, &signAlwaysUnasked,
         {kDeviceError, CODE(CKR_ATTRIBUTE_TYPE_INVALID), CODE(CKR_ATTRIBUTE_SENSITIVE)},
         {"Error: Error CKR_USER_NOT_LOGGED_IN occured while retreiving output data length"}, &outputKept},
        {"C_SignInit", 0, &sign,
         {kDeviceError, CODE(CKR_KEY_HANDLE_INVALID), CODE(CKR_MECHANISM_INVALID), CODE(CKR_KEY_FUNCTION_NOT_PERMITTED)},
         {initializing}, &outputKept},
        {"C_Sign", 0, &sign, {kDeviceError, CODE(CKR_DATA_LEN_RANGE), CODE(CKR_OPERATION_NOT_INITIALIZED)},
         {outputLength}, &outputKept},
        {"C_Sign", 1, &sign, {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_FUNCTION_REJECTED)}, {executing},
         &outputKept},
        {"C_SignUpdate", 0, &signParts, {kDeviceError, CODE(CKR_DATA_LEN_RANGE), CODE(CKR_OPERATION_NOT_INITIALIZED)},
         {outputLength}, &outputKept},
        {"C_SignFinal", 0, &signParts, {kDeviceError, CODE(CKR_DATA_LEN_RANGE), CODE(CKR_USER_NOT_LOGGED_IN)},
         {outputLength}, &outputKept},
        {"C_SignFinal", 1, &signParts, {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_FUNCTION_CANCELED)},
         {executing}, &outputKept},
        {"C_VerifyInit", 0, &verify,
         {kDeviceError, CODE(CKR_KEY_HANDLE_INVALID), CODE(CKR_MECHANISM_INVALID), CODE(CKR_KEY_TYPE_INCONSISTENT)},
         {"Error: Error %s occured after calling C_VerifyInit"}, &signatureShown},
        // A signature that does not verify is told as any other failure.
        {"C_Verify", 0, &verify, {kDeviceError, CODE(CKR_SIGNATURE_INVALID), CODE(CKR_SIGNATURE_LEN_RANGE)},
         {notVerified}, &signatureShown},
        {"C_VerifyUpdate", 0, &verifyParts,
         {kDeviceError, CODE(CKR_DATA_LEN_RANGE), CODE(CKR_OPERATION_NOT_INITIALIZED)},
         {"Error: Error %s occured after calling C_VerifyUpdate"}, &signatureShown},
        {"C_VerifyFinal", 0, &verifyParts,
         {kDeviceError, CODE(CKR_SIGNATURE_INVALID), CODE(CKR_SIGNATURE_LEN_RANGE), CODE(CKR_DATA_LEN_RANGE)},
         {notVerified}, &signatureShown},
        {"C_EncryptInit", 0, &encrypt,
         {kDeviceError, CODE(CKR_KEY_HANDLE_INVALID), CODE(CKR_MECHANISM_PARAM_INVALID), CODE(CKR_KEY_SIZE_RANGE)},
         {initializing}, &outputKept},
        {"C_Encrypt", 0, &encrypt, {kDeviceError, CODE(CKR_DATA_LEN_RANGE), CODE(CKR_DATA_INVALID)}, {outputLength},
         &outputKept},
        {"C_Encrypt", 1, &encrypt, {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_DEVICE_MEMORY)}, {executing},
         &outputKept},
        {"C_DecryptInit", 0, &decrypt,
         {kDeviceError, CODE(CKR_KEY_HANDLE_INVALID), CODE(CKR_MECHANISM_INVALID), CODE(CKR_KEY_TYPE_INCONSISTENT)},
         {initializing}, &outputKept},
        // Not an AES-CCM decryption: the length errors are not tried again.
        {"C_Decrypt", 0, &decrypt,
         {kDeviceError, CODE(CKR_ENCRYPTED_DATA_LEN_RANGE), CODE(CKR_ENCRYPTED_DATA_INVALID), CODE(CKR_DATA_LEN_RANGE)},
         {outputLength}, &outputKept},
        {"C_Decrypt", 1, &decrypt, {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_ENCRYPTED_DATA_INVALID)},
         {executing}, &outputKept},
        // AES-CCM: tried again once, and only after a length code.
        {"C_Decrypt", 0, &decryptCcm,
         {kDeviceError, CODE(CKR_DATA_LEN_RANGE), CODE(CKR_ENCRYPTED_DATA_LEN_RANGE), CODE(CKR_ENCRYPTED_DATA_INVALID)},
         {outputLength}, &againOnLengthCodes, true},
        {"C_DecryptInit", 1, &decryptCcm,
         {kDeviceError, CODE(CKR_MECHANISM_PARAM_INVALID), CODE(CKR_OPERATION_ACTIVE)}, {outputLength},
         &initializedAgain, true},
        {"C_Decrypt", 1, &decryptCcm, {kDeviceError, CODE(CKR_DATA_LEN_RANGE), CODE(CKR_ENCRYPTED_DATA_INVALID)},
         {outputLength}, &initializedAgain, true},
        {"C_Decrypt", 2, &decryptCcm, {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_ENCRYPTED_DATA_INVALID)},
         {executing}, &initializedAgain, true},
        // Without token information the PIN is asked in the box; a refused login goes on.
        {"C_GetTokenInfo", 0, &signAlways,
         {kDeviceError, CODE(CKR_TOKEN_NOT_PRESENT), CODE(CKR_SLOT_ID_INVALID)}, {}, &alwaysSignatureShown},
        {"C_Login", 0, &signAlways,
         {kDeviceError, CODE(CKR_PIN_INCORRECT), CODE(CKR_PIN_LOCKED), CODE(CKR_OPERATION_NOT_INITIALIZED)},
         {"Error: Error %s occured while verifying the PIN.\n\nProceeding with signing anyway.",
          "Error: Error CKR_USER_NOT_LOGGED_IN occured while retreiving output data length"},
         &outputKept},
        {"C_DigestInit", 0, &digest,
         {kDeviceError, CODE(CKR_MECHANISM_INVALID), CODE(CKR_OPERATION_ACTIVE), CODE(CKR_MECHANISM_PARAM_INVALID)},
         {"Error: Error %s occured while calling C_DigestInit function"}, &digestKept},
        {"C_Digest", 0, &digest, {kDeviceError, CODE(CKR_OPERATION_NOT_INITIALIZED), CODE(CKR_DEVICE_MEMORY)},
         {"Error: Error %s occured while calling C_Digest function to get digest length"}, &digestKept},
        {"C_Digest", 1, &digest, {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_FUNCTION_CANCELED)},
         {"Error: Error %s occured while calling C_Digest function to get digest result"}, &digestKept},
        {"C_SeedRandom", 0, &seed, {kDeviceError, CODE(CKR_RANDOM_SEED_NOT_SUPPORTED), CODE(CKR_RANDOM_NO_RNG)},
         {"Error: Error %s occured while seeding random"}, nullptr},
        {"C_GenerateRandom", 0, &generate, {kDeviceError, CODE(CKR_RANDOM_NO_RNG), CODE(CKR_OPERATION_ACTIVE)},
         {"Error: Error %s occured while generating random bytes"}, &randomEmptied},
        {"C_GenerateRandom", 0, &generateToFile, {kDeviceError, CODE(CKR_RANDOM_NO_RNG), CODE(CKR_USER_NOT_LOGGED_IN)},
         {"Error: Error %s occured while generating random bytes"}, &randomEmptied},
        {"C_GenerateKeyPair", 0, &keyPair,
         {kDeviceError, CODE(CKR_MECHANISM_INVALID), CODE(CKR_TEMPLATE_INCONSISTENT), CODE(CKR_ATTRIBUTE_VALUE_INVALID)},
         {"Error: Error %s while generating key pair"}, &pairKept},
        {"C_GetAttributeValue", 0, &keyPair,
         {kDeviceError, CODE(CKR_ATTRIBUTE_SENSITIVE), CODE(CKR_OBJECT_HANDLE_INVALID)},
         {generated, "Error: Failed getting the modulus value from the RSA private key.\nError %s"}, &pairHandlesShown},
        {"C_GetAttributeValue", 1, &keyPair,
         {kDeviceError, CODE(CKR_ATTRIBUTE_SENSITIVE), CODE(CKR_BUFFER_TOO_SMALL)},
         {generated, "Error: Failed getting the modulus value from the RSA private key.\nError %s"}, &pairHandlesShown},
        {"C_GetAttributeValue", 2, &keyPair,
         {kDeviceError, CODE(CKR_ATTRIBUTE_TYPE_INVALID), CODE(CKR_OBJECT_HANDLE_INVALID)},
         {generated, "Error: Failed getting ID of RSA private key. Error %s"}, &pairModulusShown},
        {"C_GetAttributeValue", 3, &keyPairWithId,
         {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_ATTRIBUTE_SENSITIVE)},
         {generated, "Error: Failed getting ID of RSA private key. Error %s"}, &pairModulusShown},
        {"C_SetAttributeValue", 0, &keyPairComputedId,
         {kDeviceError, CODE(CKR_ATTRIBUTE_READ_ONLY), CODE(CKR_TEMPLATE_INCONSISTENT)},
         {generated, "Error: Failed setting ID of RSA public key. Error %s"}, &pairModulusShown},
        {"C_SetAttributeValue", 1, &keyPairComputedId,
         {kDeviceError, CODE(CKR_ATTRIBUTE_READ_ONLY), CODE(CKR_SESSION_READ_ONLY)},
         {generated, "Error: Failed setting ID of RSA private key. Error %s"}, &pairModulusShown},
        {"C_GenerateKeyPair", 0, &ecKeyPair,
         {kDeviceError, CODE(CKR_MECHANISM_INVALID), CODE(CKR_DOMAIN_PARAMS_INVALID), CODE(CKR_TEMPLATE_INCONSISTENT)},
         {"Error: Error %s while generating key pair"}, &ecPairKept},
        {"C_GetAttributeValue", 0, &ecKeyPair,
         {kDeviceError, CODE(CKR_ATTRIBUTE_SENSITIVE), CODE(CKR_OBJECT_HANDLE_INVALID)},
         {generated, "Error: Failed getting the public point from the EC public key.\nError %s"}, &ecHandlesShown},
        {"C_GetAttributeValue", 2, &ecKeyPair,
         {kDeviceError, CODE(CKR_ATTRIBUTE_TYPE_INVALID), CODE(CKR_OBJECT_HANDLE_INVALID)},
         {generated, "Error: Failed getting ID of EC private key. Error %s"}, &ecPointShown},
        {"C_SetAttributeValue", 0, &ecKeyPairSettingId,
         {kDeviceError, CODE(CKR_ATTRIBUTE_READ_ONLY), CODE(CKR_TEMPLATE_INCONSISTENT)},
         {generated, "Error: Failed setting ID of EC public key. Error %s"}, &ecPointShown},
        {"C_SetAttributeValue", 1, &ecKeyPairSettingId,
         {kDeviceError, CODE(CKR_ATTRIBUTE_READ_ONLY), CODE(CKR_SESSION_READ_ONLY)},
         {generated, "Error: Failed setting ID of EC private key. Error %s"}, &ecPointShown},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.function) + " after " + std::to_string(c.skip));
        // An ASSERT, since the next line reads the first element.
        ASSERT_GE(c.codes.size(), 3u) << "at least three codes";
        ASSERT_EQ(c.codes[0].rv, CKR_DEVICE_ERROR);
        for (const Code& code : c.codes)
        {
            SCOPED_TRACE(code.name);
            // A fresh current session: a failed value call leaves the module's operation active.
            module.reset();
            // Set for each run after the reset, so that one row's setting does not carry over to
            // the next.
            module.fakeCcm(c.fakeCcm);
            OpenOn(slots[0], true);
            // Prompts and log are emptied after the opening, so that what is found later comes
            // from the command alone.
            prompts().Clear();
            log->Clear();
            // Armed last, because calls are counted from here on: a skip of 1 must mean the
            // command's own second call. If the switch is refused, the run would prove nothing, so
            // the test stops.
            ASSERT_EQ(module.failAfter(c.function, c.skip, code.rv), 1);
            (*c.command)();
            // Disarmed before the views run, since one of them performs a decryption of its own.
            module.reset();
            std::vector<wxString> shown;
            for (const RecordedMessage& m : prompts().messages)
            {
                // Puts caption and text together in the form the table uses, as in "Error: Error
                // CKR_DEVICE_ERROR while generating key pair".
                const wxString line = m.caption + ": " + m.text;
                shown.push_back(line.StartsWith(generated) ? generated : line);
            }
            std::vector<wxString> expected;
            // Taken by value, because Replace changes the string and the table's text is needed
            // again for the next code.
            for (wxString message : c.messages)
            {
                // A message without "%s" stays as it is. After a refused login, for instance, the
                // second message names CKR_USER_NOT_LOGGED_IN whatever code C_Login gave.
                message.Replace("%s", code.name);
                expected.push_back(message);
            }
            // Compares order and number too, so an additional message fails the case just as a
            // missing one does.
            EXPECT_EQ(shown, expected);
            // The log names the failing call's code too.
            EXPECT_TRUE(log->Transcript().Contains(wxString(c.function) + " returned " + code.name))
                << log->Transcript();
            // Every answer prepared was asked for.
            EXPECT_TRUE(prompts().passwordAnswers.empty() && prompts().yesNoAnswers.empty() &&
                        prompts().fileAnswers.empty());
            // Emptied even when the check above failed, so that a leftover answer is not taken by
            // a command the view runs.
            prompts().passwordAnswers.clear();
            prompts().yesNoAnswers.clear();
            prompts().fileAnswers.clear();
            if (c.views)
                (*c.views)(code);
        }
    }
    RemoveTree(dir);
}

// Makes the module report false lengths, once in the length query and once in the value call, and
// checks that the program neither fails on the first nor shows more than its buffer on the second.
TEST_F(FaultSweepTest, OutputLengthsOfTheModuleAreNotTrusted)
{
    TestModuleSwitches module;
    StartLoggedIn(TestModulePath());
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, false, 1024);
    // The greatest CK_ULONG less 15, more bytes than a buffer can have.
    const CK_ULONG absurd = ~CK_ULONG(0) - 15;

    struct Case
    {
        const char* function;
        int operation;
        const char* mechanism;
        bool multiPart;
    };
    // Signing in one part, signing in several parts and encrypting with RSA have outputs of the
    // same size here, 128 bytes, so one loop body serves them. Decryption and digest differ and
    // follow below.
    for (const Case& c : {Case{"C_Sign", SIGN, "CKM_SHA256_RSA_PKCS", false},
                          Case{"C_SignFinal", SIGN, "CKM_SHA256_RSA_PKCS", true},
                          Case{"C_Encrypt", ENCRYPT, "CKM_RSA_PKCS", false}})
    {
        SCOPED_TRACE(c.function);
        const CK_OBJECT_HANDLE key = c.operation == ENCRYPT ? publicKey : privateKey;
        // A length that cannot be allocated: the allocation error, no crash.
        module.reset();
        OpenOn(slots[0], true);
        // The second argument is the length given to the query, the third the one given to the
        // value call; 0 leaves that call's length as it is.
        ASSERT_EQ(module.reportedLength(c.function, absurd, 0), 1);
        EXPECT_EQ(Perform(c.operation, c.mechanism, key, "0102", "", c.multiPart),
                  "Error: Error CKR_HOST_MEMORY occured while executing operationg");
        // A value call that claims more than the buffer: only the buffer is shown.
        module.reset();
        OpenOn(slots[0], true);
        // The query answers truthfully with 128 bytes, then the value call claims 4096.
        ASSERT_EQ(module.reportedLength(c.function, 0, 4096), 1);
        EXPECT_EQ(Perform(c.operation, c.mechanism, key, "0102", "", c.multiPart), "");
        // These are the 128 bytes of the buffer. Following the claim would mean 8192 digits, read
        // from beyond its end.
        EXPECT_EQ(Output().length(), 256u);
    }

    // The encryption runs with the switches off and its output is copied, because the decryption
    // below writes to the same field.
    module.reset();
    OpenOn(slots[0], true);
    Perform(ENCRYPT, "CKM_RSA_PKCS", publicKey, "0A0B");
    const wxString cipher = Output();
    ASSERT_EQ(module.reportedLength("C_Decrypt", 0, 4096), 1);
    EXPECT_EQ(Perform(DECRYPT, "CKM_RSA_PKCS", privateKey, cipher), "");
    // The buffer holds as much as the length query asked for: 128 bytes, the plaintext first.
    EXPECT_EQ(Output().length(), 256u);
    // The plaintext is 2 bytes, but the claimed 4096 is cut to the buffer's 128. What stands after
    // the plaintext is not checked.
    EXPECT_TRUE(Output().StartsWith("0A0B")) << Output();

    module.reset();
    OpenOn(slots[0], true);
    ASSERT_EQ(module.reportedLength("C_Digest", absurd, 0), 1);
    SelectMechanism(digestPage()->mechanismChoice, "CKM_SHA256");
    digestPage()->inputText->SetValue("0102");
    digestPage()->digestAsTextCheck->SetValue(false);
    // The digest page is worked by hand here, so the old messages are removed first; otherwise
    // Last() could return one from an earlier command.
    prompts().Clear();
    Click(ID_PERFORM_DIGEST);
    // The allocation error is told with the text of the digest's second step, the one that fetches
    // the result.
    EXPECT_EQ(prompts().Last(), "Error: Error CKR_HOST_MEMORY occured while calling C_Digest function to get digest result");
    module.reset();
    OpenOn(slots[0], true);
    ASSERT_EQ(module.reportedLength("C_Digest", 0, 100), 1);
    SelectMechanism(digestPage()->mechanismChoice, "CKM_SHA256");
    prompts().Clear();
    Click(ID_PERFORM_DIGEST);
    EXPECT_EQ(prompts().Last(), "");
    // A SHA-256 digest is 32 bytes, 64 digits; the claimed 100 bytes would have made 200.
    EXPECT_EQ(digestPage()->digestResult->GetValue().length(), 64u);
}
