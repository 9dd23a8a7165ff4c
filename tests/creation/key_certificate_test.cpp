// Certificates for keys on the token: requests and self-signed certificates
// made on a private key of the object tree, signed by SoftHSM2 and checked with
// the openssl command; a certificate issued by a test CA imported onto its key,
// and one of another key refused; the subject line's checks.
#include "operations/OperationFixture.h"

#include "creation/CertificateParsing.h"
#include "creation/CertificateRequest.h"
#include "creation/CertificateRequestDialog.h"
#include "creation/EcKeyPage.h"
#include "creation/ImportFiles.h"
#include "creation/Pkcs12Page.h"
#include "creation/RsaKeyPage.h"
#include "cryptoki/CryptokiObject.h"
#include "common/Ids.h"
#include "objects/ObjectExportCommands.h"
#include "ui/MyFrame.h"
#include "vocab/Names.h"
#include "vocab/NumberText.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using ByteVector = std::vector<CK_BYTE>;

// The directory of the import test files, without a slash at the end, so callers add "/" and a
// name. Files written here can be named without a path in the importfiles::OpenSsl commands.
std::string Folder()
{
    const std::string ca = importfiles::Path("ca.pem");
    return ca.substr(0, ca.rfind('/'));
}

// Both output streams are merged, so a test finds a message whichever one openssl writes it to. A
// failing command adds its status, as in "[exit 1]", which shows in the printed output and breaks
// an exact comparison.
std::string Shell(const std::string& command)
{
    std::string output;
    const int status = RunCommand(command + " 2>&1", &output);
    return output + (status ? "[exit " + std::to_string(status) + "]" : "");
}

