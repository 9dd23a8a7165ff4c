// The EC key pair page's plain logic: the curves a mechanism list offers, the
// two templates, the point inside CKA_EC_POINT and the identifier computed from it.
#include "creation/EcKeyPairTemplates.h"
#include "creation/ImportFiles.h"
#include "creation/Pkcs12Parsing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<CK_BYTE>;

// Checks the key pair page's plain functions on values built in memory, with no module loaded.
// Mechanism tables go in and curve names come out, and choices go in and two attribute templates
// come out, compared entry by entry as raw bytes. Numbers are expected in the machine's own byte
// order and width, as PKCS#11 passes them. The last two tests follow the public point: it is taken
// out of the attribute value, its SHA-1 is the identifier, and that must equal what the PKCS#12
// import computes for the same key.
Bytes Ulong(CK_ULONG v)
{
    Bytes bytes(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
}

Bytes Value(const CK_ATTRIBUTE& entry)
{
    const auto* p = static_cast<const CK_BYTE*>(entry.pValue);
    return Bytes(p, p + entry.ulValueLen);
}

struct Expected
{
    CK_ATTRIBUTE_TYPE type;
    Bytes value;
};

// The order of the entries counts as well as their content. The size check is fatal because the
// loop indexes the actual template by the expected size; it leaves only this helper, so the test
// continues with its next template.
void ExpectTemplate(const OwnedTemplate& actual, const std::vector<Expected>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].type, expected[i].type);
        EXPECT_EQ(Value(actual[i]), expected[i].value);
    }
}

const NamedCurve& Curve(const char* name)
{
    for (const NamedCurve& curve : NamedCurves())
        if (std::strcmp(curve.name, name) == 0)
            return curve;
    // A misspelt name ends the test with an exception that carries the name, since a reference has
    // no null to return.
    throw std::runtime_error(name);
}

// Computed with OpenSSL directly, so the expected identifier does not come from the code being
// tested. The buffer has the 20 bytes of a SHA-1 digest.
Bytes Sha1(const Bytes& data)
{
    Bytes digest(20);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr), 1);
    return digest;
}

std::vector<std::string> Names(const std::vector<const NamedCurve*>& curves)
{
    std::vector<std::string> names;
    for (const NamedCurve* curve : curves)
        names.push_back(curve->name);
    return names;
}

} // namespace

TEST(EcKeyPairTemplates, OnlyTheCurvesOfTheListedMechanismsAreOffered)
{
    // Every listed mechanism gets this same info, even the signing ones. The key pair flag alone
    // must therefore not bring in a curve; the mechanism type decides.
    const CK_MECHANISM_INFO info = {256, 521, CKF_GENERATE_KEY_PAIR};
    struct Case
    {
        std::vector<CK_MECHANISM_TYPE> listed;
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        {{CKM_EC_KEY_PAIR_GEN, CKM_EC_EDWARDS_KEY_PAIR_GEN, CKM_ECDSA, CKM_EDDSA},
         {"P-256", "P-384", "P-521", "Ed25519", "Ed448"}},
        {{CKM_EC_KEY_PAIR_GEN, CKM_ECDSA}, {"P-256", "P-384", "P-521"}},
        {{CKM_EC_EDWARDS_KEY_PAIR_GEN}, {"Ed25519", "Ed448"}},
        // Signing alone, or the Montgomery curves' generation (0x1056), makes no key pair here.
        {{CKM_ECDSA, CKM_EDDSA, 0x1056, CKM_RSA_PKCS_KEY_PAIR_GEN}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        // A fresh table for each case, or mechanisms of an earlier case would still be offered.
        CMechanismTable table;
        for (CK_MECHANISM_TYPE type : c.listed)
            table[type] = info;
        // Compares the order too: the P curves come before the Edwards curves.
        EXPECT_EQ(Names(OfferedCurves(table)), c.offered);
    }
    EXPECT_EQ(CurveMechanism(Curve("P-384")), CKM_EC_KEY_PAIR_GEN);
    EXPECT_EQ(CurveMechanism(Curve("Ed448")), CKM_EC_EDWARDS_KEY_PAIR_GEN);
}

TEST(EcKeyPairTemplates, TemplatesByCurveAndChoice)
{
    const Bytes yes = {CK_TRUE}, no = {CK_FALSE};
    EcKeyPairChoices plain;
    // Only the curve is chosen, so this fixes the defaults: both keys are session objects, the
    // private key is private and sensitive, and no label or ID entry is present.
    plain.curve = &Curve("P-521");
    EcKeyPairTemplates t = MakeEcKeyPairTemplates(plain);
    // The parameters are a DER object identifier: tag 06, length 05, then 1.3.132.0.35. 2B is 1 *
    // 40 + 3, 81 04 is 1 * 128 + 4 = 132, and 23 is 35.
    ExpectTemplate(t.publicTemplate, {{CKA_CLASS, Ulong(CKO_PUBLIC_KEY)},
                                      {CKA_KEY_TYPE, Ulong(CKK_EC)},
                                      {CKA_TOKEN, no},
                                      {CKA_VERIFY, yes},
                                      {CKA_VERIFY_RECOVER, no},
                                      {CKA_ENCRYPT, no},
                                      {CKA_WRAP, no},
                                      {CKA_DERIVE, no},
                                      {CKA_EC_PARAMS, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}}});
    ExpectTemplate(t.privateTemplate, {{CKA_CLASS, Ulong(CKO_PRIVATE_KEY)},
                                       {CKA_KEY_TYPE, Ulong(CKK_EC)},
                                       {CKA_TOKEN, no},
                                       {CKA_PRIVATE, yes},
                                       {CKA_SENSITIVE, yes},
                                       {CKA_SIGN, yes},
                                       {CKA_SIGN_RECOVER, no},
                                       {CKA_DECRYPT, no},
                                       {CKA_UNWRAP, no},
                                       {CKA_DERIVE, no}});

    EcKeyPairChoices all;
    all.curve = &Curve("Ed25519");
    all.label = "cl\xC3\xA9";
    all.id = {0x01, 0x02};
    all.publicIsToken = true;
    all.privateIsToken = true;
    // The switch is a negation: true gives CKA_PRIVATE FALSE. CKA_SENSITIVE stays TRUE all the
    // same.
    all.privateNotPrivate = true;
    t = MakeEcKeyPairTemplates(all);
    const Bytes label = {'c', 'l', 0xC3, 0xA9};
    ExpectTemplate(t.publicTemplate, {{CKA_CLASS, Ulong(CKO_PUBLIC_KEY)},
                                      {CKA_KEY_TYPE, Ulong(CKK_EC_EDWARDS)},
                                      {CKA_TOKEN, yes},
                                      {CKA_VERIFY, yes},
                                      {CKA_VERIFY_RECOVER, no},
                                      {CKA_ENCRYPT, no},
                                      {CKA_WRAP, no},
                                      {CKA_DERIVE, no},
                                      {CKA_EC_PARAMS, {0x06, 0x03, 0x2B, 0x65, 0x70}},
                                      {CKA_LABEL, label},
                                      {CKA_ID, {0x01, 0x02}}});
    ExpectTemplate(t.privateTemplate, {{CKA_CLASS, Ulong(CKO_PRIVATE_KEY)},
                                       {CKA_KEY_TYPE, Ulong(CKK_EC_EDWARDS)},
                                       {CKA_TOKEN, yes},
                                       {CKA_PRIVATE, no},
                                       {CKA_SENSITIVE, yes},
                                       {CKA_SIGN, yes},
                                       {CKA_SIGN_RECOVER, no},
                                       {CKA_DECRYPT, no},
                                       {CKA_UNWRAP, no},
                                       {CKA_DERIVE, no},
                                       {CKA_LABEL, label},
                                       {CKA_ID, {0x01, 0x02}}});
}

