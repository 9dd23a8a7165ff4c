// The Pfx/Pkcs#12 Import page through the real frame: RSA and EC files imported
// into SoftHSM2 and read back, the imported keys used, every message, and every
// answer to the rollback questions through the test module.
#include "ImportFiles.h"
#include "ImportFixture.h"
#include "TemplateText.h"

#include "creation/CertificateParsing.h"
#include "creation/Pkcs12Import.h"
#include "creation/Pkcs12Page.h"
#include "objects/ObjectItemData.h"
#include "operations/KeyOperationPage.h"
#include "cryptoki/CryptokiObject.h"
#include "common/Ids.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

using importfiles::Bytes;
using importfiles::Path;

namespace {

// Takes the hex digits between "=" and the line end of what the openssl command prints, turns each
// pair into one byte and hashes the bytes, so "00AF" would be hashed as the two bytes 00 and AF,
// not as four characters. The result is the CKA_ID the RSA tests expect on the private key, the
// public key and the certificate alike.
std::string ModulusSha1(const std::string& keyFile)
{
    std::string output;
    EXPECT_EQ(RunCommand("openssl rsa -noout -modulus -in " + ShellQuote(Path(keyFile)), &output), 0) << output;
    const std::string hex = output.substr(output.find('=') + 1, output.find('\n') - output.find('=') - 1);
    std::vector<CK_BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<CK_BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return Hex(Sha1(bytes.data(), bytes.size()));
}

class Pkcs12ImportTest : public ImportTest
{
protected:
    Pkcs12Page* page() { return pkcs12Page(); }

    // Imports `file` with the password; returns the last message ("" for none).
    wxString Import(const std::string& file, const wxString& password = "secret")
    {
        // An empty name leaves the page's file field blank instead of pointing it at the test
        // folder, which is how the "no file specified" case is reached.
        page()->fileText->SetValue(file.empty() ? wxString() : wxString::FromUTF8(Path(file)));
        page()->passwordText->SetValue(password);
        // Messages and logged calls of earlier steps are dropped before the click, so the returned
        // message, and what Calls() finds afterwards, belong to this import alone. The counts of
        // C_CreateObject calls in the tests depend on it.
        prompts().Clear();
        log->Clear();
        Click(ID_PKCS12_IMPORT);
        return prompts().Last();
    }

    CK_OBJECT_HANDLE PrivateShown() { return ShownHandle(page()->privateHandleResult->GetValue()); }
    CK_OBJECT_HANDLE PublicShown() { return ShownHandle(page()->publicHandleText->GetValue()); }
    CK_OBJECT_HANDLE CertificateShown() { return ShownHandle(page()->certHandleResult->GetValue()); }
    // Looks at the text of the fields rather than at parsed handles, so leftover text that is no
    // valid handle would also count as not empty.
    bool OutputsEmpty()
    {
        return page()->privateHandleResult->IsEmpty() && page()->publicHandleText->IsEmpty() &&
               page()->certHandleResult->IsEmpty();
    }

    // Signs with the key on the token and checks the signature with the certificate's key.
    void ExpectSignatureVerifies(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE mechanism, const std::string& certificateFile)
    {
        CCryptoki& cryptoki = Cryptoki();
        CK_MECHANISM sign{mechanism, nullptr, 0};
        ASSERT_EQ(cryptoki.C_SignInit(session, &sign, key), CKR_OK);
        const std::string data = "data signed with an imported key";
        // Plain ECDSA signs a digest the caller made.
        std::vector<CK_BYTE> input(data.begin(), data.end());
        if (mechanism == CKM_ECDSA)
        {
            // The buffer starts at the largest digest size; EVP_Digest then writes the real one
            // into size, 32 for SHA-256, and the second resize cuts the rest off. Without that cut
            // the token would sign trailing zero bytes as well.
            unsigned int size = EVP_MAX_MD_SIZE;
            input.resize(size);
            ASSERT_EQ(EVP_Digest(data.data(), data.size(), input.data(), &size, EVP_sha256(), nullptr), 1);
            input.resize(size);
        }
        std::vector<CK_BYTE> signature(1024);
        // The length goes in as the room available and comes back as the bytes written, so the
        // vector must be shortened to it before the signature is split or verified.
        CK_ULONG length = signature.size();
        ASSERT_EQ(cryptoki.C_Sign(session, input.data(), input.size(), signature.data(), &length), CKR_OK);
        signature.resize(length);
        if (mechanism == CKM_ECDSA)
        {
            // PKCS#11 gives r||s; OpenSSL checks a DER ECDSA-Sig-Value.
            ECDSA_SIG* sig = ECDSA_SIG_new();
            // Both numbers have the same fixed width, so the middle of the signature is the
            // border: 64 bytes for a P-256 key give 32 and 32, 132 bytes for P-521 give 66 and 66.
            // ECDSA_SIG_set0 takes over the two BIGNUMs, which are then released with sig and must
            // not be freed separately.
            ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(length / 2), nullptr),
                           BN_bin2bn(signature.data() + length / 2, static_cast<int>(length / 2), nullptr));
            // A null pointer makes i2d_ECDSA_SIG allocate the output itself. The bytes are copied
            // into signature before that buffer is released.
            unsigned char* der = nullptr;
            const int derLength = i2d_ECDSA_SIG(sig, &der);
            signature.assign(der, der + derLength);
            OPENSSL_free(der);
            ECDSA_SIG_free(sig);
        }
        const std::vector<unsigned char> certificateDer = importfiles::CertificateDer(certificateFile);
        X509Ptr certificate = ParseCertificate(certificateDer.data(), certificateDer.size(), CertificateFormat::Der);
        ASSERT_NE(certificate, nullptr);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // The verifier hashes the message itself, so it gets the original data even for CKM_ECDSA,
        // where the token was handed the digest. X509_get0_pubkey only lends the key, so the
        // certificate has to stay alive during the check.
        ASSERT_EQ(EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(certificate.get())), 1);
        EXPECT_EQ(EVP_DigestVerify(context, signature.data(), signature.size(),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()),
                  1);
        EVP_MD_CTX_free(context);
    }
};

} // namespace

