/*
 * Brings a loaded PKCS#11 module to a known state for a test, then makes keys in it directly and
 * drives the key operation page as a user would. A Start method has to come first: it fills
 * `slots` and `session`, which the key makers and attribute readers use. Keys bypass the page, and
 * their handles are then typed into it by Perform. Start methods and key makers clear the log at
 * their end, so a test counts just the calls it causes itself. TestModuleSwitches stands apart and
 * reaches into the test module through its exported control functions.
 */
#include "OperationFixture.h"

#include "core/LoadedModule.h"
#include "cryptoki/CryptokiObject.h"
#include "cryptoki/InitArgs.h"
#include "operations/KeyOperationPage.h"
#include "common/Ids.h"
#include "vocab/HexText.h"

#include <algorithm>
#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

// An empty string is accepted and gives an empty vector, whatever the converter says about it.
// Text that fails to convert is recorded as a test failure, yet the vector is still returned, so
// the caller goes on.
std::vector<CK_BYTE> Bytes(const wxString& hex)
{
    std::vector<CK_BYTE> bytes;
    EXPECT_TRUE(HexFieldToBytes(hex, bytes) || hex.empty()) << hex;
    return bytes;
}

wxString Hex(const std::vector<CK_BYTE>& bytes)
{
    return BytesToHex(bytes);
}

// The database directory is removed after the base teardown, so its files still exist while that
// runs. `nssDir` stays empty unless StartNss set it, and then nothing is deleted.
void OperationTest::TearDown()
{
    SessionTest::TearDown();
    if (!nssDir.empty())
        RemoveTree(nssDir);
}

void OperationTest::StartLoggedIn(const wxString& modulePath)
{
    StartWith(modulePath);
    session = OpenOn(slots[0], true);
    // Written as single characters so that no terminating zero is added: sizeof gives 4, the
    // length of the PIN. A string literal would make it 5 and the login would send a wrong PIN.
    CK_UTF8CHAR pin[] = {'1', '1', '1', '1'};
    ASSERT_EQ(Cryptoki().C_Login(session, CKU_USER, pin, sizeof pin), CKR_OK);
    prompts().Clear();
    log->Clear();
}

