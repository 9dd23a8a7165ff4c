// Fixture of the operation and key-generation tests: a frame with a module loaded,
// one R/W session that is the current session with the user logged in, keys made
// directly through the call layer, and helpers that fill a page and press its button.
#pragma once

#include "sessions/SessionFixture.h"

#include <p11-kit/pkcs11.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

class OperationTest : public SessionTest
{
protected:
    void TearDown() override;

    // SoftHSM2 (or the test module in front of it): one token, a R/W session,
    // the user logged in with "1111".
    void StartLoggedIn(const wxString& modulePath = SoftHsmEnv::ModulePath());
    // NSS softokn on a fresh empty database, a R/W session on its first slot.
    void StartNss();
    // The p11-kit trust module with a read-only session on its first slot.
    void StartTrust();

    // Keys on the session (token objects not needed). Each returns the private
    // or secret key; the public key handle goes to `publicKey`.
    CK_OBJECT_HANDLE MakeRsaPair(CK_OBJECT_HANDLE& publicKey, bool alwaysAuthenticate = false, CK_ULONG bits = 2048);
    CK_OBJECT_HANDLE MakeEcPair(CK_OBJECT_HANDLE& publicKey);
    CK_OBJECT_HANDLE MakeEdPair(CK_OBJECT_HANDLE& publicKey);
    CK_OBJECT_HANDLE MakeSecret(CK_KEY_TYPE type, const std::vector<CK_BYTE>& value);

    std::vector<CK_BYTE> ReadAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    CK_BBOOL ReadBool(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

    // Selects the mechanism with that name in a mechanism choice; false when absent.
    static bool SelectMechanism(wxComboBox* choice, const wxString& name);

    // Key Operation page: chooses the operation (as the list does), the
    // mechanism, fills the fields (for a verification the signature goes to the
    // output field) and presses "Perform". Returns the last message
    // ("" when none was shown).
    wxString Perform(int operation, const wxString& mechanism, CK_OBJECT_HANDLE key, const wxString& input,
                     const wxString& parameters = "", bool multiPart = false, const wxString& signature = "");
    wxString Output() const;

    // RSA public key of the token as an OpenSSL key.
    EVP_PKEY* OpenSslPublicKey(CK_OBJECT_HANDLE publicKey);

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    std::string nssDir;
};

// The test module's controls, reached before the frame loads it; back to plain
// forwarding when the object goes.
struct TestModuleSwitches
{
    TestModuleSwitches();
    ~TestModuleSwitches();
    std::vector<CK_ULONG> CcmDataLengths() const;

    void* handle = nullptr;
    void (*reset)() = nullptr;
    int (*failAfter)(const char*, unsigned long, CK_RV) = nullptr;
    int (*failOnce)(const char*, unsigned long, CK_RV) = nullptr;
    void (*attributeLength)(CK_ATTRIBUTE_TYPE, CK_ULONG, CK_RV) = nullptr;
    void (*tokenFlags)(CK_FLAGS) = nullptr;
    void (*fakeCcm)(int) = nullptr;
    int (*reportedLength)(const char*, CK_ULONG, CK_ULONG) = nullptr;
    unsigned long (*ccmDataLengths)(CK_ULONG*, unsigned long) = nullptr;
};

std::vector<CK_BYTE> Bytes(const wxString& hex);
wxString Hex(const std::vector<CK_BYTE>& bytes);
