// EdDSA on the Key Operation page with SoftHSM2's Edwards keys: an Ed25519 key
// made by pkcs11-tool and an Ed448 key made through the call layer. The page
// lists the mechanism by name, signs pure EdDSA (no parameters) and verifies;
// OpenSSL verifies the same signatures with the public key read from the
// token. Find All names the keys' type and generation mechanism.
#include "OperationFixture.h"

#include "cryptoki/CryptokiObject.h"
#include "operations/KeyOperationPage.h"
#include "common/Ids.h"
#include "vocab/Names.h"

#include <openssl/evp.h>
#include <wx/combobox.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

enum { SIGN = 0, VERIFY = 1 };

struct PkeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct EdwardsKey
{
    const char* what;
    const char* openSslName;   // "ED25519", "ED448"
    size_t publicBytes;        // raw public key
    size_t signatureBytes;
    CK_OBJECT_HANDLE privateKey;
    CK_OBJECT_HANDLE publicKey;
};

class EdDsaOperationTest : public OperationTest
{
protected:
    // An Ed25519 key pair made by pkcs11-tool on the test's token (EC_PARAMS as
    // the printable string "edwards25519"); its handles as this session sees them.
    void MakeKeyWithPkcs11Tool(CK_OBJECT_HANDLE& privateKey, CK_OBJECT_HANDLE& publicKey)
    {
        std::string output;
        const int status = RunCommand("pkcs11-tool --module " + std::string(SoftHsmEnv::ModulePath()) + " --slot " +
                                          std::to_string(slots[0]) +
                                          " --login --pin 1111 --keypairgen --key-type EC:edwards25519"
                                          " --label tool-ed25519 --id 2519",
                                      &output);
        ASSERT_EQ(status, 0) << output;
        privateKey = FindByLabel(CKO_PRIVATE_KEY, "tool-ed25519");
        publicKey = FindByLabel(CKO_PUBLIC_KEY, "tool-ed25519");
        log->Clear();
    }