TEST_F(Pkcs12ImportTest, RsaKeyAndCertificateWithoutPublicKey)
{
    StartSoftHsm();
    page()->labelText->SetValue("Imported");
    EXPECT_EQ(Import("user.p12"), "");
    // A question would mean that the import met a refusal and offered to delete what it had
    // already created.
    EXPECT_TRUE(prompts().questions.empty());

    const CK_OBJECT_HANDLE key = PrivateShown();
    const CK_OBJECT_HANDLE certificate = CertificateShown();
    ASSERT_NE(key, 0u);
    ASSERT_NE(certificate, 0u);
    EXPECT_EQ(page()->publicHandleText->GetValue(), "");
    // The field for the public key's handle is hidden, not just empty, as long as "Create public
    // key" is unchecked; the next test sees it appear when the box is checked.
    EXPECT_FALSE(page()->publicHandleText->IsShown());
    EXPECT_EQ(Objects().size(), 2u);
    EXPECT_EQ(Calls("C_CreateObject(").size(), 2u);
    // The number before phObject is the attribute count of the template in the logged call. A
    // change to the private key template, which is sent first, has to be matched here and in the
    // counts of the other tests.
    EXPECT_TRUE(Calls("C_CreateObject(")[0].Contains(", 19, phObject = ")) << Calls("C_CreateObject(")[0];

    const std::string id = ModulusSha1("user.key");
    const std::string subject = Hex(Bytes("user.der")).substr(0, 0) +
                                "3027310D300B06035504030C04" + Hex(std::string("User")) + "31163014060355040A0C0D" +
                                Hex(std::string("Keystead Test"));
    // The shared CKA_ID is what ties key and certificate together on the token, so both must carry
    // the same value, derived from the modulus.
    for (CK_OBJECT_HANDLE object : {key, certificate})
    {
        EXPECT_EQ(AttributeHex(object, CKA_ID), id);
        EXPECT_EQ(AttributeHex(object, CKA_LABEL), Hex(std::string("Imported")));
        EXPECT_EQ(AttributeHex(object, CKA_SUBJECT), subject);
        EXPECT_TRUE(BoolAttribute(object, CKA_TOKEN));
    }
    EXPECT_EQ(ULongAttribute(key, CKA_CLASS), CKO_PRIVATE_KEY);
    EXPECT_EQ(ULongAttribute(key, CKA_KEY_TYPE), CKK_RSA);
    EXPECT_TRUE(BoolAttribute(key, CKA_PRIVATE));
    // With the manual boxes unchecked the page chooses the usages itself: an RSA key gets signing
    // and decryption with their recover and unwrap forms, but no derivation.
    EXPECT_TRUE(BoolAttribute(key, CKA_SIGN));
    EXPECT_TRUE(BoolAttribute(key, CKA_SIGN_RECOVER));
    EXPECT_TRUE(BoolAttribute(key, CKA_DECRYPT));
    EXPECT_TRUE(BoolAttribute(key, CKA_UNWRAP));
    EXPECT_FALSE(BoolAttribute(key, CKA_DERIVE));
    EXPECT_EQ(AttributeHex(key, CKA_PUBLIC_EXPONENT), "010001");
    EXPECT_EQ(AttributeHex(certificate, CKA_VALUE), Hex(Bytes("user.der")));
    EXPECT_EQ(AttributeHex(certificate, CKA_ISSUER), "301B3119301706035504030C10" + Hex(std::string("Keystead Test CA")));
    // PKCS#11 stores the serial number as a DER INTEGER, so tag and length come before the value.
    // The 00 in front of 8F keeps the number positive, as 8F has its top bit set.
    EXPECT_EQ(AttributeHex(certificate, CKA_SERIAL_NUMBER), "0209008FEDCBA987654321");

    ExpectSignatureVerifies(key, CKM_SHA256_RSA_PKCS, "user.pem");
}

