// "Generate EC Key Pair" through the real frame: each curve on SoftHSM2, read
// back from the module, the point checked with OpenSSL, the keys used on the Key
// Operation page and listed by Find All; the curves other tokens offer.
#include "operations/OperationFixture.h"

#include "creation/EcKeyPage.h"
#include "objects/ObjectLists.h"
#include "common/Ids.h"
#include "vocab/CurveNames.h"
#include "vocab/Names.h"
#include "vocab/NumberText.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using ByteVector = std::vector<CK_BYTE>;

ByteVector Sha1(const ByteVector& data)
{
    ByteVector digest(20);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr), 1);
    return digest;
}

struct PkeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// OpenSSL's public key for an EC point on a named group (checked to lie on the
// curve) or for an Edwards key; null when OpenSSL refuses the point.
Pkey OpenSslKey(const char* group, bool edwards, const ByteVector& point)
{
    if (edwards)
        return Pkey(EVP_PKEY_new_raw_public_key_ex(nullptr, group, nullptr, point.data(), point.size()));
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<CK_BYTE*>(point.data()), point.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(context);
    if (!key)
        return nullptr;
    Pkey owned(key);
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool onCurve = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    return onCurve ? std::move(owned) : nullptr;
}

// OpenSSL's verdict on a PKCS#11 signature: r||s for ECDSA over the data as
// given, the plain signature for EdDSA over the message.
bool OpenSslVerifies(EVP_PKEY* key, bool edwards, const ByteVector& data, const ByteVector& signature)
{
    if (edwards)
    {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool ok = EVP_DigestVerifyInit_ex(context, nullptr, nullptr, nullptr, nullptr, key, nullptr) == 1 &&
                        EVP_DigestVerify(context, signature.data(), signature.size(), data.data(), data.size()) == 1;
        EVP_MD_CTX_free(context);
        return ok;
    }
    const int half = static_cast<int>(signature.size() / 2);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), half, nullptr), BN_bin2bn(signature.data() + half, half, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool ok = derLength > 0 && context && EVP_PKEY_verify_init(context) == 1 &&
                    EVP_PKEY_verify(context, der, derLength, data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(context);
    OPENSSL_free(der);
    return ok;
}

class EcKeyPairTest : public OperationTest
{
protected:
    EcKeyPage* page() { return ecKeyPage(); }

    // Presses the button; returns the messages as "Caption: text" lines.
    std::vector<wxString> Generate()
    {
        prompts().Clear();
        Click(ID_GENERATE_EC_KEY_PAIR);
        std::vector<wxString> shown;
        for (const RecordedMessage& m : prompts().messages)
            shown.push_back(m.caption + ": " + m.text);
        return shown;
    }

    CK_OBJECT_HANDLE Handle(wxTextCtrl* field)
    {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        EXPECT_TRUE(ParseHandle(field->GetValue(), handle)) << field->GetValue();
        return handle;
    }

    // The lines under an object's node after Find All.
    std::vector<wxString> ObjectLines(CK_OBJECT_HANDLE object)
    {
        wxTreeCtrl* tree = objectTree();
        wxTreeItemIdValue folderCookie;
        for (wxTreeItemId folder = tree->GetFirstChild(tree->GetRootItem(), folderCookie); folder.IsOk();
             folder = tree->GetNextChild(tree->GetRootItem(), folderCookie))
        {
            // The node of this handle: the handle, then the name after it.
            const wxTreeItemId node = FindChild(tree, folder, ObjectNodeLabel(object));
            if (!node.IsOk() || (tree->GetItemText(node) != ObjectNodeLabel(object) &&
                                 !tree->GetItemText(node).StartsWith(ObjectNodeLabel(object) + " (")))
                continue;
            std::vector<wxString> lines;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId line = tree->GetFirstChild(node, cookie); line.IsOk();
                 line = tree->GetNextChild(node, cookie))
                lines.push_back(tree->GetItemText(line));
            return lines;
        }
        ADD_FAILURE() << "no node for object " << object;
        return {};
    }
};

