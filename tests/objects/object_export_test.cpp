// Export and copy commands of the trees: certificates and public keys written
// to files and read back with OpenSSL against the module's values, raw
// attribute values, PKCS#11 URIs of objects and tokens parsed back with p11-kit,
// and Ctrl+C on the slot, session and object trees.
#include "ObjectFixture.h"

#include "objects/ObjectBrowser.h"
#include "objects/ObjectExport.h"
#include "objects/ObjectExportCommands.h"
#include "objects/ObjectItemData.h"
#include "slots/SlotTree.h"
#include "common/Ids.h"
#include "ui/TreeCommands.h"
#include "vocab/HexText.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <p11-kit/uri.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using Bytes = std::vector<CK_BYTE>;

// These deleters let unique_ptr own the C handles. An ASSERT_ macro returns from the test at once,
// so without them a failed check would leak whatever had been made up to that point.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free_all(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct UriFree { void operator()(P11KitUri* p) const { p11_kit_uri_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Binary mode keeps every byte as it was written. A file that cannot be opened gives an empty
// result, the same as an empty file, so callers that compare against it need an expected value
// that is not empty.
Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With a null output pointer i2d_PUBKEY allocates the buffer itself, which is why it is released
// with OPENSSL_free. A negative length, its error result, counts as zero and gives empty Bytes.
Bytes Der(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    Bytes result(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return result;
}

Bytes Pem(EVP_PKEY* key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // BIO_get_mem_data only points into the BIO's own buffer. The bytes are copied into the result
    // before the BIO is freed on the way out.
    return Bytes(data, data + length);
}

// Decodes an exported file with OpenSSL alone, so the check does not depend on the code that wrote
// it. The result is null when the file does not parse in the given format.
Pkey ReadPublicKey(const Bytes& file, ExportFormat format)
{
    if (format == ExportFormat::Der)
    {
        // d2i_PUBKEY moves the pointer it is given past what it has read, so it gets a local copy
        // of the address.
        const unsigned char* p = file.data();
        return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(file.size())));
    }
    Bio bio(BIO_new_mem_buf(file.data(), static_cast<int>(file.size())));
    return Pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// Returns the number in big-endian form with no leading zero bytes, so the exponent 65537 becomes
// 01 00 01. Comparing it with a module's attribute therefore holds only if the module stores the
// number without padding too. A parameter the key does not have gives empty Bytes.
Bytes BigNumber(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &number))
        return {};
    Bytes bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

Bytes OctetParam(EVP_PKEY* key, const char* name)
{
    // The first call, with no buffer, only asks for the length. The second fills a buffer of
    // exactly that size.
    size_t length = 0;
    if (!EVP_PKEY_get_octet_string_param(key, name, nullptr, 0, &length))
        return {};
    Bytes bytes(length);
    EVP_PKEY_get_octet_string_param(key, name, bytes.data(), bytes.size(), &length);
    return bytes;
}

// The DER OCTET STRING around a value, as CKA_EC_POINT holds a point.
Bytes OctetString(const Bytes& content)
{
    // 0x04 is the DER tag of an OCTET STRING. Contents under 128 bytes take a single length byte,
    // so a P-256 point of 65 octets starts with 04 41.
    Bytes der = {0x04};
    if (content.size() < 0x80)
        der.push_back(static_cast<CK_BYTE>(content.size()));
    else
    {
        // 0x81 announces one further length byte. An uncompressed P-521 point has 1 + 2 * 66 = 133
        // octets and starts with 04 81 85. One byte counts up to 255, so longer contents must not
        // be passed in.
        der.push_back(0x81);
        der.push_back(static_cast<CK_BYTE>(content.size()));
    }
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// The DER of the curve's OBJECT IDENTIFIER, tag and length included, which is the named-curve form
// of CKA_EC_PARAMS. The object from OBJ_nid2obj belongs to OpenSSL's table and is not freed here;
// only the encoded buffer is.
Bytes CurveOid(int nid)
{
    ASN1_OBJECT* oid = OBJ_nid2obj(nid);
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_OBJECT(oid, &der);
    Bytes result(der, der + length);
    OPENSSL_free(der);
    return result;
}

// EVP_PKEY_Q_keygen is variadic and reads its extra argument by the algorithm's name: a curve name
// for EC, a size_t bit count for RSA. The cast to size_t matters, because a plain int would be
// read with the wrong width. ED25519, ED448 and X25519 take no extra argument.
Pkey Generate(const char* algorithm, const char* curve = nullptr)
{
    if (curve)
        return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, curve));
    if (std::strcmp(algorithm, "RSA") == 0)
        return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, static_cast<size_t>(1024)));
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm));
}

// Failures come back as texts in angle brackets rather than as an empty string, so a failed
// comparison shows whether the clipboard could not be opened or held no text.
wxString ClipboardText()
{
    wxClipboardLocker locker;
    if (!locker)
        return "<clipboard not opened>";
    // On X11 there are two selections. This picks the clipboard that Ctrl+C fills, not the primary
    // selection made by marking text; SetClipboardText picks the same one, so both helpers look at
    // the same place.
    wxTheClipboard->UsePrimarySelection(false);
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data))
        return "<no text on the clipboard>";
    return data.GetText();
}

// Tests put a known text here before a copy command, so that a command which copies nothing cannot
// pass on what an earlier one left behind. The ASSERT_ leaves only this helper, not the calling
// test.
void SetClipboardText(const wxString& text)
{
    wxClipboardLocker locker;
    ASSERT_FALSE(!locker);
    wxTheClipboard->UsePrimarySelection(false);
    // The clipboard takes ownership of the data object, so it must be allocated with new and not
    // deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(text));
}