TEST_F(Pkcs12ImportTest, PublicKeyAndManualAuthorizations)
{
    StartSoftHsm();
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, true);
    EXPECT_TRUE(page()->publicHandleText->IsShown());
    // From here on the usages come from the single check boxes. A box left unchecked must arrive
    // as false, which the checks on CKA_DECRYPT and CKA_UNWRAP show: the same file gets both as
    // true when the page chooses.
    Check(ID_PKCS12_PUBLIC_AUTHORIZATIONS, true);
    Check(ID_PKCS12_PRIVATE_AUTHORIZATIONS, true);
    page()->privSignCheck->SetValue(true);
    page()->privExtractableCheck->SetValue(true);
    page()->privPrivateCheck->SetValue(true);
    page()->pubVerifyCheck->SetValue(true);
    page()->pubEncryptCheck->SetValue(true);

    // An empty label is still sent, with length 0.
    EXPECT_EQ(Import("user.p12"), "");
    const CK_OBJECT_HANDLE key = PrivateShown();
    const CK_OBJECT_HANDLE publicKey = PublicShown();
    const CK_OBJECT_HANDLE certificate = CertificateShown();
    ASSERT_NE(key, 0u);
    ASSERT_NE(publicKey, 0u);
    ASSERT_NE(certificate, 0u);
    EXPECT_EQ(Objects().size(), 3u);
    const std::vector<wxString> creates = Calls("C_CreateObject(");
    ASSERT_EQ(creates.size(), 3u);
    // The objects are created in a fixed order, private key, public key, certificate, so the
    // position in the log tells which template is meant. Manual authorizations bring the private
    // key from 19 attributes to 22.
    EXPECT_TRUE(creates[0].Contains(", 22, phObject = ")) << creates[0];
    EXPECT_TRUE(creates[1].Contains(", 14, phObject = ")) << creates[1];
    EXPECT_TRUE(creates[2].Contains(", 9, phObject = ")) << creates[2];

    const std::string id = ModulusSha1("user.key");
    for (CK_OBJECT_HANDLE object : {key, publicKey, certificate})
    {
        EXPECT_EQ(AttributeHex(object, CKA_ID), id);
        // An empty result alone could also come from a failed read. Starting at an error code and
        // requiring CKR_OK afterwards shows that the label exists and has length 0.
        CK_RV rv = CKR_GENERAL_ERROR;
        EXPECT_TRUE(Attribute(object, CKA_LABEL, &rv).empty());
        EXPECT_EQ(rv, CKR_OK);
    }
    EXPECT_TRUE(BoolAttribute(key, CKA_SIGN));
    EXPECT_TRUE(BoolAttribute(key, CKA_EXTRACTABLE));
    EXPECT_FALSE(BoolAttribute(key, CKA_SENSITIVE));
    EXPECT_FALSE(BoolAttribute(key, CKA_DECRYPT));
    EXPECT_FALSE(BoolAttribute(key, CKA_UNWRAP));
    EXPECT_EQ(ULongAttribute(publicKey, CKA_CLASS), CKO_PUBLIC_KEY);
    EXPECT_EQ(AttributeHex(publicKey, CKA_MODULUS), AttributeHex(key, CKA_MODULUS));
    EXPECT_TRUE(BoolAttribute(publicKey, CKA_VERIFY));
    EXPECT_TRUE(BoolAttribute(publicKey, CKA_ENCRYPT));
    EXPECT_FALSE(BoolAttribute(publicKey, CKA_WRAP));
    EXPECT_FALSE(BoolAttribute(publicKey, CKA_VERIFY_RECOVER));
    // The "private" box checked above belongs to the private key's group and must not spill over
    // to the public key.
    EXPECT_FALSE(BoolAttribute(publicKey, CKA_PRIVATE));

    // Unchecking "Create public key" also unchecks the manual public box.
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, false);
    EXPECT_FALSE(page()->setPublicAuthCheck->GetValue());
}