    // Ed448 (1.3.101.113) through the call layer, session objects.
    CK_OBJECT_HANDLE MakeEd448(CK_OBJECT_HANDLE& publicKey)
    {
        CK_BYTE oid[] = {0x06, 0x03, 0x2B, 0x65, 0x71};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, oid, sizeof oid}, {CKA_VERIFY, &yes, 1}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}};
        CK_MECHANISM mechanism = {CKM_EC_EDWARDS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
        EXPECT_EQ(Cryptoki().C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1,
                                               &publicKey, &privateKey),
                  CKR_OK);
        log->Clear();
        return privateKey;
    }

    CK_OBJECT_HANDLE FindByLabel(CK_OBJECT_CLASS cls, const std::string& label)
    {
        CK_ATTRIBUTE query[] = {
            {CKA_CLASS, &cls, sizeof cls},
            {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
        };
        CK_OBJECT_HANDLE found[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
        CK_ULONG count = 0;
        EXPECT_EQ(Cryptoki().C_FindObjectsInit(session, query, 2), CKR_OK);
        EXPECT_EQ(Cryptoki().C_FindObjects(session, found, 2, &count), CKR_OK);
        EXPECT_EQ(Cryptoki().C_FindObjectsFinal(session), CKR_OK);
        EXPECT_EQ(count, 1u) << label;
        return found[0];
    }

    // The public key as OpenSSL takes it: SoftHSM2 keeps CKA_EC_POINT as a DER
    // OCTET STRING around the raw key.
    Pkey OpenSslKey(const EdwardsKey& key)
    {
        const std::vector<CK_BYTE> point = ReadAttribute(key.publicKey, CKA_EC_POINT);
        EXPECT_EQ(point.size(), 2 + key.publicBytes) << Hex(point);
        if (point.size() != 2 + key.publicBytes || point[0] != 0x04 || point[1] != key.publicBytes)
        {
            ADD_FAILURE() << "not an OCTET STRING of the raw key: " << Hex(point);
            return nullptr;
        }
        return Pkey(EVP_PKEY_new_raw_public_key_ex(nullptr, key.openSslName, nullptr, point.data() + 2,
                                                   key.publicBytes));
    }

    // Text of the object's node and its attribute lines, after Find All.
    std::vector<wxString> NodeLines(CK_OBJECT_HANDLE object)
    {
        wxTreeCtrl* tree = objectTree();
        const wxString handle = Hex8(object);
        wxTreeItemIdValue folderCookie, nodeCookie, lineCookie;
        for (wxTreeItemId folder = tree->GetFirstChild(objectRoot(), folderCookie); folder.IsOk();
             folder = tree->GetNextChild(objectRoot(), folderCookie))
            for (wxTreeItemId node = tree->GetFirstChild(folder, nodeCookie); node.IsOk();
                 node = tree->GetNextChild(folder, nodeCookie))
            {
                const wxString text = tree->GetItemText(node);
                if (text != handle && !text.StartsWith(handle + " "))
                    continue;
                std::vector<wxString> lines{text};
                for (wxTreeItemId line = tree->GetFirstChild(node, lineCookie); line.IsOk();
                     line = tree->GetNextChild(node, lineCookie))
                    lines.push_back(tree->GetItemText(line));
                return lines;
            }
        return {};
    }

    static bool Has(const std::vector<wxString>& lines, const wxString& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

} // namespace

TEST_F(EdDsaOperationTest, PageListsEdDsaByNameAndPureSignaturesVerifyWithOpenSsl)
{
    StartLoggedIn();
    EdwardsKey keys[] = {
        {"pkcs11-tool Ed25519", "ED25519", 32, 64, CK_INVALID_HANDLE, CK_INVALID_HANDLE},
        {"Ed448", "ED448", 57, 114, CK_INVALID_HANDLE, CK_INVALID_HANDLE},
    };
    MakeKeyWithPkcs11Tool(keys[0].privateKey, keys[0].publicKey);
    keys[1].privateKey = MakeEd448(keys[1].publicKey);

    // Both lists of the signing family offer EdDSA by its name, and SoftHSM2 has
    // no mechanism left that the tables cannot name.
    KeyOperationPage* page = keyOperationPage();
    for (int operation : {SIGN, VERIFY})
    {
        Select(ID_KEY_OPERATION, operation);
        const std::vector<wxString> entries = Entries(page->mechanismChoice);
        EXPECT_TRUE(Has(entries, "CKM_EDDSA")) << "operation " << operation;
        for (const wxString& entry : entries)
            EXPECT_FALSE(entry.StartsWith("Uknown")) << entry;
    }

    const std::vector<CK_BYTE> data = Bytes("4B657973746561642073696E67732045644453412E");
    for (const EdwardsKey& key : keys)
    {
        SCOPED_TRACE(key.what);
        ASSERT_NE(key.privateKey, CK_INVALID_HANDLE);
        ASSERT_EQ(Perform(SIGN, "CKM_EDDSA", key.privateKey, Hex(data)), "");
        EXPECT_EQ(Calls("C_SignInit(").size(), 1u);
        const std::vector<CK_BYTE> signature = Bytes(Output());
        ASSERT_EQ(signature.size(), key.signatureBytes);

        Pkey openSslKey = OpenSslKey(key);
        ASSERT_NE(openSslKey, nullptr);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, openSslKey.get()), 1);
        EXPECT_EQ(EVP_DigestVerify(context, signature.data(), signature.size(), data.data(), data.size()), 1);
        EVP_MD_CTX_free(context);
        std::vector<CK_BYTE> broken = signature;
        broken[3] ^= 0x10;
        context = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, openSslKey.get()), 1);
        EXPECT_NE(EVP_DigestVerify(context, broken.data(), broken.size(), data.data(), data.size()), 1);
        EVP_MD_CTX_free(context);

        EXPECT_EQ(Perform(VERIFY, "CKM_EDDSA", key.publicKey, Hex(data), "", false, Hex(signature)),
                  "Information: Signature is valid");
        // Pure EdDSA signs the message itself: another message does not verify.
        std::vector<CK_BYTE> other = data;
        other.back() ^= 1;
        EXPECT_EQ(Perform(VERIFY, "CKM_EDDSA", key.publicKey, Hex(other), "", false, Hex(signature)),
                  "Error: Signature verification failed with error CKR_SIGNATURE_INVALID");
        log->Clear();
    }
}

TEST_F(EdDsaOperationTest, KeysOfPkcs11ToolShowTheirTypeAndGenerationMechanismByName)
{
    StartLoggedIn();
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE, publicKey = CK_INVALID_HANDLE;
    MakeKeyWithPkcs11Tool(privateKey, publicKey);

    Click(ID_FIND_ALL_OBJECTS);
    for (CK_OBJECT_HANDLE key : {privateKey, publicKey})
    {
        const std::vector<wxString> lines = NodeLines(key);
        ASSERT_FALSE(lines.empty()) << Hex8(key);
        SCOPED_TRACE(lines[0]);
        EXPECT_TRUE(Has(lines, "KEY_TYPE = EC_EDWARDS"));
        EXPECT_TRUE(Has(lines, "KEY_GEN_MECHANISM = CKM_EC_EDWARDS_KEY_PAIR_GEN"));
        EXPECT_TRUE(Has(lines, "ECDSA_PARAMS = 130C656477617264733235353139 (Ed25519)"));
    }
}
