// Names and validity read from the DER that modules keep.
#include "vocab/AttributeValues.h"
#include "vocab/X509Text.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace {

// The DER of a Name made of (field, UTF-8 value) pairs.
std::vector<CK_BYTE> NameDer(const std::vector<std::pair<std::string, std::string>>& entries)
{
    X509_NAME* name = X509_NAME_new();
    // The first -1 lets OpenSSL measure the value, the second appends the entry at the end, and 0
    // starts a new name component. The DER therefore keeps the order of the pairs.
    for (const auto& entry : entries)
        X509_NAME_add_entry_by_txt(name, entry.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(entry.second.c_str()), -1, -1, 0);
    // A null pointer makes OpenSSL allocate the output buffer, which is why it is released with
    // OPENSSL_free once the bytes are copied.
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    // A failed encoding reports a length of zero or less and gives an empty vector here.
    std::vector<CK_BYTE> bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    X509_NAME_free(name);
    return bytes;
}

} // namespace

TEST(X509Text, DistinguishedNamesOnOneLineOrNothing)
{
    const std::vector<CK_BYTE> alice = NameDer({{"C", "DE"}, {"O", "Example"}, {"CN", "Alice"}});
    std::vector<CK_BYTE> trailing = alice;
    // The Name in front is still complete, so this row passes only if leftover input counts as an
    // error.
    trailing.push_back(0x00);
    // The outer length now promises one byte more than there is.
    std::vector<CK_BYTE> cut(alice.begin(), alice.end() - 1);
    // 30 00 is a valid Name without fields, and its text is empty just like that of unreadable
    // input. An empty result therefore doesn't tell the two apart.
    const struct
    {
        const char* what;
        std::vector<CK_BYTE> der;
        std::string text;
    } cases[] = {
        {"three fields", alice, "C = DE, O = Example, CN = Alice"},
        {"beyond ASCII", NameDer({{"CN", "J\xC3\xBCrgen \xE2\x82\xAC"}}), "CN = J\xC3\xBCrgen \xE2\x82\xAC"},
        {"an empty Name", {0x30, 0x00}, ""},
        {"a byte after the Name", trailing, ""},
        {"cut short", cut, ""},
        {"not DER", {0x01, 0x02, 0x03}, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DistinguishedNameText(c.der.data(), c.der.size()).utf8_string(), c.text) << c.what;
}

// The subject and issuer lines end with the name's text, as the EC
// parameter lines end with the curve; other lines and unreadable names add
// nothing, and the value text stays the DER.
TEST(X509Text, SubjectAndIssuerLinesAddTheName)
{
    const std::vector<CK_BYTE> bob = NameDer({{"CN", "Bob"}});
    std::string hex;
    // Builds the expected hex independently of the renderer, high half first and in capitals: 3C
    // becomes "3C".
    for (CK_BYTE b : bob)
    {
        hex += "0123456789ABCDEF"[b >> 4];
        hex += "0123456789ABCDEF"[b & 15];
    }
    // The ID row holds the same DER as the subject row, which shows that the attribute type
    // decides whether a name is added. The bytes 01 02 are no Name, so that line ends after the
    // hex.
    const struct
    {
        CK_ATTRIBUTE_TYPE type;
        std::vector<CK_BYTE> value;
        std::string line;
    } cases[] = {
        {CKA_SUBJECT, bob, "SUBJECT = " + hex + " (CN = Bob)"},
        {CKA_ISSUER, bob, "ISSUER = " + hex + " (CN = Bob)"},
        {CKA_ID, bob, "ID = " + hex},
        {CKA_SUBJECT, {0x01, 0x02}, "SUBJECT = 0102"},
    };
    for (const auto& c : cases)
    {
        const AttributeLine rendered =
            RenderAttributeValue(c.type, AttributeValueKind::Bytes, c.value.data(), c.value.size());
        EXPECT_EQ(rendered.line.utf8_string(), c.line);
        // Two digits per byte make the length even. Together with the missing parenthesis this
        // shows that the name went into the line only.
        EXPECT_EQ(rendered.valueText.Length() % 2, 0u);
        EXPECT_EQ(rendered.valueText.Find('('), wxNOT_FOUND);
    }
}

TEST(X509Text, CertificateNotAfterOrNothing)
{
    X509* certificate = X509_new();
    ASN1_TIME_set_string(X509_getm_notBefore(certificate), "20260101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(certificate), "20270305123456Z");
    // This pointer belongs to the certificate, so it isn't freed here. Setting the issuer copies
    // the name, which leaves subject and issuer independent.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("T"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    // The key only serves to complete the certificate, which needs a public key and a signature
    // before it can be encoded.
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509_set_pubkey(certificate, key);
    // Signing comes last because the signature covers the dates, names and key set above.
    X509_sign(certificate, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    // Stops the test before a negative length could be used as the end of the range below.
    ASSERT_GT(length, 0);
    const std::vector<CK_BYTE> bytes(der, der + length);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    X509_free(certificate);

    // The day is padded to two places with a blank, hence the double space before the 5.
    EXPECT_EQ(CertificateNotAfterText(bytes.data(), bytes.size()).utf8_string(), "Mar  5 12:34:56 2027 GMT");
    std::vector<CK_BYTE> longer = bytes;
    // One byte too many, one too few and no input at all each give an empty text, not a date read
    // from the part that could be parsed.
    longer.push_back(0);
    EXPECT_EQ(CertificateNotAfterText(longer.data(), longer.size()), "");
    EXPECT_EQ(CertificateNotAfterText(bytes.data(), bytes.size() - 1), "");
    EXPECT_EQ(CertificateNotAfterText(nullptr, 0), "");
}