// Gives an empty vector when the file cannot be opened, so a missing file shows up in the caller's
// next check.
ByteVector ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The memory BIO reads from bytes without copying them, so the vector has to outlive it. The
// result is null when the file holds no PEM certificate; callers assert on it before use.
X509Ptr ReadPemCertificate(const std::string& path)
{
    const ByteVector bytes = ReadFile(path);
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Signs the message with the key through the call layer: RSA with
// CKM_SHA256_RSA_PKCS, EC with CKM_ECDSA over its SHA-256 (answer turned into
// DER), Ed25519 with CKM_EDDSA; then OpenSSL verifies it with `key`.
void ExpectSignatureVerifies(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey,
                             const char* curve, EVP_PKEY* key)
{
    // A null curve stands for RSA throughout this function and has to be tested before it is made
    // into a string.
    const bool ed = curve && std::string(curve) == "Ed25519";
    const ByteVector message(100, 0x42);
    ByteVector input = message;
    if (curve && !ed)
    {
        // CKM_ECDSA signs a digest that the caller has made, so the input becomes the 32 bytes of
        // SHA-256. The buffer starts at the largest digest size and is cut to the length
        // EVP_Digest reports.
        unsigned int size = EVP_MAX_MD_SIZE;
        input.resize(size);
        ASSERT_EQ(EVP_Digest(message.data(), message.size(), input.data(), &size, EVP_sha256(), nullptr), 1);
        input.resize(size);
    }
    CK_MECHANISM mechanism = {curve ? (ed ? CKM_EDDSA : CKM_ECDSA) : CKM_SHA256_RSA_PKCS, nullptr, 0};
    ByteVector signature(512);
    // Goes in as the room available and comes back as the signature's length: 256 bytes for a
    // 2048-bit RSA key, 64 for P-256 or Ed25519, so 512 is enough for the keys used here.
    CK_ULONG length = signature.size();
    ASSERT_EQ(cryptoki.C_SignInit(session, &mechanism, privateKey), CKR_OK);
    ASSERT_EQ(cryptoki.C_Sign(session, input.data(), input.size(), signature.data(), &length), CKR_OK);
    signature.resize(length);
    // PKCS#11 returns an ECDSA signature as r and s side by side, while OpenSSL expects them in a
    // DER sequence. Without the conversion a correct signature would fail to verify.
    if (curve && !ed)
        signature = EcdsaSignatureDer(signature);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing and takes no digest name; OpenSSL refuses one.
    EXPECT_EQ(EVP_DigestVerifyInit_ex(context, nullptr, ed ? nullptr : "SHA256", nullptr, nullptr, key, nullptr), 1);
    // Gets the message and not input, because OpenSSL hashes it itself; passing the digest would
    // hash twice for EC. The one-shot call is needed because Ed25519 has no update step.
    EXPECT_EQ(EVP_DigestVerify(context, signature.data(), signature.size(), message.data(), message.size()), 1);
    EVP_MD_CTX_free(context);
}

// One kind of key with the choices made for it in the dialog. The name also serves as the key's
// label, as a part of file names and as the trace text of a failure.
struct KeyCase
{
    const char* name;
    const char* curve;         // nullptr: RSA
    // Has no effect for Ed25519, where the dialog disables the choice; padding matters for RSA
    // alone in the same way.
    SignatureHash hash;
    RsaPadding padding;
    const char* signatureAlgorithm;   // as openssl prints it
};

// The helpers follow the user's path: Generate makes the pair, SelectObject selects its node in
// the tree, and ScriptDialog prepares the answers. The menu command then works on the selected
// node and runs the script when its dialog opens, so the script must be queued before the command.
class KeyCertificateTest : public OperationTest
{
protected:
    // Generates the key pair on the RSA or EC page (the computed CKA_ID accepted);
    // returns the private key's handle and the public key's in `publicKey`.
    CK_OBJECT_HANDLE Generate(const KeyCase& c, CK_OBJECT_HANDLE& publicKey)
    {
        prompts().Clear();
        prompts().yesNoAnswers.push_back(true);
        wxTextCtrl* privateResult;
        wxTextCtrl* publicResult;
        if (!c.curve)
        {
            rsaKeyPage()->modulusBitsText->SetValue("2048");
            rsaKeyPage()->publicExponentText->SetValue("010001");
            rsaKeyPage()->labelText->SetValue(c.name);
            Click(ID_GENERATE_RSA_KEY_PAIR);
            privateResult = rsaKeyPage()->privateHandleResult;
            publicResult = rsaKeyPage()->publicHandleResult;
        }
        else
        {
            // SetStringSelection returns false for a curve that is not in the list; unchecked, the
            // key would be made on whatever curve was selected before.
            EXPECT_TRUE(ecKeyPage()->curveChoice->SetStringSelection(c.curve));
            ecKeyPage()->labelText->SetValue(c.name);
            Click(ID_GENERATE_EC_KEY_PAIR);
            privateResult = ecKeyPage()->privateHandleResult;
            publicResult = ecKeyPage()->publicHandleResult;
        }
        CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
        // Expectations and not assertions, because the function returns a value. On failure the
        // last prompt is printed, which is where the page's error message would be.
        EXPECT_TRUE(ParseHandle(privateResult->GetValue(), privateKey)) << prompts().Last();
        EXPECT_TRUE(ParseHandle(publicResult->GetValue(), publicKey));
        return privateKey;
    }

    // Find All, then the node of the object (not a link) selected.
    void SelectObject(CK_OBJECT_HANDLE object)
    {
        // Refreshes the tree first, so that objects created since the last search have a node.
        Menu(ID_MENU_FIND_ALL);
        wxTreeCtrl* tree = objectTree();
        wxTreeItemIdValue folderCookie;
        // Walks exactly two levels, the folders and the objects in them. Links lie one level
        // deeper and so are not taken for the object. Each level needs its own cookie, since the
        // inner walk runs while the outer one is still going.
        for (wxTreeItemId folder = tree->GetFirstChild(tree->GetRootItem(), folderCookie); folder.IsOk();
             folder = tree->GetNextChild(tree->GetRootItem(), folderCookie))
        {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId node = tree->GetFirstChild(folder, cookie); node.IsOk();
                 node = tree->GetNextChild(folder, cookie))
                if (tree->GetItemText(node).StartsWith(Hex8(object)))
                {
                    tree->SelectItem(node);
                    return;
                }
        }
        // The test continues after this failure with the old selection, so later errors may follow
        // from this one.
        ADD_FAILURE() << "no node for " << Hex8(object);
    }

    // Scripts the dialog: subject, names, usage, hash and padding, the choice
    // of a certificate; returns what the dialog offered as its controls' state.
    void ScriptDialog(const KeyCase& c, bool selfSigned, const wxString& subject = "CN=Alice,O=Example,C=DE")
    {
        // Captures by value, because the script runs during a later menu command, when the
        // parameters of this function are gone. The member dialogState is reached through the
        // captured this pointer.
        prompts().dialogScripts.push_back([=](wxDialog& d) {
            // A cast to a reference throws when a different dialog opens, so the script cannot
            // fill in the wrong one.
            auto& dialog = dynamic_cast<CertificateRequestDialog&>(d);
            dialog.subjectText->SetValue(subject);
            dialog.dnsText->SetValue("alice.example.com, www.example.com");
            dialog.emailText->SetValue("alice@example.com");
            dialog.digitalSignatureCheck->SetValue(true);
            // The list order is SHA-256, SHA-384, SHA-512; anything but the last two falls back to
            // the first entry.
            dialog.hashChoice->SetSelection(c.hash == SignatureHash::Sha384 ? 1 : c.hash == SignatureHash::Sha512 ? 2 : 0);
            dialog.paddingChoice->SetSelection(c.padding == RsaPadding::Pss ? 1 : 0);
            dialog.selfSignedCheck->SetValue(selfSigned);
            // What the dialog shows for the key.
            dialogState = dialog.paddingChoice->IsEnabled() ? "padding" : "no padding";
            dialogState += dialog.hashChoice->IsEnabled() ? ", hash" : ", no hash";
            // Accept() runs the same checks as the OK button. If they refuse the input, the dialog
            // is cancelled, since nobody is there to correct it, and the command ends without a
            // result.
            return dialog.Accept() ? wxID_OK : wxID_CANCEL;
        });
    }

    // Written while the dialog is open and read once the menu command has returned.
    wxString dialogState;
};

// Tests pick rows by position: 0 is RSA with PKCS#1 padding, 2 is P-256 and 4 is Ed25519, and some
// expect texts that fit these keys. Add new rows at the end. The P-384 row uses SHA-512 to show
// that the hash is chosen independently of the curve.
const KeyCase keyCases[] = {
    {"rsa pkcs1", nullptr, SignatureHash::Sha256, RsaPadding::Pkcs1, "sha256WithRSAEncryption"},
    {"rsa pss", nullptr, SignatureHash::Sha384, RsaPadding::Pss, "rsassaPss"},
    {"ec p256", "P-256", SignatureHash::Sha256, RsaPadding::Pkcs1, "ecdsa-with-SHA256"},
    {"ec p384 sha512", "P-384", SignatureHash::Sha512, RsaPadding::Pkcs1, "ecdsa-with-SHA512"},
    {"ed25519", "Ed25519", SignatureHash::Sha256, RsaPadding::Pkcs1, "ED25519"},
};

} // namespace