// What a user does after the import: sign on the Key Operation page with the
// imported key, verify with the imported public key, and find the three objects,
// the certificate linking to both keys through their one identifier.
TEST_F(Pkcs12ImportTest, ImportedKeySignsOnTheKeyOperationPageAndFindAllLinksTheThree)
{
    StartSoftHsm();
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, true);
    page()->labelText->SetValue("Imported");
    ASSERT_EQ(Import("user.p12"), "");
    const CK_OBJECT_HANDLE key = PrivateShown();
    const CK_OBJECT_HANDLE publicKey = PublicShown();
    const CK_OBJECT_HANDLE certificate = CertificateShown();
    ASSERT_NE(key, 0u);
    ASSERT_NE(publicKey, 0u);
    ASSERT_NE(certificate, 0u);

    // Sign, then verify the page's output on the page and with OpenSSL against the certificate.
    KeyOperationPage* operations = keyOperationPage();
    // Runs one operation on the page and returns its last message. Operation 0 signs and leaves
    // its result in the output field; operation 1 verifies and reads the signature from that same
    // field, so the output argument is used only there. Every other field is set again on each
    // call, so nothing from the first run leaks into the second.
    const auto perform = [&](int operation, CK_OBJECT_HANDLE handle, const wxString& output) {
        Select(ID_KEY_OPERATION, operation);
        const int mechanism = operations->mechanismChoice->FindString("CKM_SHA256_RSA_PKCS", true);
        EXPECT_NE(mechanism, wxNOT_FOUND);
        operations->mechanismChoice->SetSelection(mechanism);
        operations->keyHandleText->SetValue(wxString::Format("%lX", handle));
        operations->parametersText->SetValue("");
        operations->inputText->SetValue("64 61 74 61");   // "data"
        operations->multiPartCheck->SetValue(false);
        if (operation == 1)
            operations->outputText->SetValue(output);
        prompts().Clear();
        Click(ID_PERFORM_KEY_OPERATION);
        return prompts().Last();
    };
    ASSERT_EQ(perform(0, key, ""), "");
    const wxString signature = operations->outputText->GetValue();
    // A 2048-bit key gives a 256-byte signature, written as two hex digits per byte with no
    // separators: 512 characters. The loop further down relies on this when it reads the text in
    // pairs.
    ASSERT_EQ(signature.length(), 2u * 256u) << signature;
    EXPECT_EQ(perform(1, publicKey, signature), "Information: Signature is valid");

    std::vector<CK_BYTE> signatureBytes;
    for (size_t i = 0; i + 1 < signature.length(); i += 2)
        signatureBytes.push_back(static_cast<CK_BYTE>(std::stoul(signature.substr(i, 2).ToStdString(), nullptr, 16)));
    const std::vector<CK_BYTE> der = Bytes("user.der");
    // d2i_X509 moves the pointer it is given past the bytes it reads, so it gets a separate
    // cursor.
    const unsigned char* cursor = der.data();
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    ASSERT_NE(x509, nullptr);
    // Unlike the X509_get0_pubkey used in ExpectSignatureVerifies, this call returns a reference
    // the caller owns, hence the EVP_PKEY_free below.
    EVP_PKEY* certificateKey = X509_get_pubkey(x509);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, certificateKey), 1);
    // The four bytes of "data" are the same as the 64 61 74 61 typed into the input field; the
    // verifier does the hashing, as the mechanism did on the token.
    EXPECT_EQ(EVP_DigestVerify(context, signatureBytes.data(), signatureBytes.size(),
                               reinterpret_cast<const unsigned char*>("data"), 4),
              1);
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(certificateKey);
    X509_free(x509);

    // Find All: one object in each key and certificate folder, one ID line on all three,
    // and the certificate's bold links lead to the two keys.
    prompts().Clear();
    Menu(ID_MENU_FIND_ALL);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    wxTreeCtrl* tree = objectTree();
    std::vector<wxTreeItemId> folders;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId folder = tree->GetFirstChild(tree->GetRootItem(), cookie); folder.IsOk();
         folder = tree->GetNextChild(tree->GetRootItem(), cookie))
        folders.push_back(folder);
    // The folders are used by position from here on: certificates, public keys and private keys
    // are the first three. The count is asserted first so that the indexes are valid.
    ASSERT_EQ(folders.size(), 6u);
    EXPECT_EQ(tree->GetItemText(folders[0]), "1 Certificates (1 in token, 0 in session)");
    EXPECT_EQ(tree->GetItemText(folders[1]), "1 Public Keys (1 in token, 0 in session)");
    EXPECT_EQ(tree->GetItemText(folders[2]), "1 Private Keys (1 in token, 0 in session)");
    const auto children = [&](const wxTreeItemId& parent) {
        std::vector<wxTreeItemId> items;
        wxTreeItemIdValue childCookie;
        for (wxTreeItemId item = tree->GetFirstChild(parent, childCookie); item.IsOk();
             item = tree->GetNextChild(parent, childCookie))
            items.push_back(item);
        return items;
    };
    const wxString idLine = "ID = " + wxString::FromUTF8(ModulusSha1("user.key"));
    // In the order of the folders, not in the order of creation, because the loop uses one index
    // for both.
    const CK_OBJECT_HANDLE handles[] = {certificate, publicKey, key};
    for (int folder = 0; folder < 3; ++folder)
    {
        SCOPED_TRACE(folder);
        const std::vector<wxTreeItemId> objects = children(folders[folder]);
        ASSERT_EQ(objects.size(), 1u);
        // The handle, and the label the import gave the three objects.
        EXPECT_EQ(tree->GetItemText(objects[0]), HexText(handles[folder]) + " (Imported)");
        // Counting whole-line matches catches a missing ID as well as one listed twice.
        int idLines = 0;
        for (const wxTreeItemId& line : children(objects[0]))
            idLines += tree->GetItemText(line) == idLine ? 1 : 0;
        EXPECT_EQ(idLines, 1) << idLine;
    }
    const std::vector<wxTreeItemId> certificateLines = children(children(folders[0])[0]);
    // The links are found by position from the end: second to last for the public key, last for
    // the private key. With fewer than two lines, size() - 2 would wrap around to a huge index, so
    // the test stops here first.
    ASSERT_GE(certificateLines.size(), 2u);
    const wxTreeItemId publicLink = certificateLines[certificateLines.size() - 2];
    const wxTreeItemId privateLink = certificateLines.back();
    EXPECT_TRUE(tree->IsBold(publicLink));
    EXPECT_TRUE(tree->IsBold(privateLink));
    EXPECT_EQ(tree->GetItemText(publicLink), HexText(publicKey));
    EXPECT_EQ(tree->GetItemText(privateLink), HexText(key));
    // The link text is just a handle and does not tell which kind of object it leads to. The type
    // of the item data does, so it is checked for each link.
    ASSERT_NE(dynamic_cast<CPublicKeyLinkItemData*>(tree->GetItemData(publicLink)), nullptr);
    ASSERT_NE(dynamic_cast<CPrivateKeyLinkItemData*>(tree->GetItemData(privateLink)), nullptr);
}

TEST_F(Pkcs12ImportTest, ChainLegacyAndEmptyPasswordFiles)
{
    StartSoftHsm();
    struct Case
    {
        const char* file;
        const char* password;
    };
    // Nothing is deleted between the imports, so the expected total grows 2, 4, 6. The same key
    // and certificate under the same identifier are added as new objects each time, not merged
    // with those already there.
    size_t objects = 0;
    for (const Case& c : {Case{"chain.p12", "secret"}, Case{"legacy.p12", "secret"}, Case{"emptypw.p12", ""}})
    {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Import(c.file, c.password), "");
        ASSERT_NE(CertificateShown(), 0u);
        EXPECT_EQ(AttributeHex(CertificateShown(), CKA_VALUE), Hex(Bytes("user.der")));
        EXPECT_EQ(AttributeHex(PrivateShown(), CKA_ID), ModulusSha1("user.key"));
        // Only the user certificate: the authority in chain.p12 is not imported.
        objects += 2;
        EXPECT_EQ(Objects().size(), objects);
    }
}

