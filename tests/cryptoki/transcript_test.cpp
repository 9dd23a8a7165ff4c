// Exact log transcripts of CCryptoki calls against SoftHSM2, reached through the
// project's test module: every one of the 42 operations with its call line,
// output record and end record.
#include "core/LoadedModule.h"
#include "core/LogCapture.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "cryptoki/InitArgs.h"
#include "vocab/Names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Calls pass the PIN lengths 8 and 4 as literals, without the terminator, so a changed PIN needs
// those numbers changed too. The records show only the address of a PIN, never its characters.
const char kSoPin[] = "12345678";
const char kUserPin[] = "1234";
// A null pointer is printed with all 16 digits, as a 64-bit address.
const wxString kNull = "0x0000000000000000";

// Addresses and handles differ from run to run, so expected records are put together at run time
// from these three short helpers: pointer, hexadecimal and decimal text.
wxString P(const void* p) { return PointerText(p); }
wxString H(CK_ULONG v) { return HexText(v); }
wxString D(CK_ULONG v) { return DecText(v); }

// Builds the blank-padded form of a fixed-width field: "SoftHSM" at width 32 gets 25 blanks. The
// text must not be longer than width, because the subtraction is unsigned.
wxString Pad(const char* text, size_t width)
{
    wxString s(text);
    s.append(width - s.length(), ' ');
    return s;
}

// Reads exactly width bytes, since such fields carry no terminator, and cuts the blanks at the
// end. In an all-blank field the search returns npos, npos + 1 wraps to 0, and the erase leaves an
// empty string.
wxString Trimmed(const CK_UTF8CHAR* field, size_t width)
{
    std::string s(reinterpret_cast<const char*>(field), width);
    s.erase(s.find_last_not_of(' ') + 1);
    return wxString::FromUTF8(s.c_str());
}

// Turns the records into plain UTF-8 strings, which GoogleTest can compare and print readably when
// a check fails.
std::vector<std::string> Utf8(const std::vector<wxString>& records)
{
    std::vector<std::string> out;
    for (const wxString& r : records)
        out.push_back(r.ToStdString(wxConvUTF8));
    return out;
}

// Compares the records written since the last check, then forgets them.
void ExpectRecords(LogCapture& log, const std::vector<wxString>& expected, int line)
{
    // A failure below would otherwise be reported only at this helper, so the trace adds the line
    // of the check that called it.
    SCOPED_TRACE(testing::Message() << "records checked at line " << line);
    EXPECT_EQ(Utf8(log.Records()), Utf8(expected));
    // Each check therefore has to list everything logged since the previous one; a record nobody
    // expected makes the next comparison fail.
    log.Clear();
}
// Uses a LogCapture that must be called log in the calling test, and passes on that test's line
// number.
#define EXPECT_RECORDS(...) ExpectRecords(log, {__VA_ARGS__}, __LINE__)

// The PKCS #11 signatures take non-const text pointers even for input, hence the cast. It keeps
// the address, so P() of the original array still matches the logged pointer.
CK_UTF8CHAR_PTR Utf(const char* text)
{
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text));
}

// Gives each test a freshly initialised token, a loaded module and a wrapper bound to its function
// list. The members are built in the order declared and destroyed in reverse, so env outlives tm,
// and tm outlives ck. C_Initialize is left to the tests because its own records are under test.
class CryptokiTranscript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string output;
        // InitToken also fills slot, which the tests use as the slot of the prepared token. A
        // fatal failure here keeps the test body from running.
        ASSERT_TRUE(env.InitToken("Keystead Test", kSoPin, kUserPin, &slot, &output)) << output;
        ASSERT_TRUE(tm.IsLoaded()) << tm.Error();
        ASSERT_NE(tm.List(), nullptr);
        ck.SetFunctionList(tm.List());
    }

    void TearDown() override
    {
        // TearDown runs even after SetUp failed, so the list may be null. The call goes straight
        // to the module and not through ck.
        if (tm.List() != nullptr)
            tm.List()->C_Finalize(nullptr); // unlogged; harmless when not initialized
    }

    SoftHsmEnv env;
    TestModule tm;
    CCryptoki ck;
    CK_SLOT_ID slot = 0;
};