TEST_F(KeyCertificateTest, RequestsOfRsaEcAndEd25519KeysVerifyWithOpenSslAndCarryTheTypedNames)
{
    // For each kind of key the test goes from generation through the menu command to the saved
    // file, and then has openssl judge the request, so that the signature is checked by code other
    // than the program's own.
    StartLoggedIn();
    const std::string folder = Folder();
    for (const KeyCase& c : keyCases)
    {
        SCOPED_TRACE(c.name);
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
        const CK_OBJECT_HANDLE privateKey = Generate(c, publicKey);
        SelectObject(privateKey);
        // The private key's context menu offers both commands.
        std::unique_ptr<wxMenu> menu = frame->ObjectExport().ContextMenu(objectTree()->GetSelection());
        ASSERT_TRUE(menu);
        std::vector<wxString> labels;
        for (const wxMenuItem* item : menu->GetMenuItems())
            labels.push_back(item->GetItemLabelText());
        // The empty label is the separator. The comparison also fixes the order of the entries.
        EXPECT_EQ(labels, (std::vector<wxString>{"Make Certificate Request...", "Import Certificate for this Key...",
                                                 "Copy PKCS#11 URI", "", "Copy"}));
        ScriptDialog(c, false);
        std::string name = c.name;
        // Spaces become underscores, so "rsa pkcs1" is saved as request-rsa_pkcs1.csr.
        std::replace(name.begin(), name.end(), ' ', '_');
        const std::string path = folder + "/request-" + name + ".csr";
        // Removes the prompts left from Generate, so that the counts below belong to this command.
        // The dialog script queued above stays in place, but file answers have to be added
        // afterwards.
        prompts().Clear();
        prompts().fileAnswers.push_back({true, wxString::FromUTF8(path.c_str())});
        log->Clear();
        Menu(ID_MAKE_CERTIFICATE_REQUEST);
        EXPECT_EQ(prompts().Last(), "Information: The certificate request was saved in " + path);
        // The dialog enables just what applies to the key: RSA has a padding and a hash, EC a
        // hash, and Ed25519 neither.
        EXPECT_EQ(dialogState, c.curve ? (std::string(c.curve) == "Ed25519" ? "no padding, no hash" : "no padding, hash")
                                       : "padding, hash");
        ASSERT_EQ(prompts().fileRequests.size(), 1u);
        EXPECT_EQ(prompts().fileRequests[0].defaultFile, "request.csr");

        // The module signed it, through the call layer.
        const wxString transcript = log->Transcript();
        EXPECT_NE(transcript.find("C_SignInit"), wxString::npos);
        EXPECT_NE(transcript.find("C_Sign"), wxString::npos);

        // The -verify option checks the request's signature with the public key inside it, which
        // proves that the private key on the token signed it.
        const std::string verified = Shell("openssl req -in '" + path + "' -verify -noout -subject");
        EXPECT_NE(verified.find("verify OK"), std::string::npos) << verified;
        // The parts must come out in the order in which they were typed.
        EXPECT_NE(verified.find("subject=CN = Alice, O = Example, C = DE"), std::string::npos) << verified;
        const std::string text = Shell("openssl req -in '" + path + "' -noout -text");
        EXPECT_NE(text.find("DNS:alice.example.com, DNS:www.example.com, email:alice@example.com"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Digital Signature"), std::string::npos) << text;
        EXPECT_NE(text.find("Signature Algorithm: " + std::string(c.signatureAlgorithm)), std::string::npos) << text;
        // The request's key is the token's public key: the modulus, or the
        // point that ends CKA_EC_POINT.
        const ByteVector file = ReadFile(path);
        BioPtr bio(BIO_new_mem_buf(file.data(), static_cast<int>(file.size())));
        X509_REQ* request = PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr);
        ASSERT_NE(request, nullptr);
        // A get0 call returns a pointer that belongs to the request, so the request is freed only
        // after the key's bytes have been copied out.
        EVP_PKEY* requestKey = X509_REQ_get0_pubkey(request);
        ByteVector own(1024);
        size_t ownLength = own.size();
        if (!c.curve)
        {
            BIGNUM* n = nullptr;
            ASSERT_EQ(EVP_PKEY_get_bn_param(requestKey, OSSL_PKEY_PARAM_RSA_N, &n), 1);
            ownLength = static_cast<size_t>(BN_bn2bin(n, own.data()));
            BN_free(n);
        }
        else if (std::string(c.curve) == "Ed25519")
            ASSERT_EQ(EVP_PKEY_get_raw_public_key(requestKey, own.data(), &ownLength), 1);
        else
            ASSERT_EQ(EVP_PKEY_get_octet_string_param(requestKey, OSSL_PKEY_PARAM_PUB_KEY, own.data(), own.size(),
                                                      &ownLength),
                      1);
        own.resize(ownLength);
        X509_REQ_free(request);
        // CKA_EC_POINT holds the point inside a DER OCTET STRING, so the two byte strings are
        // compared from the end. For P-256 that is a 65-byte point within 67 bytes; an RSA modulus
        // has no such header.
        const ByteVector token = ReadAttribute(publicKey, c.curve ? CKA_EC_POINT : CKA_MODULUS);
        // Has to hold before the next line, which would otherwise step back past the start of the
        // token's value.
        ASSERT_GE(token.size(), own.size());
        EXPECT_TRUE(std::equal(own.begin(), own.end(), token.end() - own.size()));
        // An empty string would match the end of anything. The shortest key here, Ed25519, has 32
        // bytes.
        EXPECT_GE(own.size(), 32u);
    }
}

TEST_F(KeyCertificateTest, SelfSignedCertificatesVerifyAreStoredLinkedToTheirKeysAndVerifyTheKeysSignatures)
{
    StartLoggedIn();
    const std::string folder = Folder();
    // One key of each algorithm is enough here: RSA with PKCS#1 padding, P-256 and Ed25519.
    for (const KeyCase& c : {keyCases[0], keyCases[2], keyCases[4]})
    {
        SCOPED_TRACE(c.name);
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
        const CK_OBJECT_HANDLE privateKey = Generate(c, publicKey);
        const ByteVector id = ReadAttribute(privateKey, CKA_ID);
        // The search further down uses this id to find the certificate; an empty one would say
        // nothing about the link to the key.
        ASSERT_FALSE(id.empty());
        SelectObject(privateKey);
        ScriptDialog(c, true, "CN=Self " + wxString(c.name) + ",O=Example");
        const std::string path = folder + "/self-" + std::string(c.curve ? c.curve : "rsa") + ".pem";
        prompts().Clear();
        prompts().fileAnswers.push_back({true, wxString::FromUTF8(path.c_str())});
        Menu(ID_MAKE_CERTIFICATE_REQUEST);
        // Storing and saving are reported together in a single message, with the stored handle
        // first and the path on a second line.
        ASSERT_EQ(prompts().messages.size(), 1u);
        const wxString shown = prompts().Last();
        EXPECT_TRUE(shown.StartsWith("Information: The certificate was stored on the token with the key's CKA_ID and "
                                     "label (handle 0x"))
            << shown;
        EXPECT_TRUE(shown.EndsWith(").\nThe certificate was saved in " + path)) << shown;

        // The certificate is its own issuer, so the same file serves as the trusted CA and as the
        // certificate to check. The output is compared exactly, which means a warning would fail
        // the test as well.
        const std::string verified = Shell("openssl verify -CAfile '" + path + "' '" + path + "'");
        EXPECT_EQ(verified, path + ": OK\n");
        const std::string text = Shell("openssl x509 -in '" + path + "' -noout -text");
        // The encoded number is one less than the version, hence 0x2 for version 3.
        EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
        EXPECT_NE(text.find("Issuer: CN = Self " + std::string(c.name) + ", O = Example"), std::string::npos) << text;

        // Stored with the key's CKA_ID and label, the same encoding as the file.
        X509Ptr certificate = ReadPemCertificate(path);
        ASSERT_TRUE(certificate);
        unsigned char* der = nullptr;
        // With a null pointer, i2d_X509 allocates the buffer itself. The bytes are copied into the
        // vector before OPENSSL_free releases it.
        const int length = i2d_X509(certificate.get(), &der);
        const ByteVector fileDer(der, der + length);
        OPENSSL_free(der);
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        // PKCS#11 attributes take a non-const pointer even when they are just search values, which
        // is why the id needs the cast.
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                 {CKA_ID, const_cast<CK_BYTE*>(id.data()), id.size()}};
        // Room for more than one match, so that a certificate stored twice shows as a count of 2.
        CK_OBJECT_HANDLE found[4];
        CK_ULONG count = 0;
        ASSERT_EQ(Cryptoki().C_FindObjectsInit(session, search, 2), CKR_OK);
        ASSERT_EQ(Cryptoki().C_FindObjects(session, found, 4, &count), CKR_OK);
        // Ends the search; a session allows one at a time, and the next C_FindObjectsInit would be
        // refused while this one is open.
        Cryptoki().C_FindObjectsFinal(session);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(ReadAttribute(found[0], CKA_VALUE), fileDer);
        EXPECT_EQ(ReadAttribute(found[0], CKA_LABEL), ReadAttribute(privateKey, CKA_LABEL));
        EXPECT_EQ(ReadBool(found[0], CKA_TOKEN), CK_TRUE);

        // Find All lists the certificate with links to both keys.
        Menu(ID_MENU_FIND_ALL);
        const wxString tree = TreeText(objectTree(), objectTree()->GetRootItem());
        // Object lines are indented by four spaces and links by more, so the line break plus four
        // spaces finds the certificate's own node and not a link to it.
        const size_t node = tree.find("\n    " + Hex8(found[0]));
        ASSERT_NE(node, wxString::npos) << tree;
        // Starting behind the line break keeps the next search from stopping at this node. The
        // text is then cut at the next object line, or runs to the end if there is none, so what
        // remains is the certificate with its links.
        const wxString below = tree.substr(node + 1);
        const wxString certificateLines = below.substr(0, below.find("\n    0x"));
        EXPECT_NE(certificateLines.find(Hex8(privateKey)), wxString::npos) << certificateLines;
        EXPECT_NE(certificateLines.find(Hex8(publicKey)), wxString::npos) << certificateLines;

        // A message the key signs verifies with the certificate.
        ExpectSignatureVerifies(Cryptoki(), session, privateKey, c.curve, X509_get0_pubkey(certificate.get()));
    }
}