TEST_F(Pkcs12ImportTest, EcKeyWithPublicKey)
{
    StartSoftHsm();
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, true);
    page()->labelText->SetValue("EC");
    EXPECT_EQ(Import("ec.p12"), "");
    const CK_OBJECT_HANDLE key = PrivateShown();
    const CK_OBJECT_HANDLE publicKey = PublicShown();
    const CK_OBJECT_HANDLE certificate = CertificateShown();
    ASSERT_NE(key, 0u);
    ASSERT_NE(publicKey, 0u);
    ASSERT_NE(certificate, 0u);
    const std::vector<wxString> creates = Calls("C_CreateObject(");
    ASSERT_EQ(creates.size(), 3u);
    // The EC private key template is shorter than the RSA one, 14 attributes against 19. Both EC
    // keys happen to have 14, so the count cannot tell these two calls apart.
    EXPECT_TRUE(creates[0].Contains(", 14, phObject = ")) << creates[0];
    EXPECT_TRUE(creates[1].Contains(", 14, phObject = ")) << creates[1];

    EXPECT_EQ(ULongAttribute(key, CKA_KEY_TYPE), CKK_EC);
    EXPECT_EQ(ULongAttribute(publicKey, CKA_KEY_TYPE), CKK_EC);
    EXPECT_EQ(AttributeHex(key, CKA_EC_PARAMS), "06082A8648CE3D030107");
    EXPECT_EQ(AttributeHex(publicKey, CKA_EC_PARAMS), "06082A8648CE3D030107");
    const std::string point = AttributeHex(publicKey, CKA_EC_POINT);
    // The point is stored wrapped in a DER OCTET STRING: tag 04, length 41 hex, which is 65, then
    // 65 bytes made of the marker 04 and two 32-byte coordinates. Together that is 67 bytes, or
    // 134 hex digits.
    ASSERT_EQ(point.size(), 2u * 67);
    EXPECT_EQ(point.substr(0, 6), "044104");
    std::vector<CK_BYTE> raw;
    // Starting at digit 4 skips the two bytes of tag and length. The identifier is the SHA-1 of
    // the bare point; hashing the wrapped attribute value would give a different one.
    for (size_t i = 4; i < point.size(); i += 2)
        raw.push_back(static_cast<CK_BYTE>(std::stoul(point.substr(i, 2), nullptr, 16)));
    const std::string id = Hex(Sha1(raw.data(), raw.size()));
    for (CK_OBJECT_HANDLE object : {key, publicKey, certificate})
    {
        EXPECT_EQ(AttributeHex(object, CKA_ID), id);
    }
    // An EC key signs and derives, where the RSA key of the first test signs and decrypts but does
    // not derive. The loops below check that the remaining usages are sent as false.
    EXPECT_TRUE(BoolAttribute(key, CKA_SIGN));
    EXPECT_TRUE(BoolAttribute(key, CKA_DERIVE));
    EXPECT_TRUE(BoolAttribute(publicKey, CKA_VERIFY));
    EXPECT_FALSE(BoolAttribute(publicKey, CKA_PRIVATE));
    // No usage is left to the module's defaults.
    for (CK_ATTRIBUTE_TYPE type : {CKA_DECRYPT, CKA_UNWRAP, CKA_SIGN_RECOVER})
        EXPECT_FALSE(BoolAttribute(key, type)) << std::hex << type;
    for (CK_ATTRIBUTE_TYPE type : {CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY_RECOVER, CKA_DERIVE})
        EXPECT_FALSE(BoolAttribute(publicKey, type)) << std::hex << type;

    ExpectSignatureVerifies(key, CKM_ECDSA, "ec.pem");

    // The P-521 point needs the long length form.
    EXPECT_EQ(Import("ec521.p12"), "");
    ASSERT_NE(PublicShown(), 0u);
    // The point has 1 + 2 * 66 = 133 bytes, 85 hex. Lengths above 127 do not fit the one-byte
    // form, so 81 announces one length byte, 85 follows, and the final 04 is already the first
    // byte of the point. The header is thus three bytes here, not two as for P-256.
    EXPECT_EQ(AttributeHex(PublicShown(), CKA_EC_POINT).substr(0, 8), "04818504");
    EXPECT_EQ(AttributeHex(PrivateShown(), CKA_EC_PARAMS), "06052B81040023");
    ExpectSignatureVerifies(PrivateShown(), CKM_ECDSA, "ec521.pem");
}