// One long session in which each step relies on the state left by the steps before it: library,
// slots, session, login, objects, then cryptographic operations and shutdown. Calls that later
// steps need use ASSERT, so a failure stops the test instead of causing a string of misleading
// mismatches. Moving a call usually means moving the ones it depends on.
TEST_F(CryptokiTranscript, EveryOperationWritesItsRecords)
{
    LogCapture log;

    ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
    EXPECT_RECORDS("C_Initialize(" + kNull + ")", "C_Initialize returned No error\n");

    CK_INFO info;
    ASSERT_EQ(ck.C_GetInfo(&info), CKR_OK);
    // The text fields of this record keep their padding to 32 characters, and a minor version
    // below 10 gets a leading zero, as in 2.06.
    EXPECT_RECORDS("C_GetInfo(" + P(&info) + ")",
                   "Output :\n\tManifacturer : " + Pad("SoftHSM", 32) + "\n\tDescription : " +
                       Pad("Implementation of PKCS11", 32) +
                       "\n\tCryptoki version = 2.40\n\tLibrary version = 2.06",
                   "C_GetInfo returned No error\n");

    // The number in brackets on the call line is the count before the call, here 0, while the
    // success line carries the count the module returned.
    CK_ULONG count = 0;
    ASSERT_EQ(ck.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_RECORDS("C_GetSlotList(TRUE, " + kNull + ", " + P(&count) + " (0))",
                   "C_GetSlotList succeded. 2 slots returned\n");
    CK_SLOT_ID slots[8];
    // On input the count is the capacity of the array, so the call line shows 8 although 2 slots
    // come back.
    count = 8;
    ASSERT_EQ(ck.C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
    EXPECT_RECORDS("C_GetSlotList(FALSE, " + P(slots) + ", " + P(&count) + " (8))",
                   "C_GetSlotList succeded. 2 slots returned\n");
    // The order of the two slots is not assumed: whichever entry is not the prepared token's slot
    // is the free one.
    const CK_SLOT_ID freeSlot = slots[0] == slot ? slots[1] : slots[0];

    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(ck.C_GetSlotInfo(slot, &slotInfo), CKR_OK);
    // Two version formats meet in this record: the hardware minor is filled with a zero (2.06),
    // the firmware minor with a blank (2. 6). The call line also has a blank after its bracket.
    EXPECT_RECORDS("C_GetSlotInfo( " + D(slot) + ", " + P(&slotInfo) + ")",
                   "Slot Information :\n\tID = " + D(slot) + "\n\tManufacturer = " +
                       Pad("SoftHSM project", 32) +
                       "\n\tHardware Version = 2.06\n\tFirmware Version = 2. 6\n\tFlags = "
                       "CKF_TOKEN_PRESENT ",
                   "C_GetSlotInfo succeded\n");

    CK_TOKEN_INFO t;
    ASSERT_EQ(ck.C_GetTokenInfo(slot, &t), CKR_OK);
    // Kilobytes come from a shift by 10 bits, so the remainder is dropped: 2047 bytes would read
    // as 1 KB.
    auto memory = [](CK_ULONG v) { return D(v) + " Bytes (" + D(v >> 10) + " KB)"; };
    // Unlike the slot record, the token record strips the padding from its text fields. Values
    // that depend on the token or the machine are taken from t, the structure the same call
    // filled, and the rest is spelled out.
    EXPECT_RECORDS("C_GetTokenInfo(" + D(slot) + ", " + P(&t) + ")",
                   "Token Information :\n\tLabel = Keystead Test\n\tManufacturer = SoftHSM "
                   "project\n\tModel = SoftHSM v2\n\tSerial = " +
                       Trimmed(t.serialNumber, 16) + "\n\tFlags = " + TokenFlagsText(t.flags) +
                       "\n\tMax sessions count = " + D(t.ulMaxSessionCount) +
                       "\n\tSessions count = " + D(t.ulSessionCount) +
                       "\n\tMax RW sessions count = " + D(t.ulMaxRwSessionCount) +
                       "\n\tRW sessions count = " + D(t.ulRwSessionCount) +
                       "\n\tMax PIN Length = 255\n\tMin PIN Length = 4\n\tTotal Public Memory = " +
                       memory(t.ulTotalPublicMemory) + "\n\tFree Public Memory = " +
                       memory(t.ulFreePublicMemory) + "\n\tTotal Private Memory = " +
                       memory(t.ulTotalPrivateMemory) + "\n\tFree Private Memory = " +
                       memory(t.ulFreePrivateMemory) +
                       "\n\tHardware Version = 2.06\n\tFirmware Version = 2.06",
                   "C_GetTokenInfo succeded\n");

    // The number of mechanisms is returned through the pointer but gets no record of its own: only
    // the call line and the end line appear.
    CK_ULONG mechanisms = 0;
    ASSERT_EQ(ck.C_GetMechanismList(slot, nullptr, &mechanisms), CKR_OK);
    EXPECT_RECORDS("C_GetMechanismList(Slot = " + D(slot) + ", pMechanismList = " + kNull +
                       ", pulCount = " + P(&mechanisms) + ")",
                   "C_GetMechanismList returned No error\n");

    // A digest uses no key, so both key sizes are 0.
    CK_MECHANISM_INFO mechInfo;
    ASSERT_EQ(ck.C_GetMechanismInfo(slot, CKM_SHA256, &mechInfo), CKR_OK);
    EXPECT_RECORDS("C_GetMechanismInfo(slot = " + D(slot) + ", CKM_SHA256, pInfo = " +
                       P(&mechInfo) + ")",
                   "Mechanism Information : \n\tMin Key Size = 0\n\tMax Key Size = 0\n\tFlags = "
                   "CKF_DIGEST",
                   "C_GetMechanismInfo returned No error\n");

    char label[33];
    // A token label is a field of 32 blank-padded bytes without a terminator. The 33rd byte is
    // never set, so label must not be read as a C string.
    std::memset(label, ' ', 32);
    std::memcpy(label, "Second", 6);
    // This comes before any session is opened and targets the free slot, so the token used by the
    // rest of the test keeps its PINs and label.
    ASSERT_EQ(ck.C_InitToken(freeSlot, Utf(kSoPin), 8, Utf(label)), CKR_OK);
    EXPECT_RECORDS("C_InitToken(" + D(freeSlot) + ", " + P(kSoPin) + ", 8, " + P(label) + ")",
                   "C_InitToken succeded\n");

    CK_SESSION_HANDLE h = 0;
    // The two flags are 0x4 and 0x2, which the call line shows combined as 0x00000006.
    ASSERT_EQ(ck.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_OK);
    EXPECT_RECORDS("C_OpenSession(" + D(slot) + ", 0x00000006, " + kNull + ", " + kNull + ", " +
                       P(&h) + ")",
                   "hSession returned : " + H(h), "C_OpenSession succeded\n");

    CK_SESSION_INFO sessionInfo;
    ASSERT_EQ(ck.C_GetSessionInfo(h, &sessionInfo), CKR_OK);
    // The ID line holds the slot, not the session handle. The state is still public because nobody
    // has logged in yet.
    EXPECT_RECORDS("C_GetSessionInfo(" + H(h) + ", " + P(&sessionInfo) + ")",
                   "Session Information :\n\tID = " + D(slot) +
                       "\n\tDevice Error = 0x00000000\n\tState = CKS_RW_PUBLIC_SESSION\n\tFlags = "
                       "CKF_SERIAL_SESSION CKF_RW_SESSION ",
                   "C_GetSessionInfo succeded\n");

    // Only a logged-in security officer may set the user PIN this way, so in a public session the
    // call fails and the PIN stays as it was. The step has to stay ahead of the login to get this
    // return code.
    EXPECT_EQ(ck.C_InitPIN(h, Utf(kUserPin), 4), CKR_USER_NOT_LOGGED_IN);
    EXPECT_RECORDS("C_InitPIN(Session = " + H(h) + ", pPin = " + P(kUserPin) + ", ulPinLen = 4)",
                   "C_InitPIN returned CKR_USER_NOT_LOGGED_IN\n");

    // The login lasts until C_Logout below; creating and using the private RSA key depends on it.
    ASSERT_EQ(ck.C_Login(h, CKU_USER, Utf(kUserPin), 4), CKR_OK);
    EXPECT_RECORDS("C_Login(" + H(h) + ", CK_USER, " + P(kUserPin) + ", 4)",
                   "C_Login returned No error\n");

    // From here on the token's user PIN is 4321, so a further login in this test could not use
    // kUserPin. The current login is unaffected.
    const char newPin[] = "4321";
    ASSERT_EQ(ck.C_SetPIN(h, Utf(kUserPin), 4, Utf(newPin), 4), CKR_OK);
    EXPECT_RECORDS("C_SetPIN(Session = " + H(h) + ", pOldPin = " + P(kUserPin) +
                       ", ulOldPin = 4, pNewPin = " + P(newPin) + ", ulNewLen = 4)",
                   "C_SetPIN returned No error\n");

    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // Templates hold pointers to their values, so no, yes and dataClass have to outlive each call
    // that uses them; the key templates below share the first two.
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    char dataLabel[] = "note";
    // CKA_TOKEN is false, which makes this a session object that is not stored on the token. The
    // label length 4 leaves out the terminator of "note".
    CK_ATTRIBUTE dataTemplate[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                   {CKA_TOKEN, &no, sizeof no},
                                   {CKA_LABEL, dataLabel, 4}};
    CK_OBJECT_HANDLE obj = 0;
    ASSERT_EQ(ck.C_CreateObject(h, dataTemplate, 3, &obj), CKR_OK);
    EXPECT_RECORDS("C_CreateObject(Session = " + H(h) + ", pTemplate = " + P(dataTemplate) +
                       ", 3, phObject = " + P(&obj) + ")",
                   "Handle of created object = " + H(obj), "C_CreateObject returned No error\n");

    // A null value pointer asks only for the length of the attribute, so the call succeeds without
    // a buffer.
    CK_ATTRIBUTE query[] = {{CKA_LABEL, nullptr, 0}};
    ASSERT_EQ(ck.C_GetAttributeValue(h, obj, query, 1), CKR_OK);
    EXPECT_RECORDS("C_GetAttributeValue(Session = " + H(h) + ", hObject = " + H(obj) +
                       ", pTemplate = " + P(query) + ", count = 1)",
                   "C_GetAttributeValue returned No error\n");

    // This template serves twice: it renames the object to "memo" and is then the search filter.
    // The rename must come first, or the search would find nothing.
    char newLabel[] = "memo";
    CK_ATTRIBUTE change[] = {{CKA_LABEL, newLabel, 4}};
    ASSERT_EQ(ck.C_SetAttributeValue(h, obj, change, 1), CKR_OK);
    EXPECT_RECORDS("C_SetAttributeValue(Session = " + H(h) + ", hObject = " + H(obj) +
                       ", pTemplate = " + P(change) + ", ulCount = 1)",
                   "C_SetAttributeValue returned No error\n");

    ASSERT_EQ(ck.C_FindObjectsInit(h, change, 1), CKR_OK);
    EXPECT_RECORDS("C_FindObjectsInit(Session = " + H(h) + ", pTemplate = " + P(change) +
                       ", Count = 1)",
                   "C_FindObjectsInit returned No error\n");
    // The call line shows the limit of 10, the output record the number actually found.
    CK_OBJECT_HANDLE found[10];
    CK_ULONG foundCount = 0;
    ASSERT_EQ(ck.C_FindObjects(h, found, 10, &foundCount), CKR_OK);
    EXPECT_RECORDS("C_FindObjects(Session = " + H(h) + ", phObject = " + P(found) +
                       ", ulMaxObjectCount = 10, pulObjectCount = " + P(&foundCount) + ")",
                   "Number of objects returned = 1", "C_FindObjects returned No error\n");
    // Ends the search; while one is active the session refuses to start another.
    ASSERT_EQ(ck.C_FindObjectsFinal(h), CKR_OK);
    EXPECT_RECORDS("C_FindObjectsFinal(Session = " + H(h) + ")",
                   "C_FindObjectsFinal returned No error\n");

    ASSERT_EQ(ck.C_DestroyObject(h, obj), CKR_OK);
    EXPECT_RECORDS("C_DestroyObject(Session = " + H(h) + ", handle = " + H(obj) + ")",
                   "C_DestroyObject returned No error\n");

    CK_BYTE data[] = {'a', 'b', 'c'};
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    // The refused call starts no operation, so the valid C_DigestInit that follows is not turned
    // away as a second one. The record says NULL where a mechanism name would stand.
    EXPECT_EQ(ck.C_DigestInit(h, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_RECORDS("C_DigestInit(Session = " + H(h) + ", pMechanism = NULL)",
                   "C_DigestInit returned CKR_ARGUMENTS_BAD\n");
    ASSERT_EQ(ck.C_DigestInit(h, &sha256), CKR_OK);
    EXPECT_RECORDS("C_DigestInit(Session = " + H(h) + ", Mechanism = CKM_SHA256)",
                   "C_DigestInit returned No error\n");
    // A null output buffer only asks for the size, 32 bytes for SHA-256, and leaves the digest
    // operation active.
    CK_ULONG digestLen = 0;
    ASSERT_EQ(ck.C_Digest(h, data, 3, nullptr, &digestLen), CKR_OK);
    EXPECT_RECORDS("C_Digest(Session = " + H(h) + ", pData = " + P(data) +
                       ", ulDataLen = 3, pDigest = " + kNull + ", pulDigestLen = " +
                       P(&digestLen) + ")",
                   "Digest Length = 32", "C_Digest returned No error\n");
    CK_BYTE digest[32];
    // With a buffer the digest is finished, using the 32 from the size query as capacity. The
    // record layout was checked above, so these records are discarded.
    ASSERT_EQ(ck.C_Digest(h, data, 3, digest, &digestLen), CKR_OK);
    log.Clear();

    // 16 bytes give a 128-bit AES key, again a session object. Encrypt and decrypt are both
    // allowed because the key makes the round trip below.
    CK_MECHANISM aesGen = {CKM_AES_KEY_GEN, nullptr, 0};
    CK_ULONG keyLen = 16;
    CK_ATTRIBUTE keyTemplate[] = {{CKA_VALUE_LEN, &keyLen, sizeof keyLen},
                                  {CKA_TOKEN, &no, sizeof no},
                                  {CKA_ENCRYPT, &yes, sizeof yes},
                                  {CKA_DECRYPT, &yes, sizeof yes}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(ck.C_GenerateKey(h, &aesGen, keyTemplate, 4, &key), CKR_OK);
    // Spacing in the records is not uniform: this one has two blanks before the equals sign after
    // pTemplate. Comparison is exact, so such details have to be kept.
    EXPECT_RECORDS("C_GenerateKey(Session = " + H(h) + ", Mechanism = CKM_AES_KEY_GEN, "
                   "pTemplate  = " + P(keyTemplate) + ", ulCount = 4, phKey = " + P(&key) + ")",
                   "Handle on new key = " + H(key), "C_GenerateKey returned No error\n");

    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
    // The 15 characters and the terminator fill exactly one 16-byte AES block. ECB adds no padding
    // and accepts only whole blocks, so the text cannot simply be shortened or extended.
    CK_BYTE plain[16] = "sixteen bytes..";
    CK_BYTE cipher[16];
    CK_ULONG cipherLen = 0;
    ASSERT_EQ(ck.C_EncryptInit(h, &ecb, key), CKR_OK);
    EXPECT_RECORDS("C_EncryptInit(Session = " + H(h) + ", Mechanism = CKM_AES_ECB, hKey = " +
                       H(key) + ")",
                   "C_EncryptInit returned No error\n");
    // The size query keeps the encryption active, so the next call can finish it without another
    // C_EncryptInit.
    ASSERT_EQ(ck.C_Encrypt(h, plain, 16, nullptr, &cipherLen), CKR_OK);
    EXPECT_RECORDS("C_Encrypt(Session = " + H(h) + ", pData = " + P(plain) +
                       ", ulDataLen = 16, pEncryptedData = " + kNull +
                       ", pulEncryptedDataLen = " + P(&cipherLen) + ")",
                   "Encrypted Data Length = 16", "C_Encrypt returned No error\n");
    ASSERT_EQ(ck.C_Encrypt(h, plain, 16, cipher, &cipherLen), CKR_OK);
    log.Clear();

    CK_BYTE decrypted[16];
    // Decryption skips the size query: the buffer is passed at once, with its capacity of 16 as
    // the input length, and one call completes the operation.
    CK_ULONG decryptedLen = sizeof decrypted;
    ASSERT_EQ(ck.C_DecryptInit(h, &ecb, key), CKR_OK);
    EXPECT_RECORDS("C_DecryptInit(Session = " + H(h) + ", Mechanism = CKM_AES_ECB, hKey = " +
                       H(key) + ")",
                   "C_DecryptInit returned No error\n");
    ASSERT_EQ(ck.C_Decrypt(h, cipher, 16, decrypted, &decryptedLen), CKR_OK);
    EXPECT_RECORDS("C_Decrypt(Session = " + H(h) + ", pEncryptedData = " + P(cipher) +
                       ", ulEncryptedDataLen = 16, pData = " + P(decrypted) +
                       ", pulDataLen = " + P(&decryptedLen) + ")",
                   "Plain Data Length = 16", "C_Decrypt returned No error\n");
    // The records alone would not show whether the arguments reached the module intact; getting
    // the plain text back does.
    EXPECT_EQ(0, std::memcmp(decrypted, plain, 16));

    CK_MECHANISM rsaGen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // The modulus size decides the signature size: 1024 bits divided by 8 is 128 bytes, the number
    // found in the buffer below and in the signature records.
    CK_ULONG bits = 1024;
    // A big-endian number: 0x010001, or 65537.
    CK_BYTE exponent[] = {1, 0, 1};
    CK_ATTRIBUTE pubTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                  {CKA_PUBLIC_EXPONENT, exponent, 3},
                                  {CKA_VERIFY, &yes, sizeof yes}};
    // CKA_PRIVATE makes the key usable only while the user is logged in, so all signing has to
    // happen before C_Logout.
    CK_ATTRIBUTE privTemplate[] = {{CKA_TOKEN, &no, sizeof no},
                                   {CKA_SIGN, &yes, sizeof yes},
                                   {CKA_PRIVATE, &yes, sizeof yes}};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(ck.C_GenerateKeyPair(h, &rsaGen, pubTemplate, 3, privTemplate, 3, &pub, &priv),
              CKR_OK);
    EXPECT_RECORDS("C_GenerateKeyPair(Session = " + H(h) +
                       ", Mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN, pPublicKeyTemplate = " +
                       P(pubTemplate) + ", ulPublicKeyAttributeCount = 3,\n\tpPrivateKeyTemplate = " +
                       P(privTemplate) + ", ulPrivateKeyAttributeCount = 3, phPublicKey = " +
                       P(&pub) + ", phPrivateKey = " + P(&priv) + ")",
                   "Public key handle = " + H(pub) + "\n\tPrivate key handle = " + H(priv),
                   "C_GenerateKeyPair returned No error\n");

    // This mechanism hashes and signs in one step, which is why the three data bytes are passed as
    // they are and not as a digest.
    CK_MECHANISM rsaSha = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE signature[128];
    CK_ULONG signatureLen = 0;
    ASSERT_EQ(ck.C_SignInit(h, &rsaSha, priv), CKR_OK);
    EXPECT_RECORDS("C_SignInit(Session = " + H(h) + ", Mechanism = CKM_SHA256_RSA_PKCS, hKey = " +
                       H(priv) + ")",
                   "C_SignInit returned No error\n");
    // As with the digest, the null buffer asks for the length and the signing operation stays open
    // for the real call.
    ASSERT_EQ(ck.C_Sign(h, data, 3, nullptr, &signatureLen), CKR_OK);
    EXPECT_RECORDS("C_Sign(Session = " + H(h) + ", pData = " + P(data) +
                       ", ulDataLen = 3, pSignature = " + kNull + ", pulSignatureLen = " +
                       P(&signatureLen) + ")",
                   "Signature Length = 128", "C_Sign returned No error\n");
    ASSERT_EQ(ck.C_Sign(h, data, 3, signature, &signatureLen), CKR_OK);
    log.Clear();

    // The public key checks what the private key just signed, over the same three bytes. The
    // verify calls receive the signature length by value and return no data, so they have no
    // output record.
    ASSERT_EQ(ck.C_VerifyInit(h, &rsaSha, pub), CKR_OK);
    EXPECT_RECORDS("C_VerifyInit(Session = " + H(h) +
                       ", Mechanism = CKM_SHA256_RSA_PKCS, hKey  = " + H(pub) + ")",
                   "C_VerifyInit returned No error\n");
    ASSERT_EQ(ck.C_Verify(h, data, 3, signature, signatureLen), CKR_OK);
    EXPECT_RECORDS("C_Verify(Session = " + H(h) + ", pData = " + P(data) +
                       ", ulDataLen  = 3, pSignature = " + P(signature) +
                       ", ulSignatureLen = 128)",
                   "C_Verify returned No error\n");

    // The one-shot C_Sign ended its operation, so signing in parts needs its own C_SignInit. Its
    // records repeat a form already checked and are dropped.
    ASSERT_EQ(ck.C_SignInit(h, &rsaSha, priv), CKR_OK);
    log.Clear();
    ASSERT_EQ(ck.C_SignUpdate(h, data, 3), CKR_OK);
    EXPECT_RECORDS("C_SignUpdate(Session = " + H(h) + ", pPart = " + P(data) + ", ulPartLen = 3)",
                   "C_SignUpdate returned No error\n");
    signatureLen = 0;
    // The query works for the final step too: it reports 128 and leaves the operation open, and
    // the second C_SignFinal then writes the signature.
    ASSERT_EQ(ck.C_SignFinal(h, nullptr, &signatureLen), CKR_OK);
    EXPECT_RECORDS("C_SignFinal(Session = " + H(h) + ", pSignature = " + kNull +
                       ", pulSignatureLen = " + P(&signatureLen) + ")",
                   "Signature Length = 128", "C_SignFinal returned No error\n");
    ASSERT_EQ(ck.C_SignFinal(h, signature, &signatureLen), CKR_OK);
    ASSERT_EQ(ck.C_VerifyInit(h, &rsaSha, pub), CKR_OK);
    // Clears the records of two calls at once, the real C_SignFinal and the C_VerifyInit after it.
    log.Clear();
    ASSERT_EQ(ck.C_VerifyUpdate(h, data, 3), CKR_OK);
    EXPECT_RECORDS("C_VerifyUpdate(Session = " + H(h) + ", pData = " + P(data) +
                       ", ulDataLen  = 3)",
                   "C_VerifyUpdate returned No error\n");
    // The signature checked here is the one made in parts, since the second C_SignFinal overwrote
    // the earlier bytes in the buffer.
    ASSERT_EQ(ck.C_VerifyFinal(h, signature, signatureLen), CKR_OK);
    EXPECT_RECORDS("C_VerifyFinal(Session = " + H(h) + ", pSignature = " + P(signature) +
                       ", ulSignatureLen = 128)",
                   "C_VerifyFinal returned No error\n");

    CK_BYTE seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ck.C_SeedRandom(h, seed, 8), CKR_OK);
    EXPECT_RECORDS("C_SeedRandom(Session = " + H(h) + ", pSeed = " + P(seed) + ", ulSeedLen  = 8)",
                   "C_SeedRandom returned No error\n");
    CK_BYTE random[16];
    // Random bytes cannot be predicted, so only the records and the return code are checked.
    ASSERT_EQ(ck.C_GenerateRandom(h, random, 16), CKR_OK);
    EXPECT_RECORDS("C_GenerateRandom(Session = " + H(h) + ", RandomData = " + P(random) +
                       ", ulRandomLen  = 16)",
                   "C_GenerateRandom returned No error\n");

    // The shutdown runs from the inside out: logout needs the open session, and closing sessions
    // needs the initialised library.
    ASSERT_EQ(ck.C_Logout(h), CKR_OK);
    EXPECT_RECORDS("C_Logout(" + H(h) + ")", "C_Logout returned No error\n");
    ASSERT_EQ(ck.C_CloseSession(h), CKR_OK);
    EXPECT_RECORDS("C_CloseSession(" + H(h) + ")", "C_CloseSession returned No error\n");
    // No session is left on the slot by now, and the call still succeeds.
    ASSERT_EQ(ck.C_CloseAllSessions(slot), CKR_OK);
    EXPECT_RECORDS("C_CloseAllSessions(" + D(slot) + ")", "C_CloseAllSessions returned No error\n");

    // TearDown will finalize once more directly on the module and ignores the result.
    ASSERT_EQ(ck.C_Finalize(nullptr), CKR_OK);
    EXPECT_RECORDS("C_Finalize(" + kNull + ")", "C_Finalize returned No error\n");
}

TEST_F(CryptokiTranscript, InitializeShowsWhetherMutexCallbacksAreGiven)
{
    // Only the first flag given to FillInitializeArgs changes between the two cases, so the line
    // added to the call record depends on it alone.
    LogCapture log;
    const struct
    {
        bool useMutexes;
        const char* suffix;
    } cases[] = {{true, "\n\tmutex functions = builtin"}, {false, "\n\tmutex functions = NULL"}};
    for (const auto& c : cases)
    {
        InitializeArgs args;
        FillInitializeArgs(args, c.useMutexes, true, false, nullptr);
        ASSERT_EQ(ck.C_Initialize(&args), CKR_OK);
        EXPECT_RECORDS("C_Initialize(" + P(&args) + ")" + c.suffix,
                       "C_Initialize returned No error\n");
        // A library that is already initialised refuses a second C_Initialize, so each pass has to
        // finalize before the next one starts. The records of that call are not under test here.
        ASSERT_EQ(ck.C_Finalize(nullptr), CKR_OK);
        log.Clear();
    }
}

TEST_F(CryptokiTranscript, SlotListWithoutCountPointerNeverWritesTheSuccessLine)
{
    ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
    // The capture starts after C_Initialize, so the first check sees only the slot list call.
    LogCapture log;
    // There is no count to read, so the call line ends without the number in brackets.
    EXPECT_EQ(ck.C_GetSlotList(CK_TRUE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_RECORDS("C_GetSlotList(TRUE, " + kNull + ", " + kNull + ")",
                   "C_GetSlotList returned CKR_ARGUMENTS_BAD\n");

    // A count pointer with a failing call: the "returned" record, not the success line.
    CK_SLOT_ID one[1];
    // Room for one slot while the module has two makes the call fail; the call line still shows
    // the 1 that was passed in.
    CK_ULONG count = 1;
    EXPECT_EQ(ck.C_GetSlotList(CK_FALSE, one, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_RECORDS("C_GetSlotList(FALSE, " + P(one) + ", " + P(&count) + " (1))",
                   "C_GetSlotList returned CKR_BUFFER_TOO_SMALL\n");
}

// Odd values from the module: text fields that are not well-formed UTF-8 (bytes
// that are never UTF-8, an encoded surrogate, a code point above U+10FFFF) show
// empty, sizes marked unavailable show as -1 bytes and their 64-bit shift in KB.
TEST_F(CryptokiTranscript, OddModuleValues)
{
    ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
    // Set once, this stays in force for all three kinds of odd text in the loop.
    tm.unavailableSizes(1);
    for (int kind : {KTM_ODD_INVALID, KTM_ODD_SURROGATE, KTM_ODD_BEYOND_UNICODE})
    {
        SCOPED_TRACE(kind);
        tm.oddText(kind);
        // Created inside the loop, so each kind starts with an empty log of its own.
        LogCapture log;

        CK_INFO info;
        ASSERT_EQ(ck.C_GetInfo(&info), CKR_OK);
        // Checked before indexing, since a missing record would otherwise make the access below
        // run past the end.
        ASSERT_EQ(log.Records().size(), 3u);
        EXPECT_EQ(log.Records()[1],
                  "Output :\n\tManifacturer : \n\tDescription : \n\tCryptoki version = 2.40\n\tLibrary "
                  "version = 2.06");
        log.Clear();

        CK_TOKEN_INFO t;
        ASSERT_EQ(ck.C_GetTokenInfo(slot, &t), CKR_OK);
        ASSERT_EQ(log.Records().size(), 3u);
        // All 64 bits set reads as -1 when signed, but the shift is done on the unsigned value: it
        // leaves 54 bits, and 2^54 - 1 is 18014398509481983.
        const wxString unavailable = "-1 Bytes (18014398509481983 KB)";
        // Session counts and memory sizes carry the unavailable value, while the PIN lengths and
        // versions keep their usual numbers.
        EXPECT_EQ(log.Records()[1],
                  "Token Information :\n\tLabel = \n\tManufacturer = \n\tModel = \n\tSerial = "
                  "\n\tFlags = " + TokenFlagsText(t.flags) +
                      "\n\tMax sessions count = -1\n\tSessions count = -1\n\tMax RW sessions count = "
                      "-1\n\tRW sessions count = -1\n\tMax PIN Length = 255\n\tMin PIN Length = "
                      "4\n\tTotal Public Memory = " + unavailable + "\n\tFree Public Memory = " +
                      unavailable + "\n\tTotal Private Memory = " + unavailable +
                      "\n\tFree Private Memory = " + unavailable +
                      "\n\tHardware Version = 2.06\n\tFirmware Version = 2.06");
    }
}

// A virtual slot whose manufacturer is padded with blanks and whose token label
// is all blanks: the slot field keeps its blanks, the label shows empty.
TEST_F(CryptokiTranscript, BlankPaddedFields)
{
    ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
    tm.addSlot(9001, 1, "");
    LogCapture log;

    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(ck.C_GetSlotInfo(9001, &slotInfo), CKR_OK);
    // Minor versions 2 and 4 show both formats side by side: zero-filled for the hardware (1.02),
    // blank-filled for the firmware (3. 4).
    EXPECT_RECORDS("C_GetSlotInfo( 9001, " + P(&slotInfo) + ")",
                   "Slot Information :\n\tID = 9001\n\tManufacturer = " + Pad("Keystead", 32) +
                       "\n\tHardware Version = 1.02\n\tFirmware Version = 3. 4\n\tFlags = "
                       "CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT ",
                   "C_GetSlotInfo succeded\n");

    CK_TOKEN_INFO t;
    ASSERT_EQ(ck.C_GetTokenInfo(9001, &t), CKR_OK);
    ASSERT_EQ(log.Records().size(), 3u);
    // Only the beginning of the record is compared, up to the newline after the serial number.
    // That newline proves the padding of the serial was removed.
    EXPECT_TRUE(log.Records()[1].StartsWith("Token Information :\n\tLabel = \n\tManufacturer = "
                                            "Keystead\n\tModel = Virtual\n\tSerial = 0001\n"))
        << log.Records()[1];
}

// Every operation that writes an output record writes only the call line and
// the "returned" record when the module fails it.
TEST_F(CryptokiTranscript, FailedCallsWriteNoOutputRecord)
{
    // Library and session are set up while the module still works normally, because the cases need
    // a valid handle.
    ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(ck.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_OK);
    CK_INFO info;
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_MECHANISM_INFO mechInfo;
    CK_SESSION_INFO sessionInfo;
    // These are the capacities of the arrays below: n for slots and handles, len for buffer.
    CK_ULONG n = 4, len = 64;
    CK_SLOT_ID slots[4];
    CK_OBJECT_HANDLE handles[4], a = 0, b = 0;
    CK_BYTE buffer[64];
    CK_MECHANISM mech = {CKM_SHA256, nullptr, 0};
    // The calls are kept as lambdas and run only after the failure has been set. Many of their
    // arguments would be refused anyway, such as null templates or C_Digest without C_DigestInit,
    // so getting CKR_DEVICE_ERROR shows that the answer is the injected one.
    const struct
    {
        const char* function;
        std::function<CK_RV()> call;
    } cases[] = {
        {"C_GetInfo", [&] { return ck.C_GetInfo(&info); }},
        {"C_GetSlotList", [&] { return ck.C_GetSlotList(CK_FALSE, slots, &n); }},
        {"C_GetSlotInfo", [&] { return ck.C_GetSlotInfo(slot, &slotInfo); }},
        {"C_GetTokenInfo", [&] { return ck.C_GetTokenInfo(slot, &tokenInfo); }},
        {"C_GetMechanismInfo", [&] { return ck.C_GetMechanismInfo(slot, CKM_SHA256, &mechInfo); }},
        {"C_InitToken", [&] { return ck.C_InitToken(slot, nullptr, 0, buffer); }},
        {"C_OpenSession", [&] { return ck.C_OpenSession(slot, 4, nullptr, nullptr, &a); }},
        {"C_GetSessionInfo", [&] { return ck.C_GetSessionInfo(h, &sessionInfo); }},
        {"C_CreateObject", [&] { return ck.C_CreateObject(h, nullptr, 0, &a); }},
        {"C_FindObjects", [&] { return ck.C_FindObjects(h, handles, 4, &n); }},
        {"C_Encrypt", [&] { return ck.C_Encrypt(h, buffer, 1, buffer, &len); }},
        {"C_Decrypt", [&] { return ck.C_Decrypt(h, buffer, 1, buffer, &len); }},
        {"C_Digest", [&] { return ck.C_Digest(h, buffer, 1, buffer, &len); }},
        {"C_Sign", [&] { return ck.C_Sign(h, buffer, 1, buffer, &len); }},
        {"C_SignFinal", [&] { return ck.C_SignFinal(h, buffer, &len); }},
        {"C_GenerateKey", [&] { return ck.C_GenerateKey(h, &mech, nullptr, 0, &a); }},
        {"C_GenerateKeyPair",
         [&] { return ck.C_GenerateKeyPair(h, &mech, nullptr, 0, nullptr, 0, &a, &b); }},
    };
    LogCapture log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.function);
        ASSERT_TRUE(tm.fail(c.function, CKR_DEVICE_ERROR));
        EXPECT_EQ(c.call(), CKR_DEVICE_ERROR);
        const std::vector<wxString> records = log.Records();
        ASSERT_EQ(records.size(), 2u);
        // The bracket belongs to the comparison: without it a C_GenerateKeyPair record would also
        // pass for C_GenerateKey, and C_SignFinal for C_Sign.
        EXPECT_TRUE(records[0].StartsWith(wxString(c.function) + "(")) << records[0];
        EXPECT_EQ(records[1], wxString(c.function) + " returned CKR_DEVICE_ERROR\n");
        log.Clear();
    }
}

// An entry the module left empty is not called: call line, then
// CKR_FUNCTION_NOT_SUPPORTED; the same without any function list.
TEST_F(CryptokiTranscript, EmptyFunctionListEntry)
{
    ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(ck.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    // The entry is emptied after SetUp has bound the list, so the wrapper has to look at it when
    // the call is made.
    ASSERT_TRUE(tm.setEmpty("C_Login", 1));
    ASSERT_EQ(tm.List()->C_Login, nullptr);
    LogCapture log;
    // User type 7 has no name and appears in hex, which also shows that the call line is written
    // although nothing can be called.
    EXPECT_EQ(ck.C_Login(h, 7, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_RECORDS("C_Login(" + H(h) + ", unknown user(0x00000007), " + kNull + ", 0)",
                   "C_Login returned CKR_FUNCTION_NOT_SUPPORTED\n");
    // The count kept by the module confirms that the call never arrived there.
    EXPECT_EQ(tm.callCount("C_Login"), 0);

    // This wrapper never gets a function list. info stays unset, which does no harm because only
    // its address is logged.
    CCryptoki unbound;
    CK_INFO info;
    EXPECT_EQ(unbound.C_GetInfo(&info), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_RECORDS("C_GetInfo(" + P(&info) + ")", "C_GetInfo returned CKR_FUNCTION_NOT_SUPPORTED\n");
}

// With verbose records off (or the level below info) nothing is written and the
// module is still called with the same arguments.
TEST_F(CryptokiTranscript, VerboseOffWritesNothingButCalls)
{
    LogCapture log;
    ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
    // The two passes test the switches separately: the second turns verbose back on, so the raised
    // log level alone has to suppress the records.
    for (int variant = 0; variant < 2; ++variant)
    {
        SCOPED_TRACE(variant == 0 ? "verbose off" : "level below info");
        if (variant == 0)
            wxLog::SetVerbose(false);
        else
        {
            wxLog::SetVerbose(true);
            wxLog::SetLogLevel(wxLOG_Warning);
        }
        // In the first pass this also removes the records of C_Initialize, which ran while logging
        // was still on.
        log.Clear();
        // Taking the difference keeps the check independent of calls made earlier, including those
        // of the first pass.
        const long before = tm.callCount("C_GetTokenInfo");
        CK_TOKEN_INFO t;
        // With the structure zeroed, the label found afterwards can only have come from the
        // module.
        std::memset(&t, 0, sizeof t);
        EXPECT_EQ(ck.C_GetTokenInfo(slot, &t), CKR_OK);
        EXPECT_EQ(tm.callCount("C_GetTokenInfo"), before + 1);
        // The label field is padded and has no terminator, so just the 13 characters of the name
        // are compared.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(t.label), 13), "Keystead Test");
        CK_ULONG count = 0;
        EXPECT_EQ(ck.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, 2u); // the token and SoftHSM's free slot
        EXPECT_TRUE(log.Records().empty());
    }
}
} // namespace