TEST(EcKeyPairTemplates, PointOfTheAttributeValue)
{
    Bytes ed(32, 0xA5);
    // An OCTET STRING header: tag 04 and length 0x20, the 32 bytes of the Edwards point.
    Bytes wrapped = {0x04, 0x20};
    wrapped.insert(wrapped.end(), ed.begin(), ed.end());
    Bytes p521(133, 0x5A);
    // The mark of an uncompressed point has the same value as the OCTET STRING tag. For the bare
    // point the next byte, 0x5A, would be a length of 90, but 131 bytes follow, so it must not be
    // unwrapped.
    p521[0] = 0x04;
    // Lengths from 128 up need the long form: 81 announces one length byte, and 0x85 is 133, which
    // is 1 + 2 * 66.
    Bytes longForm = {0x04, 0x81, 0x85};
    longForm.insert(longForm.end(), p521.begin(), p521.end());
    struct Case
    {
        const char* what;
        Bytes value;
        Bytes point;
    };
    const Case cases[] = {
        {"DER OCTET STRING", wrapped, ed},
        {"long-form length", longForm, p521},
        {"bare point", ed, ed},
        {"bare uncompressed point", p521, p521},
        {"OCTET STRING with bytes after it", [&] { Bytes b = wrapped; b.push_back(0); return b; }(),
         [&] { Bytes b = wrapped; b.push_back(0); return b; }()},
        {"empty", {}, {}},
    };
    // A header is removed only when its length covers the rest of the value exactly. With one byte
    // added after the wrapped point, 33 bytes follow a length of 32 and the value comes back
    // whole, header included.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PointOfEcPointValue(c.value.data(), c.value.size()), c.point);
        // An empty point gives an empty identifier, not the SHA-1 of no bytes.
        EXPECT_EQ(IdentifierFromEcPoint(c.value.data(), c.value.size()), c.point.empty() ? Bytes() : Sha1(c.point));
    }
}

// The identifier is the one a PKCS#12 import gives the same EC key.
TEST(EcKeyPairTemplates, IdentifierMatchesTheImportOfTheSameKey)
{
    for (const char* file : {"ec.p12", "ec521.p12"})
    {
        SCOPED_TRACE(file);
        const std::vector<unsigned char> bytes = importfiles::Bytes(file);
        Pkcs12Contents contents;
        // Fatal, because the contents are read below and count only when parsing succeeded.
        ASSERT_EQ(ParsePkcs12(bytes.data(), bytes.size(), "secret", contents), Pkcs12Status::Ok);
        ASSERT_EQ(contents.kind, Pkcs12KeyKind::Ec);
        // Both sides have to agree, so that a generated key and an imported copy of it carry the
        // same CKA_ID. A change to either computation shows up here.
        EXPECT_EQ(IdentifierFromEcPoint(contents.ec.point.data(), contents.ec.point.size()), contents.id);
    }
}