TEST_F(KeyCertificateTest, CertificateOfATestCaIsImportedOntoItsKeyAndAnotherKeysIsRefused)
{
    StartLoggedIn();
    const std::string folder = Folder();
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    const CK_OBJECT_HANDLE privateKey = Generate(keyCases[2], publicKey);
    SelectObject(privateKey);
    ScriptDialog(keyCases[2], false, "CN=Bob,O=Example");
    const std::string request = folder + "/bob.csr";
    prompts().fileAnswers.push_back({true, wxString::FromUTF8(request.c_str())});
    Menu(ID_MAKE_CERTIFICATE_REQUEST);
    // The test CA signs the saved request. The names have no path because the command works in the
    // folder where bob.csr was just written; bob.pem lands beside it.
    importfiles::OpenSsl("x509 -req -in bob.csr -CA ca.pem -CAkey ca.key -set_serial 77 -out bob.pem -days 30");

    // Another key's certificate first: refused, nothing stored.
    const auto certificates = [&] {
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_ATTRIBUTE search = {CKA_CLASS, &cls, sizeof cls};
        // The count cannot exceed 16, so the comparisons of before and after hold as long as fewer
        // certificates are on the token.
        CK_OBJECT_HANDLE found[16];
        CK_ULONG count = 0;
        Cryptoki().C_FindObjectsInit(session, &search, 1);
        Cryptoki().C_FindObjects(session, found, 16, &count);
        Cryptoki().C_FindObjectsFinal(session);
        return count;
    };
    // Taken after the request was made, so the later difference comes from the two imports alone.
    const CK_ULONG certificatesBefore = certificates();
    SelectObject(privateKey);
    prompts().Clear();
    // This certificate is valid but belongs to a different key pair. The import must notice that
    // by comparing the public keys, and leave the number of certificates unchanged.
    prompts().fileAnswers.push_back({true, wxString::FromUTF8(importfiles::Path("ec.pem").c_str())});
    Menu(ID_IMPORT_CERTIFICATE_FOR_KEY);
    EXPECT_EQ(prompts().Last(),
              "Error: The certificate's public key is not this key's public key: the certificate was not stored");
    EXPECT_EQ(certificates(), certificatesBefore);

    // The CA's certificate for the request, chosen on the public key's node.
    SelectObject(publicKey);
    prompts().Clear();
    prompts().fileAnswers.push_back({true, wxString::FromUTF8((folder + "/bob.pem").c_str())});
    Menu(ID_IMPORT_CERTIFICATE_FOR_KEY);
    const wxString shown = prompts().Last();
    ASSERT_TRUE(shown.StartsWith(
        "Information: The certificate was stored on the token with the key's CKA_ID and label (handle "))
        << shown;
    CK_OBJECT_HANDLE stored = CK_INVALID_HANDLE;
    // The message ends in "(handle 0x...)". The text after the last space still has the bracket,
    // which BeforeLast removes.
    ASSERT_TRUE(ParseHandle(shown.AfterLast(' ').BeforeLast(')'), stored)) << shown;
    // The import started from the public key's node, yet the certificate must carry the id and
    // label that the private key has too, since these link the three objects.
    EXPECT_EQ(ReadAttribute(stored, CKA_ID), ReadAttribute(privateKey, CKA_ID));
    EXPECT_EQ(ReadAttribute(stored, CKA_LABEL), ReadAttribute(privateKey, CKA_LABEL));
    X509Ptr issued = ReadPemCertificate(folder + "/bob.pem");
    ASSERT_TRUE(issued);
    std::vector<CK_BYTE> der;
    ASSERT_TRUE(EncodeCertificate(issued.get(), der));
    // The file is PEM and the token holds DER, so the certificate is encoded again before the
    // comparison.
    EXPECT_EQ(ReadAttribute(stored, CKA_VALUE), der);
    EXPECT_EQ(certificates(), certificatesBefore + 1);
}