bool Contains(const std::vector<wxString>& lines, const wxString& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST_F(EcKeyPairTest, EachCurveMakesAPairThatSignsAndIsListedWithItsCurveName)
{
    StartLoggedIn();
    EXPECT_EQ(Entries(page()->curveChoice), (std::vector<wxString>{"P-256", "P-384", "P-521", "Ed25519", "Ed448"}));
    EXPECT_EQ(page()->curveChoice->GetSelection(), 0);

    struct Case
    {
        const char* curve;
        const char* openSslName;
        size_t pointBytes;      // the encoded point: 04||X||Y, or the Edwards key
        size_t signatureBytes;
    };
    const Case cases[] = {
        {"P-256", "P-256", 65, 64},
        {"P-384", "P-384", 97, 96},
        {"P-521", "P-521", 133, 132},
        {"Ed25519", "ED25519", 32, 64},
        {"Ed448", "ED448", 57, 114},
    };
    const ByteVector data(32, 0x5C);
    std::vector<std::pair<CK_OBJECT_HANDLE, wxString>> paramsLines;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.curve);
        const NamedCurve* curve = nullptr;
        for (const NamedCurve& known : NamedCurves())
            if (wxString(known.name) == c.curve)
                curve = &known;
        ASSERT_NE(curve, nullptr);

        ASSERT_TRUE(page()->curveChoice->SetStringSelection(c.curve));
        page()->labelText->SetValue(c.curve);
        prompts().yesNoAnswers.push_back(true);
        const std::vector<wxString> shown = Generate();
        const CK_OBJECT_HANDLE publicKey = Handle(page()->publicHandleResult);
        const CK_OBJECT_HANDLE privateKey = Handle(page()->privateHandleResult);
        ASSERT_EQ(shown.size(), 2u) << shown.back();
        EXPECT_EQ(shown[0], "Information: Key pair generated with success.\nPublic key handle = " + Hex8(publicKey) +
                                "\nPrivate key handle = " + Hex8(privateKey));
        EXPECT_EQ(shown[1], "Information: The computed ID has been set with success");
        ASSERT_EQ(prompts().questions.size(), 1u);
        EXPECT_EQ(prompts().questions[0].text, "The CKA_ID attribute is not available on the generated keys.\n"
                                               "Do you want to set it from the public point?");

        // What the module holds: the curve, the point shown on the page, the identifier.
        EXPECT_EQ(ReadAttribute(publicKey, CKA_EC_PARAMS), curve->oid);
        const ByteVector privateParams = ReadAttribute(privateKey, CKA_EC_PARAMS);
        EXPECT_EQ(FindCurve(privateParams.data(), privateParams.size()), curve) << Hex(privateParams);
        EXPECT_EQ(ReadAttribute(privateKey, CKA_KEY_TYPE),
                  ReadAttribute(publicKey, CKA_KEY_TYPE));
        const ByteVector pointValue = ReadAttribute(publicKey, CKA_EC_POINT);
        EXPECT_EQ(page()->pointResult->GetValue(), Hex(pointValue));
        // A DER OCTET STRING around the point.
        ASSERT_GT(pointValue.size(), c.pointBytes);
        const ByteVector point(pointValue.end() - c.pointBytes, pointValue.end());
        EXPECT_EQ(pointValue[0], 0x04);
        const ByteVector id = Sha1(point);
        EXPECT_EQ(page()->idResult->GetValue(), Hex(id));
        EXPECT_EQ(ReadAttribute(publicKey, CKA_ID), id);
        EXPECT_EQ(ReadAttribute(privateKey, CKA_ID), id);
        EXPECT_EQ(ReadAttribute(privateKey, CKA_LABEL), ByteVector(c.curve, c.curve + strlen(c.curve)));
        EXPECT_EQ(ReadBool(privateKey, CKA_SENSITIVE), CK_TRUE);
        EXPECT_EQ(ReadBool(privateKey, CKA_PRIVATE), CK_TRUE);
        // The keys sign and verify, and nothing else whatever the module's defaults.
        EXPECT_EQ(ReadBool(privateKey, CKA_SIGN), CK_TRUE);
        EXPECT_EQ(ReadBool(publicKey, CKA_VERIFY), CK_TRUE);
        for (CK_ATTRIBUTE_TYPE type : {CKA_DECRYPT, CKA_UNWRAP, CKA_SIGN_RECOVER, CKA_DERIVE})
            EXPECT_EQ(ReadBool(privateKey, type), CK_FALSE) << AttributeTypeName(type);
        for (CK_ATTRIBUTE_TYPE type : {CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY_RECOVER, CKA_DERIVE})
            EXPECT_EQ(ReadBool(publicKey, type), CK_FALSE) << AttributeTypeName(type);

        // OpenSSL takes the point as a key on that curve.
        Pkey key = OpenSslKey(c.openSslName, curve->edwards, point);
        ASSERT_NE(key, nullptr) << "OpenSSL refuses the point " << Hex(point);

        // Sign and verify on the Key Operation page, then verify with OpenSSL.
        const wxString mechanism = curve->edwards ? MechanismName(CKM_EDDSA) : wxString("CKM_ECDSA");
        ASSERT_EQ(Perform(0, mechanism, privateKey, Hex(data)), "");
        const wxString signature = Output();
        ASSERT_EQ(signature.length(), 2 * c.signatureBytes);
        EXPECT_EQ(Perform(1, mechanism, publicKey, Hex(data), "", false, signature), "Information: Signature is valid");
        EXPECT_TRUE(OpenSslVerifies(key.get(), curve->edwards, data, Bytes(signature)));
        wxString broken = signature;
        broken[6] = broken[6] == '0' ? '1' : '0';
        EXPECT_FALSE(OpenSslVerifies(key.get(), curve->edwards, data, Bytes(broken)));

        paramsLines.push_back({publicKey, "ECDSA_PARAMS = " + Hex(curve->oid) + " (" + c.curve + ")"});
        paramsLines.push_back({privateKey, "ECDSA_PARAMS = " + Hex(privateParams) + " (" + c.curve + ")"});
    }

    // Find All names the curve on the parameters line of each key.
    prompts().Clear();
    Menu(ID_MENU_FIND_ALL);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    for (const auto& expected : paramsLines)
    {
        SCOPED_TRACE(expected.second);
        const std::vector<wxString> lines = ObjectLines(expected.first);
        EXPECT_TRUE(Contains(lines, expected.second)) << TreeText(objectTree(), objectTree()->GetRootItem());
    }
}

