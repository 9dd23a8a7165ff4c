// Curve names: the parameters of each known curve against OpenSSL's encoding of
// the same curve, the PrintableString forms of the Edwards curves, and the
// CKA_EC_PARAMS line of the object tree.
#include "vocab/AttributeValues.h"
#include "vocab/CurveNames.h"
#include "vocab/HexText.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <vector>

static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_string() << '"';
}

namespace {

using Bytes = std::vector<CK_BYTE>;

Bytes Hex(const char* text)
{
    Bytes bytes;
    if (*text == '\0')
        return bytes;
    EXPECT_TRUE(HexToBytes(text, bytes)) << text;
    return bytes;
}

// DER of the OBJECT IDENTIFIER that OpenSSL knows under that short name.
Bytes OpenSslOid(const char* shortName)
{
    ASN1_OBJECT* object = OBJ_nid2obj(OBJ_sn2nid(shortName));
    unsigned char* out = nullptr;
    const int length = object ? i2d_ASN1_OBJECT(object, &out) : 0;
    Bytes der(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return der;
}

} // namespace

TEST(CurveNames, EachCurveByItsOidAndEdwardsCurvesByTheirTextForm)
{
    struct Case
    {
        const char* name;
        const char* openSslName;
        bool edwards;
        const char* printable;  // hexadecimal DER PrintableString, "" for none
    };
    const Case cases[] = {
        {"P-256", "prime256v1", false, ""},
        {"P-384", "secp384r1", false, ""},
        {"P-521", "secp521r1", false, ""},
        {"Ed25519", "ED25519", true, "130C656477617264733235353139"},
        {"Ed448", "ED448", true, "130A65647761726473343438"},
    };
    ASSERT_EQ(NamedCurves().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const NamedCurve& curve = NamedCurves()[i];
        EXPECT_STREQ(curve.name, c.name);
        EXPECT_EQ(curve.edwards, c.edwards);
        const Bytes oid = OpenSslOid(c.openSslName);
        ASSERT_FALSE(oid.empty());
        EXPECT_EQ(curve.oid, oid);
        EXPECT_EQ(CurveName(oid.data(), oid.size()), c.name);
        EXPECT_EQ(FindCurve(oid.data(), oid.size()), &curve);
        const Bytes printable = Hex(c.printable);
        EXPECT_EQ(curve.printable, printable);
        if (!printable.empty())
        {
            EXPECT_EQ(CurveName(printable.data(), printable.size()), c.name);
        }
    }
}

TEST(CurveNames, OtherValuesNameNoCurve)
{
    const char* others[] = {
        "06082A8648CE3D0301",            // P-256's OID cut short
        "06082A8648CE3D03010700",        // with a byte more
        "06052B8104000A",                // secp256k1: not offered here
        "06032B656E",                    // X25519
        "130C65647761726473323535",      // text form cut short
        "",
    };
    for (const char* other : others)
    {
        SCOPED_TRACE(other);
        const Bytes value = Hex(other);
        EXPECT_EQ(CurveName(value.data(), value.size()), "");
        EXPECT_EQ(FindCurve(value.data(), value.size()), nullptr);
    }
    EXPECT_EQ(FindCurve(nullptr, 5), nullptr);
}

TEST(CurveNames, TheParametersLineEndsWithTheCurveName)
{
    struct Case
    {
        CK_ATTRIBUTE_TYPE type;
        const char* value;
        const wchar_t* line;
    };
    const Case cases[] = {
        {CKA_EC_PARAMS, "06082A8648CE3D030107", L"ECDSA_PARAMS = 06082A8648CE3D030107 (P-256)"},
        {CKA_EC_PARAMS, "06052B81040023", L"ECDSA_PARAMS = 06052B81040023 (P-521)"},
        {CKA_EC_PARAMS, "130A65647761726473343438", L"ECDSA_PARAMS = 130A65647761726473343438 (Ed448)"},
        {CKA_EC_PARAMS, "06052B8104000A", L"ECDSA_PARAMS = 06052B8104000A"},
        {CKA_EC_PARAMS, "", L"ECDSA_PARAMS = "},
        // Only the parameters get a name, not the same bytes elsewhere.
        {CKA_VALUE, "06082A8648CE3D030107", L"VALUE = 06082A8648CE3D030107"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        const Bytes bytes = Hex(c.value);
        SecureBytes value(bytes.data(), bytes.size());
        const AttributeLine out = RenderAttributeValue(c.type, AttributeValueKind::Bytes, value);
        EXPECT_EQ(out.line, c.line);
        // The value text stays the value alone: it is what an edit starts from.
        EXPECT_EQ(out.valueText, BytesToHex(bytes));
    }
}