TEST_F(Pkcs12ImportTest, FilesThatStopBeforeAnyObject)
{
    StartSoftHsm();
    struct Case
    {
        const char* file;
        const char* password;
        const char* message;
    };
    // Different files can end in the same message: nocert.p12 and nokey.p12 share one, ed.p12 and
    // nocrt.p12 another. A wrong password and a file that is no PKCS#12 at all must stay
    // distinguishable.
    const Case cases[] = {
        {"user.p12", "wrong", "Error: failed to decrypt file content. The password is probably invalid"},
        {"junk.bin", "secret", "Error: Invalid Pkcs#12 file format"},
        {"nocert.p12", "secret", "Error: No user certificate found in the PKCS#12 file"},
        {"nokey.p12", "secret", "Error: No user certificate found in the PKCS#12 file"},
        {"ed.p12", "secret", "Error: Unknown private key type found in the PKCS#12 file"},
        {"nocrt.p12", "secret", "Error: Unknown private key type found in the PKCS#12 file"},
        {"", "secret", "Warning: No Pfx/Pkcs#12 file has been specified"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // A made-up handle from a supposed earlier import. Once a file has been read, even a
        // failing import must clear it, or the user could take the old handle for the new key.
        page()->privateHandleResult->SetValue("0x00000001");
        EXPECT_EQ(Import(c.file, c.password), c.message);
        EXPECT_EQ(prompts().messages.size(), 1u);
        EXPECT_TRUE(Calls("C_CreateObject(").empty());
        // With no file named, the import stops before it reaches a file, so the outputs are not
        // expected to be cleared.
        if (*c.file)
        {
            EXPECT_TRUE(OutputsEmpty());
        }
    }
    EXPECT_TRUE(Objects().empty());

    // A missing file leaves the outputs; a file too large to hold empties them.
    page()->fileText->SetValue(Path("user.p12") + ".missing");
    page()->certHandleResult->SetValue("0x00000002");
    prompts().Clear();
    Click(ID_PKCS12_IMPORT);
    EXPECT_EQ(prompts().Last(), "Warning: Failed to open the selected file for reading");
    EXPECT_EQ(page()->certHandleResult->GetValue(), "0x00000002");
    const std::string huge = Path("user.p12") + ".huge";
    // The file is sparse: it reports a size of one terabyte but takes almost no disk space. The
    // import fails on reserving memory for that size, before any content matters.
    ASSERT_EQ(RunCommand("truncate -s 1T " + ShellQuote(huge)), 0);
    page()->fileText->SetValue(huge);
    prompts().Clear();
    Click(ID_PKCS12_IMPORT);
    EXPECT_EQ(prompts().Last(), "Warning: Failed to allocated memory for pfx content");
    // The planted certificate handle was still there after the missing file, so this shows that
    // the outputs are cleared once the file is open, even when the memory for it cannot be had.
    EXPECT_TRUE(OutputsEmpty());
}

// A named pipe, a device or a folder is refused at once with its own message,
// before anything is read and without a module call; a regular file still imports.
TEST_F(Pkcs12ImportTest, OnlyRegularFilesAreRead)
{
    StartSoftHsm();
    // No writer is attached to the pipe, so a plain blocking open for reading would hang. The
    // refusal therefore has to come without such an open, which the check on Released() after the
    // loop confirms.
    NamedPipe pipe(env.Dir() + "/pipe.p12");
    const std::string folder = env.Dir() + "/folder.p12";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {pipe.Path(), folder, std::string("/dev/null")})
    {
        SCOPED_TRACE(path);
        page()->certHandleResult->SetValue("0x00000002");
        page()->fileText->SetValue(wxString::FromUTF8(path));
        page()->passwordText->SetValue("secret");
        prompts().Clear();
        // Emptied just before the click, so that the search for "C_" below covers calls of any
        // module function made by this import.
        log->Clear();
        Click(ID_PKCS12_IMPORT);
        EXPECT_EQ(prompts().Last(), NotRegularMessage(path));
        EXPECT_EQ(prompts().messages.size(), 1u);
        EXPECT_TRUE(Calls("C_").empty()) << Calls("C_").front();
        EXPECT_EQ(page()->certHandleResult->GetValue(), "0x00000002") << "left as a file that cannot be opened";
        EXPECT_EQ(page()->passwordText->GetValue(), "") << "the password still leaves the page";
    }
    EXPECT_FALSE(pipe.Released()) << "the import waited in open() for a writer";
    EXPECT_EQ(Import("user.p12"), "");
    EXPECT_NE(PrivateShown(), 0u);
    EXPECT_NE(CertificateShown(), 0u);
}