TEST_F(KeyCertificateTest, SubjectLinesAreCheckedAsTypedAndBadOnesAreRefused)
{
    struct Case
    {
        const char* text;
        const char* problem;   // "" when valid
    };
    // Each faulty line has one fault, and the message names the part concerned. The second row has
    // spaces around the parts and an escaped comma, both of which are allowed.
    const Case cases[] = {
        {"CN=Alice,O=Example,C=DE", ""},
        {" CN = Alice , OU=Unit\\, North ", ""},
        {"", "The subject is empty: type it as CN=name,O=organization,C=country"},
        {"CN", "\"CN\" is not of the form TYPE=value"},
        {"CN=Alice,,O=x", "The subject has an empty part between two commas"},
        {"XX=1", "Unknown name type \"XX\" (use CN, O, OU, C, ST, L, emailAddress...)"},
        {"CN=", "The value of CN is empty"},
        {"CN=Alice,C=DEU", "The country (C) must be two letters, such as DE"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string problem;
        X509NamePtr name = ParseSubjectLine(c.text, problem);
        EXPECT_EQ(problem, c.problem);
        // Result and message must agree: a name is returned exactly when the problem text is
        // empty.
        EXPECT_EQ(name != nullptr, std::string(c.problem).empty());
    }
    std::string problem;
    X509NamePtr name = ParseSubjectLine(" CN = Alice , OU=Unit\\, North ", problem);
    char line[128];
    X509_NAME_oneline(name.get(), line, sizeof line);
    // The loop showed that this line is accepted; here its content is checked. The outer spaces
    // are gone, and the escaped comma belongs to the value instead of starting a new part.
    EXPECT_STREQ(line, "/CN=Alice/OU=Unit, North");

    // The dialog says it while the subject is typed, and OK keeps it open.
    CertificateRequestDialog dialog(frame, KeyAlgorithm::Ec, "EC key");
    // SetValue sends a text event as typing does, so the check below the field is updated without
    // any further call.
    dialog.subjectText->SetValue("CN=Alice,C=DEU");
    EXPECT_EQ(dialog.subjectCheck->GetLabel(), "The country (C) must be two letters, such as DE");
    // The same text is now given as a warning, because Accept() repeats the check and does not
    // rely on the label.
    EXPECT_FALSE(dialog.Accept());
    EXPECT_EQ(prompts().Last(), "Warning: The country (C) must be two letters, such as DE");
    dialog.subjectText->SetValue("CN=Alice,C=DE");
    EXPECT_EQ(dialog.subjectCheck->GetLabel(), "Subject is valid");
    EXPECT_TRUE(dialog.Accept());
    // Alternative names are checked on OK too.
    dialog.dnsText->SetValue("good.example.com bad_name!");
    EXPECT_FALSE(dialog.Accept());
    EXPECT_EQ(prompts().Last(), "Warning: \"bad_name!\" is not a DNS name");
    // The DNS names are put right first, so that the e-mail address is the one thing left to
    // refuse.
    dialog.dnsText->SetValue("good.example.com");
    dialog.emailText->SetValue("alice.example.com");
    EXPECT_FALSE(dialog.Accept());
    EXPECT_EQ(prompts().Last(), "Warning: \"alice.example.com\" is not an e-mail address");
    dialog.emailText->SetValue("alice@example.com");
    EXPECT_TRUE(dialog.Accept());
    EXPECT_FALSE(dialog.paddingChoice->IsEnabled());
}

TEST_F(KeyCertificateTest, AKeyTheModuleCannotSignWithIsToldBeforeTheDialog)
{
    // Mechanism choice without a module: each algorithm, and nothing offered.
    SignPlan plan;
    // CKM_RSA_PKCS pads what it is given and does not hash. The caller must therefore hash the
    // data and wrap the digest in a DigestInfo, which names the hash algorithm.
    EXPECT_TRUE(ChooseSignPlan(KeyAlgorithm::Rsa, SignatureHash::Sha384, RsaPadding::Pkcs1, {CKM_RSA_PKCS}, plan));
    EXPECT_EQ(plan.mechanism, CKM_RSA_PKCS);
    EXPECT_EQ(plan.input, SignPlan::DigestInfo);
    EXPECT_TRUE(ChooseSignPlan(KeyAlgorithm::Rsa, SignatureHash::Sha256, RsaPadding::Pss,
                               {CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS}, plan));
    // Both PSS mechanisms are offered, and the one that hashes by itself wins although it is
    // listed second. The salt is as long as the hash, 32 bytes for SHA-256.
    EXPECT_EQ(plan.mechanism, CKM_SHA256_RSA_PKCS_PSS);
    EXPECT_EQ(plan.pssParams.sLen, 32u);
    EXPECT_TRUE(ChooseSignPlan(KeyAlgorithm::Ec, SignatureHash::Sha512, RsaPadding::Pkcs1, {CKM_ECDSA}, plan));
    EXPECT_EQ(plan.input, SignPlan::Hash);
    // CKM_ECDSA does not serve an Ed25519 key, nor an RSA key in the next line: a mechanism for
    // another algorithm counts as none.
    EXPECT_FALSE(ChooseSignPlan(KeyAlgorithm::Ed25519, SignatureHash::Sha256, RsaPadding::Pkcs1, {CKM_ECDSA}, plan));
    EXPECT_FALSE(ChooseSignPlan(KeyAlgorithm::Rsa, SignatureHash::Sha256, RsaPadding::Pkcs1, {CKM_ECDSA}, plan));

    // On the test module, with its mechanism list refused: said plainly, no dialog.
    TestModuleSwitches switches;
    StartLoggedIn(KEYSTEAD_TEST_MODULE);
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    const CK_OBJECT_HANDLE privateKey = Generate(keyCases[4], publicKey);
    SelectObject(privateKey);
    // Set after login and key generation, so that those still work. With 0 calls let through, the
    // very next C_GetMechanismList fails.
    switches.failAfter("C_GetMechanismList", 0, CKR_GENERAL_ERROR);
    prompts().Clear();
    // The script is a trap: it records that the dialog opened and cancels it. The command is
    // expected to stop earlier, since a user should not fill in a form that cannot be signed.
    bool dialogShown = false;
    prompts().dialogScripts.push_back([&](wxDialog&) {
        dialogShown = true;
        return wxID_CANCEL;
    });
    Menu(ID_MAKE_CERTIFICATE_REQUEST);
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(prompts().Last(), "Error: The module offers no mechanism to sign with this Ed25519 key: it would need CKM_EDDSA");
    // The script was not used, so it is still queued and has to be removed by hand.
    prompts().dialogScripts.clear();
}

namespace {

// The Pfx/Pkcs#12 page given a private key file: the file, the password
// typed on the page, the certificate file chosen afterwards ("" cancels).
struct KeyFileImport
{
    // Both file names are relative to the test folder; the import helper puts the path in front.
    std::string keyFile;
    // Left empty when the user types nothing on the page; an encrypted key file then makes the
    // program ask.
    wxString pagePassword;
    std::vector<wxString> askedPasswords;   // answers of the password box, in order
    std::string certificateFile;
};

} // namespace

TEST_F(KeyCertificateTest, KeyFilesImportOnThePkcs12PageAsLinkedObjectsThatSign)
{
    StartLoggedIn();
    importfiles::Path("user.der");
    importfiles::Path("ec.pem");
    // These commands turn the test keys into further file forms: encrypted PKCS#8, traditional DER
    // and encrypted traditional PEM. Their passwords, keypw and trad, come back in the table of
    // cases.
    importfiles::OpenSsl("pkcs8 -topk8 -in ec.key -v2 aes-256-cbc -passout pass:keypw -out ec8enc.pem");
    importfiles::OpenSsl("rsa -in user.key -traditional -outform DER -out usertrad.der");
    importfiles::OpenSsl("rsa -in user.key -traditional -aes128 -passout pass:trad -out usertradenc.pem");
    const std::string folder = Folder();
    // Asks for a public key object as well. The cases below assert its handle, so the box must be
    // ticked before the first import.
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, true);

    // Fills in the page, queues the answers, starts the import and returns the last message, which
    // is empty when nothing was reported. The label is the name of the key file.
    const auto import = [&](const KeyFileImport& c) {
        pkcs12Page()->fileText->SetValue(wxString::FromUTF8((folder + "/" + c.keyFile).c_str()));
        pkcs12Page()->passwordText->SetValue(c.pagePassword);
        pkcs12Page()->labelText->SetValue(c.keyFile);
        prompts().Clear();
        for (const wxString& password : c.askedPasswords)
            prompts().passwordAnswers.push_back({true, password});
        // The first member says whether the file dialog is confirmed. Without a certificate file
        // it is false, so the choice is cancelled and the path beside it does not matter.
        prompts().fileAnswers.push_back({!c.certificateFile.empty(),
                                         wxString::FromUTF8((folder + "/" + c.certificateFile).c_str())});
        Click(ID_PKCS12_IMPORT);
        // A queued password that is left over means the box did not appear. The next line checks
        // that the page forgets its password, after refused imports too.
        EXPECT_TRUE(prompts().passwordAnswers.empty()) << "password not asked";
        EXPECT_TRUE(pkcs12Page()->passwordText->IsEmpty());
        return prompts().Last();
    };
    // Reads a handle from a result field and gives CK_INVALID_HANDLE for an empty one, so a
    // missing object can be tested like any other value.
    const auto shown = [](wxTextCtrl* field) {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        return ParseHandle(field->GetValue(), handle) ? handle : CK_INVALID_HANDLE;
    };

    struct Case
    {
        KeyFileImport import;
        const char* curve;   // nullptr: RSA
        bool certificate;
    };
    // The rows cover both ways to give a password, on the page and in the box, and one typed for a
    // file that needs none, which must do no harm. The last row shows that cancelling the
    // certificate choice still imports the keys.
    const Case cases[] = {
        {{"user.key", "", {}, "user.pem"}, nullptr, true},     // PKCS#8 PEM
        {{"ec8enc.pem", "", {"keypw"}, "ec.pem"}, "P-256", true},     // encrypted PKCS#8, asked
        {{"usertradenc.pem", "trad", {}, "user.der"}, nullptr, true},     // traditional, encrypted
        {{"ec.key", "ignored", {}, "ec.pem"}, "P-256", true},     // traditional EC, plain
        {{"usertrad.der", "", {}, ""}, nullptr, false},    // DER, no certificate
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.import.keyFile);
        EXPECT_EQ(import(c.import), "");
        const CK_OBJECT_HANDLE privateKey = shown(pkcs12Page()->privateHandleResult);
        const CK_OBJECT_HANDLE publicKey = shown(pkcs12Page()->publicHandleText);
        const CK_OBJECT_HANDLE certificate = shown(pkcs12Page()->certHandleResult);
        ASSERT_NE(privateKey, CK_INVALID_HANDLE);
        ASSERT_NE(publicKey, CK_INVALID_HANDLE);
        EXPECT_EQ(certificate != CK_INVALID_HANDLE, c.certificate);
        const ByteVector id = ReadAttribute(privateKey, CKA_ID);
        EXPECT_EQ(id.size(), 20u);
        // The equal CKA_ID is what links the objects. No id was typed, so the import has to find
        // one itself and give it to each object it creates.
        EXPECT_EQ(ReadAttribute(publicKey, CKA_ID), id);
        if (c.certificate)
        {
            EXPECT_EQ(ReadAttribute(certificate, CKA_ID), id);
            // user.der is the same certificate as user.pem in another encoding, so the stored
            // value is compared with the DER form of the PEM file.
            EXPECT_EQ(ReadAttribute(certificate, CKA_VALUE), importfiles::CertificateDer(
                                                                 c.import.certificateFile == "user.der"
                                                                     ? "user.pem"
                                                                     : c.import.certificateFile));
        }

        // The key signs; the certificate's key verifies.
        const std::string pem = c.import.certificateFile.empty() || c.import.certificateFile == "user.der"
                                    ? "user.pem"
                                    : c.import.certificateFile;
        // The helper reads PEM, so user.pem is used when the row has the DER file or no
        // certificate; it belongs to the same key as the user.key variants.
        X509Ptr x509 = ReadPemCertificate(importfiles::Path(pem));
        ASSERT_TRUE(x509);
        ExpectSignatureVerifies(Cryptoki(), session, privateKey, c.curve, X509_get0_pubkey(x509.get()));
    }

    // Refused: a wrong password, a certificate of another key; nothing is created.
    const auto objects = [&] {
        CK_OBJECT_HANDLE found[64];
        CK_ULONG count = 0;
        // An empty template matches each object the session can see, keys and certificates alike.
        // At most 64 are counted.
        Cryptoki().C_FindObjectsInit(session, nullptr, 0);
        Cryptoki().C_FindObjects(session, found, 64, &count);
        Cryptoki().C_FindObjectsFinal(session);
        return count;
    };
    const CK_ULONG before = objects();
    // The wrong password is given once, and the import must end with this message instead of
    // asking again.
    EXPECT_EQ(import({"ec8enc.pem", "", {"wrong"}, "ec.pem"}),
              "Error: Failed to decrypt the key file. The password is probably invalid");
    EXPECT_EQ(import({"user.key", "", {}, "ec.pem"}),
              "Error: The certificate's public key is not the key's public key: nothing was imported");
    EXPECT_EQ(objects(), before);
    // The earlier imports filled this field, so an empty one shows that a refused import also
    // clears the old result.
    EXPECT_TRUE(pkcs12Page()->privateHandleResult->IsEmpty());
}