// Builds an empty database, loads softokn and initializes it with parameters naming that database,
// in this order because the module is told the directory at initialization. There is no login
// here. An ASSERT that fails leaves this method but not the test that called it.
void OperationTest::StartNss()
{
    const std::string path = NssSoftokenPath();
    ASSERT_FALSE(path.empty()) << "NSS softokn not installed";
    nssDir = MakeTempDir("keystead-nss");
    std::string output;
    ASSERT_EQ(RunCommand("certutil -N --empty-password -d sql:" + ShellQuote(nssDir), &output), 0) << output;

    Menu(ID_DISABLE_WAIT_THREAD);
    LoadModule(path);
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    // The converted text lives in the string: keep the string for the call.
    const wxString parameterText = BuildNssParameters("sql:" + nssDir, "", "", "secmod.db", false);
    const wxScopedCharBuffer parameters = parameterText.utf8_str();
    InitializeArgs args;
    FillInitializeArgs(args, false, true, false, parameters.data());
    InitializeModule(&args);
    ASSERT_TRUE(moduleInitialized()) << prompts().Last();

    // The first call, with a null list, asks for the number of slots with a token; the second
    // fills the list and may lower `count`. That is why `slots` takes `count` entries and not the
    // whole vector. The check for more than zero protects `slots[0]` below.
    CK_ULONG count = 0;
    ASSERT_EQ(Cryptoki().C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_GT(count, 0u);
    std::vector<CK_SLOT_ID> all(count);
    ASSERT_EQ(Cryptoki().C_GetSlotList(CK_TRUE, all.data(), &count), CKR_OK);
    slots.assign(all.begin(), all.begin() + count);
    session = OpenOn(slots[0], true);
    prompts().Clear();
    log->Clear();
}

// Replaces `slots` with the module's own list of slots holding a token, then opens a session on
// the first without logging in.
void OperationTest::StartTrust()
{
    StartWith("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so", 0);
    CK_ULONG count = 0;
    ASSERT_EQ(Cryptoki().C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_GT(count, 0u);
    std::vector<CK_SLOT_ID> all(count);
    ASSERT_EQ(Cryptoki().C_GetSlotList(CK_TRUE, all.data(), &count), CKR_OK);
    slots.assign(all.begin(), all.begin() + count);
    session = OpenOn(slots[0], false);
    prompts().Clear();
    log->Clear();
}

// Neither template sets CKA_TOKEN, so the pair consists of session objects that vanish with the
// session. A failed generation is recorded but does not stop the test.
CK_OBJECT_HANDLE OperationTest::MakeRsaPair(CK_OBJECT_HANDLE& publicKey, bool alwaysAuthenticate, CK_ULONG bits)
{
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL always = alwaysAuthenticate ? CK_TRUE : CK_FALSE;
    // Big-endian, as PKCS#11 stores big integers: 01 00 01 is 65536 + 1 = 65537.
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    CK_ATTRIBUTE publicTemplate[] = {
        {CKA_MODULUS_BITS, &bits, sizeof bits},
        {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
        {CKA_VERIFY, &yes, 1},
        {CKA_ENCRYPT, &yes, 1},
    };
    CK_ATTRIBUTE privateTemplate[] = {
        {CKA_SIGN, &yes, 1},
        {CKA_DECRYPT, &yes, 1},
        {CKA_PRIVATE, &yes, 1},
        {CKA_ALWAYS_AUTHENTICATE, &always, 1},
    };
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    EXPECT_EQ(Cryptoki().C_GenerateKeyPair(session, &mechanism, publicTemplate, 4, privateTemplate, 4,
                                                  &publicKey, &privateKey),
              CKR_OK);
    log->Clear();
    return privateKey;
}

namespace {

// Shared by the two curve kinds, which differ in mechanism and curve identifier. `parameters` is
// taken by value because an attribute needs a non-const pointer, and the copy lives until the call
// returns.
CK_OBJECT_HANDLE MakeCurvePair(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type,
                               std::vector<CK_BYTE> parameters, CK_OBJECT_HANDLE& publicKey)
{
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE publicTemplate[] = {
        {CKA_EC_PARAMS, parameters.data(), static_cast<CK_ULONG>(parameters.size())},
        {CKA_VERIFY, &yes, 1},
    };
    CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
    CK_MECHANISM mechanism = {type, nullptr, 0};
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    EXPECT_EQ(cryptoki.C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1, &publicKey,
                                         &privateKey),
              CKR_OK);
    return privateKey;
}

} // namespace

// The identifier is DER: tag 06, length 08, then the eight bytes of the curve's OID.
CK_OBJECT_HANDLE OperationTest::MakeEcPair(CK_OBJECT_HANDLE& publicKey)
{
    // prime256v1
    const CK_OBJECT_HANDLE key = MakeCurvePair(Cryptoki(), session, CKM_EC_KEY_PAIR_GEN,
                                               Bytes("06082A8648CE3D030107"), publicKey);
    log->Clear();
    return key;
}

// Same form as above: tag 06, length 03, then 2B for 1.3 (40 + 3 = 43), 65 for 101 and 70 for 112.
CK_OBJECT_HANDLE OperationTest::MakeEdPair(CK_OBJECT_HANDLE& publicKey)
{
    // Ed25519 (1.3.101.112)
    const CK_OBJECT_HANDLE key =
        MakeCurvePair(Cryptoki(), session, CKM_EC_EDWARDS_KEY_PAIR_GEN, Bytes("06032B6570"), publicKey);
    log->Clear();
    return key;
}

// Imports a known value, so results can be compared with fixed vectors. Adding an attribute means
// raising the count of 9 passed to C_CreateObject.
CK_OBJECT_HANDLE OperationTest::MakeSecret(CK_KEY_TYPE type, const std::vector<CK_BYTE> & value)
{
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    std::vector<CK_BYTE> bytes = value;
    CK_ATTRIBUTE keyTemplate[] = {
        {CKA_CLASS, &secret, sizeof secret},
        {CKA_KEY_TYPE, &type, sizeof type},
        {CKA_TOKEN, &no, 1},
        {CKA_SENSITIVE, &no, 1},
        {CKA_ENCRYPT, &yes, 1},
        {CKA_DECRYPT, &yes, 1},
        {CKA_SIGN, &yes, 1},
        {CKA_VERIFY, &yes, 1},
        {CKA_VALUE, bytes.data(), static_cast<CK_ULONG>(bytes.size())},
    };
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    EXPECT_EQ(Cryptoki().C_CreateObject(session, keyTemplate, 9, &key), CKR_OK);
    log->Clear();
    return key;
}

// Asks for the length first, then for the value. Unlike the key makers it leaves its calls in the
// log, so clear the log before counting calls after it.
std::vector<CK_BYTE> OperationTest::ReadAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE query = {type, nullptr, 0};
    EXPECT_EQ(Cryptoki().C_GetAttributeValue(session, object, &query, 1), CKR_OK);
    // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG; used as a size it would ask for an
    // impossible allocation, so it becomes an empty value.
    std::vector<CK_BYTE> value(query.ulValueLen == CK_UNAVAILABLE_INFORMATION ? 0 : query.ulValueLen);
    query.pValue = value.data();
    if (!value.empty())
    {
        EXPECT_EQ(Cryptoki().C_GetAttributeValue(session, object, &query, 1), CKR_OK);
    }
    return value;
}

CK_BBOOL OperationTest::ReadBool(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    const std::vector<CK_BYTE> value = ReadAttribute(object, type);
    EXPECT_EQ(value.size(), 1u);
    // 0xFF equals neither CK_TRUE nor CK_FALSE, so a missing attribute cannot pass for either.
    return value.empty() ? 0xFF : value[0];
}

bool OperationTest::SelectMechanism(wxComboBox* choice, const wxString& name)
{
    // The second argument makes the search case-sensitive.
    const int index = choice->FindString(name, true);
    if (index == wxNOT_FOUND)
        return false;
    choice->SetSelection(index);
    return true;
}

wxString OperationTest::Perform(int operation, const wxString& mechanism, CK_OBJECT_HANDLE key,
                                const wxString& input, const wxString& parameters, bool multiPart,
                                const wxString& signature)
{
    KeyOperationPage* page = keyOperationPage();
    // The operation comes before the mechanism, which is looked up in the list as it stands after
    // this choice.
    Select(ID_KEY_OPERATION, operation);
    EXPECT_TRUE(SelectMechanism(page->mechanismChoice, mechanism)) << mechanism;
    // The handle is typed in hexadecimal without a prefix: 26 becomes "1A".
    page->keyHandleText->SetValue(wxString::Format("%lX", key));
    page->parametersText->SetValue(parameters);
    page->inputText->SetValue(input);
    page->multiPartCheck->SetValue(multiPart);
    // Operation 1 is verification, where the output field holds the signature to check.
    if (operation == 1)
        page->outputText->SetValue(signature);
    prompts().Clear();
    Click(ID_PERFORM_KEY_OPERATION);
    return prompts().Last();
}

wxString OperationTest::Output() const
{
    return keyOperationPage()->outputText->GetValue();
}

// The caller owns the returned key and must free it with EVP_PKEY_free. It may be null after a
// recorded failure.
EVP_PKEY* OperationTest::OpenSslPublicKey(CK_OBJECT_HANDLE publicKey)
{
    const std::vector<CK_BYTE> modulus = ReadAttribute(publicKey, CKA_MODULUS);
    const std::vector<CK_BYTE> exponent = ReadAttribute(publicKey, CKA_PUBLIC_EXPONENT);
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    // The builder keeps references to `n` and `e` until this conversion, so they must not be freed
    // earlier.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(context) != 1 || EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        ADD_FAILURE() << "OpenSSL refused the public key";
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return key;
}

TestModuleSwitches::TestModuleSwitches()
{
    // Opening the same file again in this process yields the same loaded copy, so switches set
    // here act on the module the frame uses. RTLD_LOCAL keeps its C_ functions out of global
    // symbol lookup.
    handle = dlopen(TestModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        ADD_FAILURE() << dlerror();
        return;
    }
    reset = reinterpret_cast<void (*)()>(dlsym(handle, "ktm_reset"));
    failAfter = reinterpret_cast<int (*)(const char*, unsigned long, CK_RV)>(dlsym(handle, "ktm_fail_after"));
    failOnce = reinterpret_cast<int (*)(const char*, unsigned long, CK_RV)>(dlsym(handle, "ktm_fail_once"));
    attributeLength =
        reinterpret_cast<void (*)(CK_ATTRIBUTE_TYPE, CK_ULONG, CK_RV)>(dlsym(handle, "ktm_attribute_length"));
    tokenFlags = reinterpret_cast<void (*)(CK_FLAGS)>(dlsym(handle, "ktm_token_flags"));
    fakeCcm = reinterpret_cast<void (*)(int)>(dlsym(handle, "ktm_fake_ccm"));
    reportedLength =
        reinterpret_cast<int (*)(const char*, CK_ULONG, CK_ULONG)>(dlsym(handle, "ktm_reported_length"));
    ccmDataLengths =
        reinterpret_cast<unsigned long (*)(CK_ULONG*, unsigned long)>(dlsym(handle, "ktm_ccm_data_lengths"));
    // Any missing control is a failure, and reset runs just when the whole set is there.
    if (!reset || !failAfter || !failOnce || !attributeLength || !tokenFlags || !fakeCcm || !ccmDataLengths ||
        !reportedLength)
        ADD_FAILURE() << "test module controls missing";
    else
        reset();
}

// The reset must precede dlclose, since its code lives in the library. Both pointers are tested
// because the constructor may have left them null.
TestModuleSwitches::~TestModuleSwitches()
{
    if (reset)
        reset();
    if (handle)
        dlclose(handle);
}

std::vector<CK_ULONG> TestModuleSwitches::CcmDataLengths() const
{
    std::vector<CK_ULONG> lengths(16);
    // The module's count may exceed the buffer: 3 gives three entries, 20 is cut to 16.
    lengths.resize(std::min<unsigned long>(ccmDataLengths(lengths.data(), lengths.size()), 16));
    return lengths;
}