// Labels of a menu's items ("-" for a separator, accelerators left out).
std::vector<wxString> MenuLabels(const wxMenu* menu)
{
    std::vector<wxString> labels;
    if (!menu)
        return labels;
    for (const wxMenuItem* item : menu->GetMenuItems())
        labels.push_back(item->IsSeparator() ? wxString("-") : item->GetItemLabelText());
    return labels;
}

std::vector<wxString> Labels(std::initializer_list<const char*> texts)
{
    return std::vector<wxString>(texts.begin(), texts.end());
}

// A URI parsed by p11-kit; null when it does not parse.
std::unique_ptr<P11KitUri, UriFree> ParseUri(const wxString& text)
{
    // P11_KIT_URI_FOR_ANY lets the parser take object, token and module parts alike, so one helper
    // serves both the object and the token URIs.
    std::unique_ptr<P11KitUri, UriFree> uri(p11_kit_uri_new());
    if (p11_kit_uri_parse(text.utf8_str(), P11_KIT_URI_FOR_ANY, uri.get()) != P11_KIT_URI_OK)
        return nullptr;
    return uri;
}

// The attribute belongs to the URI, so its bytes are copied out. The flag tells an attribute the
// URI does not have from one with an empty value, as both return empty Bytes.
Bytes UriAttribute(P11KitUri* uri, CK_ATTRIBUTE_TYPE type, bool* present)
{
    CK_ATTRIBUTE* attribute = p11_kit_uri_get_attribute(uri, type);
    *present = attribute != nullptr;
    if (!attribute)
        return {};
    const auto* data = static_cast<const CK_BYTE*>(attribute->pValue);
    return Bytes(data, data + attribute->ulValueLen);
}

} // namespace

// The logic alone: keys that OpenSSL made, taken apart into the attributes a
// module holds and rebuilt, give exactly OpenSSL's own SubjectPublicKeyInfo;
// the point is accepted both as the DER OCTET STRING and bare.
TEST(ObjectExportLogic, PublicKeysRebuiltFromTheirAttributesEqualOpenSslsEncoding)
{
    // A null curve means that the algorithm's name already fixes it. A row gives either a nid,
    // from which the parameters are encoded, or the parameter bytes themselves.
    struct Case
    {
        const char* algorithm;
        const char* curve;
        CK_KEY_TYPE keyType;
        int nid;          // curve OID for CKA_EC_PARAMS (0: RSA)
        Bytes params;     // CKA_EC_PARAMS given as is when not empty
    };
    // The curve given by name instead of by OID: tag 0x13 is a PrintableString, 0x0c its length,
    // and the 12 letters of "edwards25519" follow.
    const Bytes edwards25519Text = {0x13, 0x0c, 'e', 'd', 'w', 'a', 'r', 'd', 's', '2', '5', '5', '1', '9'};
    const Case cases[] = {
        {"RSA", nullptr, CKK_RSA, 0, {}},
        {"EC", "P-256", CKK_EC, NID_X9_62_prime256v1, {}},
        {"EC", "P-384", CKK_EC, NID_secp384r1, {}},
        {"EC", "P-521", CKK_EC, NID_secp521r1, {}},
        {"ED25519", nullptr, CKK_EC_EDWARDS, NID_ED25519, {}},
        {"ED25519", nullptr, CKK_EC_EDWARDS, 0, edwards25519Text},
        {"ED448", nullptr, CKK_EC_EDWARDS, NID_ED448, {}},
        {"X25519", nullptr, keyTypeMontgomery, NID_X25519, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.algorithm) + (c.curve ? std::string(" ") + c.curve : std::string()));
        Pkey original = Generate(c.algorithm, c.curve);
        ASSERT_TRUE(original);
        PublicKeyParts parts;
        parts.keyType = c.keyType;
        Bytes point;
        if (c.keyType == CKK_RSA)
        {
            parts.modulus = BigNumber(original.get(), OSSL_PKEY_PARAM_RSA_N);
            parts.publicExponent = BigNumber(original.get(), OSSL_PKEY_PARAM_RSA_E);
        }
        else
        {
            parts.ecParams = c.params.empty() ? CurveOid(c.nid) : c.params;
            // OpenSSL hands out EC points in their encoded form, with a leading format octet: 1 +
            // 2 * 32 = 65 octets for P-256. Edwards and Montgomery keys are plain octet strings,
            // 32 octets for ED25519.
            point = c.keyType == CKK_EC ? OctetParam(original.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY)
                                        : OctetParam(original.get(), OSSL_PKEY_PARAM_PUB_KEY);
            ASSERT_FALSE(point.empty());
        }
        // Both forms of the point must lead to the same file. RSA has no point, so its list is cut
        // to one entry and the loop below runs once with an empty ecPoint.
        std::vector<Bytes> pointForms = {OctetString(point), point};
        if (c.keyType == CKK_RSA)
            pointForms.resize(1);
        for (const Bytes& form : pointForms)
        {
            parts.ecPoint = c.keyType == CKK_RSA ? Bytes() : form;
            Bytes der, pem;
            wxString problem;
            ASSERT_TRUE(PublicKeyFileBytes(parts, ExportFormat::Der, der, problem)) << problem;
            ASSERT_TRUE(PublicKeyFileBytes(parts, ExportFormat::Pem, pem, problem)) << problem;
            // The comparison covers the whole encoding, so a different algorithm identifier or
            // point form fails here even if OpenSSL could still read the key.
            EXPECT_EQ(der, Der(original.get()));
            EXPECT_EQ(pem, Pem(original.get()));
        }
    }
}