// A key that asks for authentication before each use: the PIN is asked, sent
// with a context-specific login after C_SignInit, and a wrong one stops the
// command with the module's answer and no file.
TEST_F(KeyCertificateTest, AnAlwaysAuthenticateKeyGetsItsContextLogin)
{
    StartLoggedIn();
    const std::string folder = Folder();
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, true);
    SelectObject(privateKey);

    ScriptDialog(keyCases[0], false, "CN=Carol");
    // Drops what MakeRsaPair and the selection may have left; the PIN answer follows it because
    // Clear() would remove it too.
    prompts().Clear();
    prompts().passwordAnswers.push_back({true, "0000"});
    Menu(ID_MAKE_CERTIFICATE_REQUEST);
    const wxString refused = prompts().Last();
    EXPECT_TRUE(refused.StartsWith("Error: Error ")) << refused;
    EXPECT_NE(refused.find("CKR_PIN_INCORRECT"), wxString::npos) << refused;
    EXPECT_TRUE(refused.EndsWith(" occured while verifying the PIN")) << refused;
    // The file name is asked for after signing has succeeded, so a refused PIN leaves neither a
    // question nor a file.
    EXPECT_TRUE(prompts().fileRequests.empty());

    const std::string path = folder + "/carol.csr";
    // The first run used up its script, so the second needs its own.
    ScriptDialog(keyCases[0], false, "CN=Carol");
    prompts().Clear();
    // The transcript must hold the second run alone, because the searches below take the first
    // match and the failed attempt made the same calls.
    log->Clear();
    prompts().passwordAnswers.push_back({true, "1111"});
    prompts().fileAnswers.push_back({true, wxString::FromUTF8(path.c_str())});
    Menu(ID_MAKE_CERTIFICATE_REQUEST);
    EXPECT_EQ(prompts().Last(), "Information: The certificate request was saved in " + path);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].text,
              "The key requires authentication before signing.\nPlease type the PIN in the field below and click OK.");
    const wxString transcript = log->Transcript();
    const size_t init = transcript.find("C_SignInit");
    const size_t login = transcript.find("C_Login");
    ASSERT_NE(init, wxString::npos);
    ASSERT_NE(login, wxString::npos);
    // A context-specific login applies to an operation that has already been started, so
    // C_SignInit has to come first; the module would refuse the opposite order.
    EXPECT_LT(init, login);
    EXPECT_EQ(transcript.find("1111"), wxString::npos) << "the PIN is not logged";
    const std::string verified = Shell("openssl req -in '" + path + "' -verify -noout -subject");
    EXPECT_NE(verified.find("verify OK"), std::string::npos) << verified;
    EXPECT_NE(verified.find("subject=CN = Carol"), std::string::npos) << verified;
}