TEST_F(Pkcs12ImportTest, ChooseFileDialog)
{
    page()->fileText->SetValue("before");
    // The answers are queued before each click, as the dialog is answered during it. The first
    // stands for a cancelled dialog, which must leave the path in the field untouched.
    prompts().fileAnswers.push_back({false, wxString()});
    Click(ID_PKCS12_CHOOSE_FILE);
    EXPECT_EQ(page()->fileText->GetValue(), "before");
    prompts().fileAnswers.push_back({true, "/some/folder/file.PFX"});
    Click(ID_PKCS12_CHOOSE_FILE);
    EXPECT_EQ(page()->fileText->GetValue(), "/some/folder/file.PFX");
    ASSERT_EQ(prompts().fileRequests.size(), 2u);
    const FileRequest& request = prompts().fileRequests[1];
    EXPECT_EQ(request.message, "Choose the Pkcs#12 file to load");
    // The filter lists each extension in lower and upper case, so that a name such as file.PFX is
    // offered where matching is case sensitive; the visible description names only the lower-case
    // forms.
    EXPECT_EQ(request.wildcard, "Pfx/Pkcs#12 files (*.pfx;*.p12)|*.pfx;*.p12;*.PFX;*.P12|All files (*.*)|*");
    EXPECT_EQ(request.style, wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
    EXPECT_TRUE(prompts().messages.empty());
}

namespace {

// One refusal during an import, the user's answer, and what must remain afterwards. What failAfter
// hits depends on publicKey, because the order is private key, public key if wanted, certificate:
// 1 refuses the public key when there is one and the certificate when there is none, 2 refuses the
// certificate after both keys.
struct RollbackCase
{
    const char* what;
    bool publicKey;
    unsigned long failAfter;       // C_CreateObject calls that go through before the one refused
    std::vector<bool> answers;     // Yes/No answers, in order
    bool destroyRefused;
    const char* question;          // caption of the (last) question
    const char* questionText;
    bool privateLeft, publicLeft, certificateLeft;
    // Counts attempts, not successes: a refused C_DestroyObject is included.
    int destroyCalls;
};

// GoogleTest finds this function through the namespace of RollbackCase and prints the description
// instead of the raw bytes of the struct, so it has to stay in the same namespace as the type.
void PrintTo(const RollbackCase& c, std::ostream* out)
{
    *out << c.what;
}


// The texts are compared whole and contain the name of the error code, so they must match the code
// that the test injects into C_CreateObject.
const char kPublicQuestion[] = "Error CKR_TEMPLATE_INCONSISTENT occured while creating the RSA public key.\n"
                               "Do you want to delete the private key that have been loaded before?";
const char kCertificateBoth[] = "Error CKR_TEMPLATE_INCONSISTENT occured while creating the certificate.\n"
                                "Do you want to delete the private key and the public key that have been loaded before?";
const char kCertificatePrivate[] = "Error CKR_TEMPLATE_INCONSISTENT occured while creating the certificate.\n"
                                   "Do you want to delete the private key that has been loaded before?";

// In the first row the private key is created, the public key refused and the answer is No: the
// import keeps the private key and goes on to the certificate, so two objects remain and nothing
// is destroyed. With Yes it stops before the certificate, even if the deletion is refused. In the
// last row the first refused deletion does not keep the second from being tried, hence two calls
// and both keys left.
const RollbackCase kRollbackCases[] = {
    {"public refused, No", true, 1, {false}, false, "RSA Public Key Creation Failed", kPublicQuestion,
     true, false, true, 0},
    {"public refused, Yes", true, 1, {true}, false, "RSA Public Key Creation Failed", kPublicQuestion,
     false, false, false, 1},
    {"public refused, Yes, destroy refused", true, 1, {true}, true, "RSA Public Key Creation Failed", kPublicQuestion,
     true, false, false, 1},
    {"certificate refused, Yes", true, 2, {true}, false, "Certificate Creation Failed", kCertificateBoth,
     false, false, false, 2},
    {"certificate refused, No", true, 2, {false}, false, "Certificate Creation Failed", kCertificateBoth,
     true, true, false, 0},
    {"certificate refused without public key, Yes", false, 1, {true}, false, "Certificate Creation Failed",
     kCertificatePrivate, false, false, false, 1},
    {"certificate refused without public key, No", false, 1, {false}, false, "Certificate Creation Failed",
     kCertificatePrivate, true, false, false, 0},
    {"certificate refused, Yes, destroy refused", true, 2, {true}, true, "Certificate Creation Failed", kCertificateBoth,
     true, true, false, 2},
};

class Pkcs12RollbackTest : public Pkcs12ImportTest, public ::testing::WithParamInterface<RollbackCase>
{
};

} // namespace

TEST_P(Pkcs12RollbackTest, AnswersToTheQuestions)
{
    const RollbackCase& c = GetParam();
    StartTestModule();
    const Control control = TestModule();
    ASSERT_NE(control.failOnce, nullptr);
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, c.publicKey);
    // failOnce lets failAfter calls through, refuses the next one and then stands aside, which is
    // what lets the certificate be created after a refused public key. The refusal of
    // C_DestroyObject below lasts until it is lifted, so that it meets both deletions.
    control.failOnce("C_CreateObject", c.failAfter, CKR_TEMPLATE_INCONSISTENT);
    if (c.destroyRefused)
        control.fail("C_DestroyObject", CKR_FUNCTION_FAILED);
    // The click inside Import runs the whole import, questions included, so the answers must be
    // waiting beforehand. Import also calls prompts().Clear(), and this test relies on that
    // leaving queued answers in place.
    for (bool answer : c.answers)
        prompts().yesNoAnswers.push_back(answer);

    EXPECT_EQ(Import("user.p12"), "");
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, c.question);
    EXPECT_EQ(prompts().questions[0].text, c.questionText);
    EXPECT_EQ(prompts().questions[0].icon, wxICON_ERROR);
    // Even a refused deletion brings no message of its own; the user learns of it from the handle
    // that stays on the page.
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    // Setting CKR_OK lifts the lasting refusal, so that deletions work normally again after the
    // import. For the rows that never set one it changes nothing.
    control.fail("C_DestroyObject", CKR_OK);

    // A handle is shown exactly when its object is still on the token.
    const std::vector<CK_OBJECT_HANDLE> left = Objects();
    // The number of objects on the token, the fields that show a handle and the existence of each
    // shown object are checked together. That way neither an orphan without a handle nor a handle
    // without an object can pass.
    EXPECT_EQ(left.size(), size_t(c.privateLeft) + size_t(c.publicLeft) + size_t(c.certificateLeft));
    EXPECT_EQ(PrivateShown() != 0, c.privateLeft);
    EXPECT_EQ(PublicShown() != 0, c.publicLeft);
    EXPECT_EQ(CertificateShown() != 0, c.certificateLeft);
    for (CK_OBJECT_HANDLE shown : {PrivateShown(), PublicShown(), CertificateShown()})
        if (shown != 0)
        {
            EXPECT_TRUE(Exists(shown));
        }
    if (c.privateLeft)
    {
        EXPECT_EQ(ULongAttribute(PrivateShown(), CKA_CLASS), CKO_PRIVATE_KEY);
    }

    // Never a C_DestroyObject for handle 0.
    const std::vector<wxString> destroys = Calls("C_DestroyObject(");
    EXPECT_EQ(static_cast<int>(destroys.size()), c.destroyCalls);
    for (const wxString& call : destroys)
    {
        EXPECT_FALSE(call.Contains("Object = 0x00000000")) << call;
    }
}