// The expected names are OpenSSL's short names, whether the attribute holds an OID or a text:
// "edwards448" gives ED448 and "curve25519" gives X25519. Whatever does not name exactly one known
// curve must give an empty name.
TEST(ObjectExportLogic, CurveNamesFromTheParametersAttribute)
{
    const Bytes printable448 = {0x13, 0x0a, 'e', 'd', 'w', 'a', 'r', 'd', 's', '4', '4', '8'};
    const Bytes montgomery = {0x13, 0x0a, 'c', 'u', 'r', 'v', 'e', '2', '5', '5', '1', '9'};
    const Bytes unknownText = {0x13, 0x05, 'c', 'u', 'r', 'v', 'e'};
    // The OID itself is valid here. The extra byte after it means that the attribute is no longer
    // a single DER element, and reading only the first element would wrongly give prime256v1.
    Bytes trailing = CurveOid(NID_X9_62_prime256v1);
    trailing.push_back(0x00);
    // An explicit-parameters SEQUENCE names no curve.
    const Bytes explicitParameters = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The last two rows are an attribute with no bytes and an OID cut short: its header announces
    // eight content bytes but only one follows, so a reader that trusts the length would run past
    // the end.
    const std::pair<Bytes, std::string> cases[] = {
        {CurveOid(NID_X9_62_prime256v1), "prime256v1"},
        {CurveOid(NID_secp384r1), "secp384r1"},
        {CurveOid(NID_secp521r1), "secp521r1"},
        {CurveOid(NID_ED25519), "ED25519"},
        {printable448, "ED448"},
        {montgomery, "X25519"},
        {unknownText, ""},
        {trailing, ""},
        {explicitParameters, ""},
        {{}, ""},
        {{0x06, 0x08, 0x2a}, ""},
    };
    for (const auto& [params, name] : cases)
        EXPECT_EQ(CurveName(params), name) << ::testing::PrintToString(params);
}

TEST(ObjectExportLogic, AttributesThatMakeNoKeyAreRefusedWithTheReason)
{
    Pkey ec = Generate("EC", "P-256");
    Bytes point = OctetParam(ec.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
    // The last octet belongs to the Y coordinate. Flipping one of its bits leaves the length and
    // the format octet valid, so only the curve equation can refuse the point.
    point[point.size() - 1] ^= 0x01;   // off the curve

    // The key type is left at its default, and the expected message about the modulus shows that
    // this default is handled as RSA.
    PublicKeyParts noModulus;
    noModulus.publicExponent = {0x01, 0x00, 0x01};
    PublicKeyParts offCurve;
    offCurve.keyType = CKK_EC;
    offCurve.ecParams = CurveOid(NID_X9_62_prime256v1);
    offCurve.ecPoint = OctetString(point);
    PublicKeyParts wrongCurve = offCurve;   // a P-256 point on P-384
    wrongCurve.ecParams = CurveOid(NID_secp384r1);
    // The point is read from the key again because the local copy was altered above. It is a good
    // P-256 point, but its 65 octets cannot be a P-384 point, which has 1 + 2 * 48 = 97
    // uncompressed.
    wrongCurve.ecPoint = OctetString(OctetParam(ec.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY));
    PublicKeyParts shortEdwards;
    shortEdwards.keyType = CKK_EC_EDWARDS;
    shortEdwards.ecParams = CurveOid(NID_ED25519);
    // An ED25519 key has 32 octets; this one is a single octet short, inside a correct OCTET
    // STRING.
    shortEdwards.ecPoint = OctetString(Bytes(31, 0x01));
    PublicKeyParts dsa;
    dsa.keyType = CKK_DSA;

    const std::pair<PublicKeyParts, const char*> cases[] = {
        {noModulus, "The key has no modulus or no public exponent"},
        {offCurve, "The key's public point is not a point of the curve prime256v1"},
        {wrongCurve, "The key's public point is not a point of the curve secp384r1"},
        {shortEdwards, "The key's public point is not a point of the curve ED25519"},
        {dsa, "Only RSA, EC, Edwards and Montgomery public keys can be exported"},
    };
    for (const auto& [parts, reason] : cases)
    {
        Bytes out;
        wxString problem;
        EXPECT_FALSE(PublicKeyFileBytes(parts, ExportFormat::Der, out, problem)) << reason;
        EXPECT_EQ(problem, reason);
    }
}

TEST(ObjectExportLogic, CertificateFilesHoldTheEncodingItself)
{
    const Bytes der = MakeCertificate(1024, "export").der;
    // The DER file must be the input unchanged. Decoding and encoding a certificate again could
    // alter bytes that its signature covers.
    EXPECT_EQ(CertificateFileBytes(der, ExportFormat::Der), der);
    const Bytes pem = CertificateFileBytes(der, ExportFormat::Pem);
    const std::string text(pem.begin(), pem.end());
    // rfind with position 0 can match only at the very start, so this checks that nothing precedes
    // the PEM header.
    EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << text;
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(certificate);
    unsigned char* back = nullptr;
    const int length = i2d_X509(certificate.get(), &back);
    EXPECT_EQ(Bytes(back, back + length), der);
    OPENSSL_free(back);
}

namespace {

// Gives each test a temporary folder of its own, and every exported file goes there. The folder is
// made after the base fixture is up and removed before the base is torn down.
class ExportTest : public ObjectTest
{
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        dir = MakeTempDir("keystead-export");
    }
    void TearDown() override
    {
        RemoveTree(dir);
        ObjectTest::TearDown();
    }

    // A key pair made by the module on a curve given by its OID: the public handle.
    CK_OBJECT_HANDLE CurveKeyPair(CK_MECHANISM_TYPE type, int nid, const std::string& label)
    {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        // The templates hold only pointers to these locals, so the locals must live until
        // C_GenerateKeyPair returns. The label is copied because pValue is not const and the
        // parameter is.
        CK_BBOOL yes = CK_TRUE;
        Bytes params = CurveOid(nid);
        std::string labelCopy = label;
        // CKA_TOKEN makes both halves token objects rather than session objects. Only the public
        // handle is returned; the private key stays on the token unnamed by the caller.
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1},
                                         {CKA_EC_PARAMS, params.data(), static_cast<CK_ULONG>(params.size())},
                                         {CKA_LABEL, labelCopy.data(), static_cast<CK_ULONG>(labelCopy.size())},
                                         {CKA_VERIFY, &yes, 1}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}};
        CK_OBJECT_HANDLE pub = CK_INVALID_HANDLE, priv = CK_INVALID_HANDLE;
        const CK_RV rv = Functions()->C_GenerateKeyPair(session, &mechanism, publicTemplate, 4, privateTemplate, 2,
                                                        &pub, &priv);
        // A failure is recorded but does not end the test, and the caller then gets whatever the
        // handle holds, which starts as CK_INVALID_HANDLE.
        EXPECT_EQ(rv, CKR_OK) << label;
        return pub;
    }

    // Runs a command with the node selected and the file dialog answered with
    // `name` in the test folder; returns the file's bytes.
    Bytes ExportThrough(const wxTreeItemId& node, int command, const std::string& name)
    {
        SelectNode(node);
        const std::string path = dir + "/" + name;
        // The answer has to be queued before the command runs, because the command asks for the
        // file while Menu is at work.
        prompts().fileAnswers.emplace_back(true, path);
        Menu(command);
        EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
        // The queued answer must be used up. If it is still there, the command never asked for a
        // file, and the answer would be taken by the next dialog instead.
        EXPECT_TRUE(prompts().fileAnswers.empty());
        return FileBytes(path);
    }

    // The EC point of a public key as the curve's octets (the attribute's DER unwrapped).
    Bytes PointOctets(CK_OBJECT_HANDLE key) const
    {
        // Uncompressed bare points also begin with 0x04, so the tag alone proves nothing and the
        // length byte must fit as well. A wrapped P-256 point has 67 bytes with 0x41 = 65 in
        // second place, and two bytes are dropped.
        Bytes point = ReadBack(key, CKA_EC_POINT);
        if (point.size() > 2 && point[0] == 0x04 && point[1] == point.size() - 2)
            return Bytes(point.begin() + 2, point.end());
        // The long form for points of 128 octets or more: a wrapped P-521 point is 136 bytes,
        // starts with 04 81 85, and loses three. A value that fits neither form is returned as it
        // is.
        if (point.size() > 3 && point[0] == 0x04 && point[1] == 0x81)
            return Bytes(point.begin() + 3, point.end());
        return point;
    }

    // The menu is built but not shown, so no window has to be popped up and closed. The labels are
    // copied out while the temporary menu still exists.
    std::vector<wxString> ContextMenuLabels(const wxTreeItemId& node) const
    {
        return MenuLabels(frame->ObjectExport().ContextMenu(node).get());
    }

    std::string dir;
};