TEST_F(EcKeyPairTest, GivenLabelIdAndSwitchesReachTheKeysAndTheAnswerNoLeavesNoIdentifier)
{
    StartLoggedIn();
    ASSERT_TRUE(page()->curveChoice->SetStringSelection("P-384"));
    page()->labelText->SetValue(wxString::FromUTF8("cl\xC3\xA9"));
    page()->idText->SetValue("0A 0b");
    page()->privateIsTokenCheck->SetValue(true);
    page()->publicIsTokenCheck->SetValue(true);
    page()->privateNotPrivateCheck->SetValue(true);
    std::vector<wxString> shown = Generate();
    ASSERT_EQ(shown.size(), 1u) << shown.back();
    EXPECT_TRUE(prompts().questions.empty());
    EXPECT_EQ(page()->idResult->GetValue(), "0A0B");
    for (CK_OBJECT_HANDLE key : {Handle(page()->publicHandleResult), Handle(page()->privateHandleResult)})
    {
        EXPECT_EQ(ReadAttribute(key, CKA_LABEL), Bytes("636CC3A9"));
        EXPECT_EQ(ReadAttribute(key, CKA_ID), Bytes("0A0B"));
        EXPECT_EQ(ReadBool(key, CKA_TOKEN), CK_TRUE);
    }
    EXPECT_EQ(ReadBool(Handle(page()->privateHandleResult), CKA_PRIVATE), CK_FALSE);

    // No: the keys keep no identifier and the page shows none.
    page()->idText->SetValue("");
    ASSERT_TRUE(page()->curveChoice->SetStringSelection("Ed25519"));
    prompts().yesNoAnswers.push_back(false);
    shown = Generate();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(page()->idResult->GetValue(), "");
    EXPECT_TRUE(ReadAttribute(Handle(page()->privateHandleResult), CKA_ID).empty());

    // A bad identifier stops before any module call.
    for (const auto& c : {std::make_pair("0102 0", "Error: number of hex characters in ID field must be even"),
                          std::make_pair("zz", "Error: Invalid hex characters on ID field")})
    {
        page()->idText->SetValue(c.first);
        log->Clear();
        EXPECT_EQ(Generate(), std::vector<wxString>{c.second});
        EXPECT_TRUE(log->Records().empty()) << log->Transcript();
    }
}

// Only the curves whose generation the current token lists: NSS softokn makes EC
// keys but no Edwards keys, the p11-kit trust module no keys at all.
TEST_F(EcKeyPairTest, OnlyTheCurvesTheTokenOffers)
{
    // No session yet: nothing offered.
    EXPECT_TRUE(page()->curveChoice->IsListEmpty());

    StartNss();
    EXPECT_EQ(Entries(page()->curveChoice), (std::vector<wxString>{"P-256", "P-384", "P-521"}));
    ASSERT_TRUE(page()->curveChoice->SetStringSelection("P-521"));
    prompts().yesNoAnswers.push_back(true);
    const std::vector<wxString> shown = Generate();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].StartsWith("Information: Key pair generated with success."));
    EXPECT_EQ(shown[1], "Information: The computed ID has been set with success");
    const CK_OBJECT_HANDLE publicKey = Handle(page()->publicHandleResult);
    const ByteVector params = ReadAttribute(publicKey, CKA_EC_PARAMS);
    EXPECT_EQ(CurveName(params.data(), params.size()), "P-521");
    // NSS too keeps the point in a DER OCTET STRING (long-form length): the identifier
    // is the digest of the 133 bytes inside.
    const ByteVector pointValue = ReadAttribute(publicKey, CKA_EC_POINT);
    ASSERT_EQ(pointValue.size(), 136u);
    EXPECT_EQ(ReadAttribute(Handle(page()->privateHandleResult), CKA_ID),
              Sha1(ByteVector(pointValue.begin() + 3, pointValue.end())));
}

TEST_F(EcKeyPairTest, NothingOfferedByATokenWithoutKeyPairGeneration)
{
    StartTrust();
    EXPECT_TRUE(page()->curveChoice->IsListEmpty());
    log->Clear();
    EXPECT_EQ(Generate(), std::vector<wxString>{
                              "Error: The token of the current session offers no EC or Edwards key pair generation"});
    EXPECT_TRUE(log->Records().empty()) << log->Transcript();
}