// Test names may hold only letters, digits and underscores and must be unique, so each other
// character of the description becomes an underscore: "public refused, No" turns into
// "public_refused__No". Two descriptions that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Answers, Pkcs12RollbackTest, ::testing::ValuesIn(kRollbackCases),
                         [](const ::testing::TestParamInfo<RollbackCase>& info) {
                             std::string name = info.param.what;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_F(Pkcs12ImportTest, PrivateKeyRefusals)
{
    // Not logged in: the token refuses the private key; nothing else is tried.
    Start(SoftHsmEnv::ModulePath(), true, false);
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, true);
    EXPECT_EQ(Import("user.p12"), "Error: Error CKR_USER_NOT_LOGGED_IN occured while creating the RSA private key");
    EXPECT_TRUE(prompts().questions.empty());
    // The private key comes first, so its refusal ends the import after one call. Nothing has been
    // created yet, which is why a plain error appears instead of a question about deleting.
    EXPECT_EQ(Calls("C_CreateObject(").size(), 1u);
    EXPECT_TRUE(OutputsEmpty());
}

TEST_F(Pkcs12ImportTest, TrustModuleRefusesThePrivateKey)
{
    // The steps are done by hand, as this is neither SoftHSM nor the test module: load,
    // initialize, select the first slot, open a read-only session. The library must be installed
    // at this path, or the test ends at the next line.
    LoadModule("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so");
    ASSERT_TRUE(IsModuleLoaded());
    Menu(ID_DISABLE_WAIT_THREAD);
    InitializeModule(nullptr);
    wxTreeItemIdValue cookie;
    slotTree()->SelectItem(slotTree()->GetFirstChild(slotRoot(), cookie));
    Click(ID_OPEN_RO_SESSION);
    // The session must be there before index 0 is chosen; the last message is printed if opening
    // it failed.
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    Select(ID_CURRENT_SESSION, 0);
    EXPECT_EQ(Import("ec.p12"), "Error: Error CKR_TOKEN_WRITE_PROTECTED occured while creating the EC private key");
    EXPECT_TRUE(OutputsEmpty());
}

// A file whose MAC asks for millions of key-derivation rounds: the window keeps
// turning, the waiting window comes after a second, and its Cancel ends the
// import at once with nothing imported.
TEST_F(Pkcs12ImportTest, LongDecryptionCanBeCancelled)
{
    StartSoftHsm();
    // user.p12 with its MAC's iteration count raised (the MAC then no longer
    // matches, which the reader only learns after all the rounds).
    const std::vector<unsigned char> der = Bytes("user.p12");
    const unsigned char* in = der.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &in, static_cast<long>(der.size()));
    ASSERT_NE(p12, nullptr);
    const ASN1_INTEGER* iterations = nullptr;
    // The pointer returned leads into p12 itself. Changing the number through it therefore changes
    // the structure, and the i2d_PKCS12 call below writes the raised count into the new file.
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
    ASSERT_NE(iterations, nullptr);
    ASSERT_EQ(ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(iterations), 20000000), 1);
    unsigned char* out = nullptr;
    const int length = i2d_PKCS12(p12, &out);
    PKCS12_free(p12);
    ASSERT_GT(length, 0);
    const std::string slow = Path("user.p12") + ".slow.p12";
    {
        // The inner block closes the stream, so the whole file is on disk before the import opens
        // it.
        std::ofstream file(slow, std::ios::binary);
        file.write(reinterpret_cast<const char*>(out), length);
    }
    OPENSSL_free(out);

    // What the user sees: the waiting window, found and cancelled by a timer of
    // the window's thread.
    wxString seen;
    wxTimer timer;
    // The click below does not return until the import is over, so this handler can run only if
    // the import keeps handling window events meanwhile. That it runs at all is the proof that the
    // window stays alive.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* top : wxTopLevelWindows)
        {
            wxStaticText* label = nullptr;
            wxButton* cancel = nullptr;
            for (wxWindow* child : top->GetChildren())
            {
                if (auto* text = dynamic_cast<wxStaticText*>(child))
                    label = text;
                if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == "Cancel")
                    cancel = button;
            }
            // Both a label with the expected beginning and a Cancel button are required, so the
            // main frame and other top-level windows are passed over.
            if (!label || !cancel || !label->GetLabel().StartsWith("Reading the PKCS#12 file... "))
                continue;
            seen = label->GetLabel();
            // The event carries the button's id and the button as its source, like a real click,
            // and goes through the button's own event handling.
            wxCommandEvent click(wxEVT_BUTTON, cancel->GetId());
            click.SetEventObject(cancel);
            cancel->ProcessWindowEvent(click);
        }
    });
    // Started before the click, since nothing after it runs until the import has ended.
    timer.Start(100);
    const auto start = std::chrono::steady_clock::now();
    page()->fileText->SetValue(wxString::FromUTF8(slow));
    page()->passwordText->SetValue("secret");
    prompts().Clear();
    log->Clear();
    Click(ID_PKCS12_IMPORT);
    const wxString message = prompts().Last();
    timer.Stop();
    // The limit covers the second before the waiting window appears and the time the import needs
    // to end after Cancel.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    EXPECT_EQ(seen, "Reading the PKCS#12 file... 1 s");
    // Cancelling is the user's own decision and is not reported as an error.
    EXPECT_EQ(message, "");
    EXPECT_TRUE(OutputsEmpty());
    for (const wxString& record : log->Records())
        EXPECT_FALSE(record.StartsWith("C_CreateObject(")) << record;
    // The password is removed from the page even when the import is cancelled, as it is for
    // refused files.
    EXPECT_EQ(page()->passwordText->GetValue(), "");
}