// A tree event as a key press in the tree sends it.
void PressKey(wxTreeCtrl* tree, int code, int modifiers)
{
    // Hands the tree event straight to the tree's handler, so the window needs neither focus nor
    // to be visible, and the copy is done when this returns. The modifiers go into the key event's
    // own flags, because the handler reads them from there and not from the real keyboard.
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = code;
    key.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
    key.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
    key.SetEventObject(tree);
    wxTreeEvent event(wxEVT_TREE_KEY_DOWN, tree);
    event.SetKeyEvent(key);
    tree->GetEventHandler()->ProcessEvent(event);
}

} // namespace

TEST_F(ExportTest, CertificateExportsAsDerAndPemFromTheObjectsMenuAndTheContextMenu)
{
    StartToken();
    CreateStandardObjects();
    Menu(ID_MENU_FIND_ALL);
    const wxTreeItemId node = ObjectNode(certificate);
    ASSERT_TRUE(node.IsOk());
    EXPECT_EQ(ContextMenuLabels(node), Labels({"Export Certificate as DER...", "Export Certificate as PEM...",
                                               "Copy PKCS#11 URI", "-", "Copy"}));

    // The expected bytes come from the module itself, not from the tree's text. They must not be
    // empty, because a file that was never written also reads as empty.
    const Bytes value = ReadBack(certificate, CKA_VALUE);
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(ExportThrough(node, ID_EXPORT_CERTIFICATE_DER, "cert.der"), value);
    // An ASSERT_ because the next lines index the first request. The count also shows that one
    // export opens just one dialog.
    ASSERT_EQ(prompts().fileRequests.size(), 1u);
    EXPECT_EQ(prompts().fileRequests[0].style, long(wxFD_SAVE | wxFD_OVERWRITE_PROMPT));
    EXPECT_EQ(prompts().fileRequests[0].defaultFile, "certificate.der");

    const Bytes pem = ExportThrough(node, ID_EXPORT_CERTIFICATE_PEM, "cert.pem");
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<X509, X509Free> read(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(read) << std::string(pem.begin(), pem.end());
    unsigned char* der = nullptr;
    const int length = i2d_X509(read.get(), &der);
    // PEM is compared after decoding, so the line breaks of the text do not matter but each byte
    // of the certificate does.
    EXPECT_EQ(Bytes(der, der + length), value);
    OPENSSL_free(der);

    // A cancelled dialog writes nothing.
    SelectNode(node);
    // The refused answer still carries a path. A command that ignored the refusal would write to
    // that path and be caught by the check below.
    prompts().fileAnswers.emplace_back(false, wxString(dir + "/cancelled.der"));
    Menu(ID_EXPORT_CERTIFICATE_DER);
    EXPECT_FALSE(wxFileExists(dir + "/cancelled.der"));
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

TEST_F(ExportTest, PublicKeysExportAsSubjectPublicKeyInfoWithTheModulesValues)
{
    StartToken();
    CreateStandardObjects();
    // The curve keys have to be on the token before Find All runs, as the loop below looks up a
    // tree node for each of them.
    const CK_OBJECT_HANDLE ec = CurveKeyPair(CKM_EC_KEY_PAIR_GEN, NID_X9_62_prime256v1, "ec p-256");
    const CK_OBJECT_HANDLE ec521 = CurveKeyPair(CKM_EC_KEY_PAIR_GEN, NID_secp521r1, "ec p-521");
    const CK_OBJECT_HANDLE ed = CurveKeyPair(CKM_EC_EDWARDS_KEY_PAIR_GEN, NID_ED25519, "ed25519");
    Menu(ID_MENU_FIND_ALL);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();

    struct Case
    {
        CK_OBJECT_HANDLE key;
        const char* name;
        const char* group;   // EC: the curve OpenSSL reads back
    };
    const Case cases[] = {{publicKey, "rsa", nullptr}, {ec, "p256", "prime256v1"}, {ec521, "p521", "secp521r1"},
                          {ed, "ed25519", nullptr}};
    for (const Case& c : cases)
        for (ExportFormat format : {ExportFormat::Der, ExportFormat::Pem})
        {
            const bool der = format == ExportFormat::Der;
            SCOPED_TRACE(std::string(c.name) + (der ? " DER" : " PEM"));
            // The node is looked up again on each pass, so the test does not rely on tree items
            // staying valid after an export.
            const wxTreeItemId node = ObjectNode(c.key);
            ASSERT_TRUE(node.IsOk());
            EXPECT_EQ(ContextMenuLabels(node), Labels({"Export Public Key as DER...", "Export Public Key as PEM...",
                                                       "Import Certificate for this Key...", "Copy PKCS#11 URI", "-",
                                                       "Copy"}));
            const Bytes file = ExportThrough(node, der ? ID_EXPORT_PUBLIC_KEY_DER : ID_EXPORT_PUBLIC_KEY_PEM,
                                             std::string(c.name) + (der ? ".der" : ".pem"));
            Pkey read = ReadPublicKey(file, format);
            ASSERT_TRUE(read) << std::string(file.begin(), file.end());
            // Each kind of key is checked by its own numbers: RSA by modulus and exponent, EC by
            // curve name and point, ED25519 by its raw 32 octets. The module's side is read back
            // directly, with the DER wrapping of the point taken off.
            if (c.key == publicKey)
            {
                EXPECT_EQ(EVP_PKEY_get_base_id(read.get()), EVP_PKEY_RSA);
                EXPECT_EQ(BigNumber(read.get(), OSSL_PKEY_PARAM_RSA_N), ReadBack(c.key, CKA_MODULUS));
                EXPECT_EQ(BigNumber(read.get(), OSSL_PKEY_PARAM_RSA_E), ReadBack(c.key, CKA_PUBLIC_EXPONENT));
            }
            else if (c.group)
            {
                char group[64] = {};
                ASSERT_TRUE(EVP_PKEY_get_utf8_string_param(read.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                                           sizeof group, nullptr));
                EXPECT_STREQ(group, c.group);
                EXPECT_EQ(OctetParam(read.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY), PointOctets(c.key));
            }
            else
            {
                EXPECT_EQ(EVP_PKEY_get_base_id(read.get()), EVP_PKEY_ED25519);
                EXPECT_EQ(OctetParam(read.get(), OSSL_PKEY_PARAM_PUB_KEY), PointOctets(c.key));
            }
        }

    // The bold link under the certificate stands for the same public key.
    wxTreeItemId link;
    // The link is one of the certificate's children, next to its attribute lines. Not every child
    // need carry data, so the pointer is tested before its kind is read.
    for (const wxTreeItemId& child : Children(ObjectNode(certificate)))
        if (Data(child) && Data(child)->kind == PublicKeyLinkNode)
            link = child;
    ASSERT_TRUE(link.IsOk());
    // The comparison uses rsa.der, which the loop above wrote from the key's own node, so this
    // check has to come after the loop.
    EXPECT_EQ(ExportThrough(link, ID_EXPORT_PUBLIC_KEY_DER, "link.der"), FileBytes(dir + "/rsa.der"));
}

TEST_F(ExportTest, AnAttributesValueExportsAsItIs)
{
    StartToken();
    CreateStandardObjects();
    Menu(ID_MENU_FIND_ALL);
    // The rows mix a number, a text, a DER name and free data, to show that the export writes raw
    // bytes whatever the tree makes of them for display.
    const struct
    {
        CK_OBJECT_HANDLE object;
        const char* line;
        CK_ATTRIBUTE_TYPE type;
        const char* file;
    } cases[] = {{publicKey, "MODULUS = ", CKA_MODULUS, "modulus"},
                 {publicKey, "LABEL = ", CKA_LABEL, "label"},
                 {certificate, "SUBJECT = ", CKA_SUBJECT, "subject"},
                 {dataObject, "VALUE = ", CKA_VALUE, "value"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        const wxTreeItemId node = Child(ObjectNode(c.object), c.line);
        ASSERT_TRUE(node.IsOk());
        EXPECT_EQ(ContextMenuLabels(node), Labels({"Export Attribute Value...", "-", "Copy"}));
        const Bytes expected = ReadBack(c.object, c.type);
        // An empty value would make the next comparison pass even if no file had been written.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ExportThrough(node, ID_EXPORT_ATTRIBUTE_VALUE, c.file), expected);
    }
    // The label's file is the ten characters alone, with no quotes, line end or closing zero byte
    // added.
    EXPECT_EQ(FileBytes(dir + "/label"), Bytes({'r', 's', 'a', ' ', 'p', 'u', 'b', 'l', 'i', 'c'}));
}

// Values too long for the "Value :" field: the line is cut as every long
// line, the field tells the value's size instead of holding its text, the edit
// box is not offered, and Export Attribute Value writes the value whole. The
// longest value the field takes is shown whole.
TEST_F(ExportTest, AValueTooLongForTheFieldIsShownBySizeAndExportedWhole)
{
    // The standard objects are left out on purpose of the count below: the only data objects are
    // the three made here.
    StartToken();
    const struct
    {
        const char* name;
        // A byte takes two hex digits in the field, so kValueFieldTextMax / 2 bytes is the longest
        // value that still fits and one byte more is the first that does not. The two rows hold
        // the limit from both sides.
        size_t size;
        bool shown;
    } cases[] = {
        {"12 MiB", 12u * 1024 * 1024, false},
        {"one byte too long", kValueFieldTextMax / 2 + 1, false},
        {"longest shown", kValueFieldTextMax / 2, true},
    };
    std::vector<CK_OBJECT_HANDLE> objects;
    std::vector<Bytes> values;
    for (const auto& c : cases)
    {
        Bytes value(c.size);
        // 131 is odd, so the low byte runs through all 256 values in each 256 bytes. The shifted
        // term moves the pattern on by one every 4096 bytes: value[0] is 0 and value[4096] is 1. A
        // lost or doubled 4096-byte block therefore changes the bytes.
        for (size_t i = 0; i < value.size(); ++i)
            value[i] = static_cast<CK_BYTE>(i * 131 + (i >> 12));
        CK_OBJECT_CLASS cls = CKO_DATA;
        // Session objects, not token objects, hence "0 in token, 3 in session" in the folder's
        // label below.
        CK_BBOOL no = CK_FALSE;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof(cls)},
                                     {CKA_TOKEN, &no, 1},
                                     {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}};
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        ASSERT_EQ(Functions()->C_CreateObject(session, attributes, 3, &object), CKR_OK);
        objects.push_back(object);
        // Moved only after C_CreateObject has returned, since the template points into this
        // buffer. Handles and values stay in the order of the cases, which the loop below relies
        // on.
        values.push_back(std::move(value));
    }
    Menu(ID_MENU_FIND_ALL);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(FolderLabels()[4], "3 Data Objects (0 in token, 3 in session)");

    for (size_t i = 0; i < values.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const Bytes& value = values[i];
        const wxTreeItemId node = Child(ObjectNode(objects[i]), "VALUE = ");
        ASSERT_TRUE(node.IsOk());
        // 1020 bytes give 2040 digits, and with the 8 characters of "VALUE = " that is 2048, one
        // more than the 2047 the line keeps. So the first 1020 bytes settle the label, and each
        // test value must have at least that many.
        EXPECT_EQ(Label(node), ("VALUE = " + BytesToHex(value.data(), 1020)).Left(2047));
        SelectNode(node);
        if (cases[i].shown)
        {
            EXPECT_EQ(ValueField(), BytesToHex(value));
        }
        else
        {
            EXPECT_EQ(ValueField(), wxString::Format("The value has %zu bytes: too long to show here.\n"
                                                     "\"Export Attribute Value...\" in the Objects menu or in "
                                                     "the line's context menu saves it to a file.",
                                                     value.size()));
            // The edit must be refused and must also leave the line as it was; the label is
            // compared again for that reason.
            EXPECT_EQ(EditNode(node, "00"), "(no edit)");
            EXPECT_EQ(Label(node), ("VALUE = " + BytesToHex(value.data(), 1020)).Left(2047));
        }
        EXPECT_EQ(ContextMenuLabels(node), Labels({"Export Attribute Value...", "-", "Copy"}));
        const Bytes exported = ExportThrough(node, ID_EXPORT_ATTRIBUTE_VALUE, "value.bin");
        // All three passes write to the same file name, so an export must replace the longer
        // content of the pass before. The size is checked first, to tell a cut file from one with
        // wrong bytes.
        EXPECT_EQ(exported.size(), value.size());
        EXPECT_TRUE(exported == value);
    }
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

TEST_F(ExportTest, CommandsOnANodeTheyDoNotApplyToWarnAndAskForNoFile)
{
    StartToken();
    CreateStandardObjects();
    Menu(ID_MENU_FIND_ALL);
    const wxTreeItemId folder = FolderAt(0);
    EXPECT_EQ(ContextMenuLabels(folder), Labels({"Copy"}));
    const wxTreeItemId secret = ObjectNode(secretKey);
    // Each command meets nodes of the wrong kind, among them near misses: a private key for the
    // public key export, and a label line of an object for the object's URI. The items are looked
    // up once, before the loop, so the commands must leave the tree as it is.
    const struct
    {
        wxTreeItemId node;
        int command;
        const char* warning;
    } cases[] = {
        {folder, ID_EXPORT_CERTIFICATE_DER, "Select a certificate in the object tree first"},
        {secret, ID_EXPORT_CERTIFICATE_PEM, "Select a certificate in the object tree first"},
        {ObjectNode(privateKey), ID_EXPORT_PUBLIC_KEY_DER, "Select a public key in the object tree first"},
        {ObjectNode(certificate), ID_EXPORT_PUBLIC_KEY_PEM, "Select a public key in the object tree first"},
        {secret, ID_EXPORT_ATTRIBUTE_VALUE, "Select an attribute in the object tree first"},
        {folder, ID_COPY_OBJECT_URI, "Select an object in the object tree first"},
        {Child(secret, "LABEL = "), ID_COPY_OBJECT_URI, "Select an object in the object tree first"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.warning);
        ASSERT_TRUE(c.node.IsOk());
        SelectNode(c.node);
        // Cleared after the selection and before the command, so that the warning and the missing
        // file request can only come from the command itself.
        prompts().Clear();
        Menu(c.command);
        EXPECT_EQ(prompts().Last(), wxString("Warning: ") + c.warning);
        EXPECT_TRUE(prompts().fileRequests.empty());
    }

    // Without a module the module guard answers first.
    Menu(ID_UNLOAD);
    prompts().Clear();
    Menu(ID_EXPORT_CERTIFICATE_DER);
    EXPECT_EQ(prompts().Last(), "Warning: No pkcs#11 module loaded yet");
}

TEST_F(ExportTest, ObjectUrisParseBackToTheTokenAndTheObject)
{
    StartToken();
    CreateStandardObjects();
    Menu(ID_MENU_FIND_ALL);
    CK_TOKEN_INFO token;
    // The token's data is asked from the module directly, so the URI is judged by a source that
    // the copy command did not supply.
    ASSERT_EQ(Functions()->C_GetTokenInfo(slots[0], &token), CKR_OK);

    const struct
    {
        CK_OBJECT_HANDLE object;
        CK_OBJECT_CLASS objectClass;
        const char* type;
    } cases[] = {{certificate, CKO_CERTIFICATE, "type=cert"},   {publicKey, CKO_PUBLIC_KEY, "type=public"},
                 {privateKey, CKO_PRIVATE_KEY, "type=private"}, {secretKey, CKO_SECRET_KEY, "type=secret-key"},
                 {dataObject, CKO_DATA, "type=data"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        const wxTreeItemId node = ObjectNode(c.object);
        ASSERT_TRUE(node.IsOk());
        // Without this, the URI of the previous pass would still be on the clipboard if the
        // command copied nothing.
        SetClipboardText("before");
        SelectNode(node);
        Menu(ID_COPY_OBJECT_URI);
        ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
        const wxString text = ClipboardText();
        EXPECT_TRUE(text.StartsWith("pkcs11:")) << text;
        EXPECT_TRUE(text.Contains(c.type)) << text;
        auto uri = ParseUri(text);
        ASSERT_TRUE(uri) << text;
        EXPECT_EQ(p11_kit_uri_match_token_info(uri.get(), &token), 1) << text;
        bool present = false;
        EXPECT_EQ(UriAttribute(uri.get(), CKA_LABEL, &present), ReadBack(c.object, CKA_LABEL));
        EXPECT_TRUE(present);
        // Not every object needs an ID. Where the module has none, the URI must leave the part out
        // and not carry an empty one, so the flag has to agree with the value.
        const Bytes id = ReadBack(c.object, CKA_ID);
        EXPECT_EQ(UriAttribute(uri.get(), CKA_ID, &present), id);
        EXPECT_EQ(present, !id.empty());
        const Bytes cls = UriAttribute(uri.get(), CKA_CLASS, &present);
        // The size must be right before the copy below, which reads exactly that many bytes.
        // memcpy is used because a byte vector cannot simply be read as a CK_OBJECT_CLASS.
        ASSERT_EQ(cls.size(), sizeof(CK_OBJECT_CLASS));
        CK_OBJECT_CLASS parsed;
        std::memcpy(&parsed, cls.data(), sizeof parsed);
        EXPECT_EQ(parsed, c.objectClass);
    }
    // The token parts are the token's own: a URI that names another token
    // does not match it.
    CK_TOKEN_INFO other = token;
    // Only the first character of the copied label changes. The clipboard still holds the last
    // object's URI, which names the real token and so must not match.
    other.label[0] = 'X';
    EXPECT_EQ(p11_kit_uri_match_token_info(ParseUri(ClipboardText()).get(), &other), 0);
}

TEST_F(ExportTest, TokenNodesCopyTheTokensUri)
{
    StartToken();
    // The node of the slot that holds "Token1" (SoftHSM2 adds a free slot).
    wxTreeItemId slotNode;
    wxTreeItemIdValue cookie;
    // Slots are matched by the ID in the item data, as their order in the tree is not relied on.
    // The dynamic_cast gives null for items with other data or none, and these are passed over.
    for (wxTreeItemId child = slotTree()->GetFirstChild(slotRoot(), cookie); child.IsOk();
         child = slotTree()->GetNextChild(slotRoot(), cookie))
        if (auto* data = dynamic_cast<CSlotsListItemData*>(slotTree()->GetItemData(child));
            data && data->slotID == slots[0])
            slotNode = child;
    ASSERT_TRUE(slotNode.IsOk());
    const wxTreeItemId tokenNode = FindChild(slotTree(), slotNode, "Token : ");
    ASSERT_TRUE(tokenNode.IsOk());
    TreeCommands& trees = frame->TreeCopy();
    EXPECT_EQ(MenuLabels(trees.SlotContextMenu(tokenNode).get()), Labels({"Copy PKCS#11 URI", "-", "Copy"}));
    EXPECT_EQ(MenuLabels(trees.SlotContextMenu(slotNode).get()), Labels({"Copy"}));
    // The URI entry belongs to the token's own line. The slot above it and the attribute lines
    // below it offer only the plain copy.
    EXPECT_EQ(MenuLabels(trees.SlotContextMenu(FindChild(slotTree(), tokenNode, "Label = ")).get()),
              Labels({"Copy"}));

    SetClipboardText("before");
    slotTree()->SelectItem(tokenNode);
    // The command is sent to the slot tree's own handler, and the same event is used again below
    // for a node that is no token.
    wxCommandEvent command(wxEVT_MENU, ID_COPY_TOKEN_URI);
    slotTree()->GetEventHandler()->ProcessEvent(command);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    const wxString text = ClipboardText();
    auto uri = ParseUri(text);
    ASSERT_TRUE(uri) << text;
    CK_TOKEN_INFO token;
    ASSERT_EQ(Functions()->C_GetTokenInfo(slots[0], &token), CKR_OK);
    EXPECT_EQ(p11_kit_uri_match_token_info(uri.get(), &token), 1) << text;
    // p11-kit treats a part the URI does not have as matching anything, so the match above would
    // pass for an almost empty URI. These checks make sure that each part is really there, with
    // spaces written as %20.
    EXPECT_TRUE(text.Contains("token=Token1")) << text;
    EXPECT_TRUE(text.Contains("manufacturer=SoftHSM%20project")) << text;
    EXPECT_TRUE(text.Contains("model=SoftHSM%20v2")) << text;
    EXPECT_TRUE(text.Contains("serial=")) << text;
    // A token's URI must not narrow itself to an object.
    EXPECT_FALSE(text.Contains("object=")) << text;

    // On another node the command says what it needs.
    slotTree()->SelectItem(slotNode);
    slotTree()->GetEventHandler()->ProcessEvent(command);
    EXPECT_EQ(prompts().Last(), "Warning: Select a token in the slot tree first");
}

TEST_F(ExportTest, CtrlCCopiesTheSelectedNodesTextInEachTree)
{
    StartToken();
    CreateStandardObjects();
    Menu(ID_MENU_FIND_ALL);
    const wxTreeItemId slotNode = FindChild(slotTree(), slotRoot(), "");
    const wxTreeItemId sessionNode = sessionTree()->GetFirstVisibleItem();
    const struct
    {
        wxTreeCtrl* tree;
        wxTreeItemId node;
    } cases[] = {{slotTree(), FindChild(slotTree(), slotNode, "Manufacturer = ")},
                 {sessionTree(), sessionNode},
                 {objectTree(), Child(ObjectNode(publicKey), "LABEL = ")},
                 {objectTree(), FolderAt(0)}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(c.node.IsOk());
        const wxString text = c.tree->GetItemText(c.node);
        SCOPED_TRACE(text);
        c.tree->SelectItem(c.node);
        // Reset for each node, because the two presses that must not copy are judged by this text
        // still being there.
        SetClipboardText("before");
        // C alone and Ctrl+Shift+C copy nothing; Ctrl+C does.
        PressKey(c.tree, 'C', 0);
        PressKey(c.tree, 'C', wxMOD_CONTROL | wxMOD_SHIFT);
        EXPECT_EQ(ClipboardText(), "before");
        PressKey(c.tree, 'C', wxMOD_CONTROL);
        EXPECT_EQ(ClipboardText(), text);
        // An empty line would make the comparison above say nothing.
        EXPECT_FALSE(text.empty());
    }
    // "Copy" of a context menu does the same.
    const wxTreeItemId node = Child(ObjectNode(certificate), "LABEL = ");
    objectTree()->SelectItem(node);
    SetClipboardText("before");
    wxCommandEvent copy(wxEVT_MENU, ID_COPY_NODE_TEXT);
    objectTree()->GetEventHandler()->ProcessEvent(copy);
    EXPECT_EQ(ClipboardText(), objectTree()->GetItemText(node));
}

// The keys themselves, pressed on the shown window, reach the tree's handler.
TEST_F(ExportTest, CtrlCPressedOnTheKeyboardCopiesTheLine)
{
    StartToken();
    const wxTreeItemId slotNode = FindChild(slotTree(), slotRoot(), "");
    const wxTreeItemId line = FindChild(slotTree(), slotNode, "Manufacturer = ");
    ASSERT_TRUE(line.IsOk());
    // The simulator sends real key presses, which go to whichever window has the focus. So the
    // frame has to be shown and raised, and the tree focused, before any key is sent.
    frame->Show();
    frame->Raise();
    slotTree()->SelectItem(line);
    slotTree()->SetFocus();
    // Showing and focusing finish only through events from the window system. Twenty rounds of 10
    // ms give it about 200 ms, with wxYield handling what arrives.
    for (int i = 0; i < 20; ++i)
    {
        wxYield();
        wxMilliSleep(10);
    }
    SetClipboardText("before");
    wxUIActionSimulator keys;
    ASSERT_TRUE(keys.Char('c', wxMOD_CONTROL));
    // The key press comes back as an event and is not handled inside Char, so the clipboard is
    // polled: up to 50 times 20 ms, about a second, and less once the text changes. If time runs
    // out, the comparison below fails with "before".
    for (int i = 0; i < 50 && ClipboardText() == "before"; ++i)
    {
        wxYield();
        wxMilliSleep(20);
    }
    EXPECT_EQ(ClipboardText(), slotTree()->GetItemText(line));
}