// The key file's certificate refused by the module: the same question as a
// PKCS#12 import, and the answer Yes deletes both keys again.
TEST_F(KeyCertificateTest, AKeyFileWhoseCertificateCannotBeCreatedOffersToDeleteTheKeys)
{
    TestModuleSwitches switches;
    StartLoggedIn(KEYSTEAD_TEST_MODULE);
    importfiles::Path("user.pem");
    const std::string folder = Folder();
    Check(ID_PKCS12_CREATE_PUBLIC_KEY, true);
    // Reused for the second count at the end; just the number of objects matters, not the handles.
    CK_OBJECT_HANDLE found[64];
    CK_ULONG before = 0;
    ASSERT_EQ(Cryptoki().C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    Cryptoki().C_FindObjects(session, found, 64, &before);
    Cryptoki().C_FindObjectsFinal(session);

    // Two calls succeed and the third fails. The import creates the private key, the public key
    // and then the certificate, so the error hits the certificate once both keys exist. Without
    // the public key box ticked above, the count would have to be 1.
    switches.failAfter("C_CreateObject", 2, CKR_DEVICE_ERROR);
    pkcs12Page()->fileText->SetValue(wxString::FromUTF8((folder + "/user.key").c_str()));
    prompts().Clear();
    prompts().fileAnswers.push_back({true, wxString::FromUTF8((folder + "/user.pem").c_str())});
    // Answers the question whether the keys should be deleted again with Yes.
    prompts().yesNoAnswers.push_back(true);
    Click(ID_PKCS12_IMPORT);
    // Switches the fault off again, so that later calls of C_CreateObject are answered normally.
    switches.failAfter("C_CreateObject", 0, CKR_OK);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "Certificate Creation Failed");
    EXPECT_TRUE(prompts().questions[0].text.StartsWith("Error CKR_DEVICE_ERROR")) << prompts().questions[0].text;
    EXPECT_TRUE(prompts().questions[0].text.EndsWith(
        " while creating the certificate.\nDo you want to delete the private key and the public key that have been "
        "loaded before?"));
    // The private key had been created, but its handle must not stay on the page once the object
    // is gone.
    EXPECT_TRUE(pkcs12Page()->privateHandleResult->IsEmpty());
    EXPECT_TRUE(pkcs12Page()->certHandleResult->IsEmpty());
    CK_ULONG after = 0;
    ASSERT_EQ(Cryptoki().C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    Cryptoki().C_FindObjects(session, found, 64, &after);
    Cryptoki().C_FindObjectsFinal(session);
    // Equal counts show that both keys were deleted and no certificate was left behind.
    EXPECT_EQ(after, before);
}
