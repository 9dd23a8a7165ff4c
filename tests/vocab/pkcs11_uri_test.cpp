// PKCS#11 URIs of tokens and objects: what p11-kit writes for each part, and
// that p11-kit parses each URI back to the same token and attribute values.
#include "vocab/Pkcs11Uri.h"

#include <p11-kit/uri.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A URI from p11_kit_uri_new must be released by p11-kit's own function, so the unique_ptr needs
// this deleter.
struct UriFree { void operator()(P11KitUri* p) const { p11_kit_uri_free(p); } };
using Uri = std::unique_ptr<P11KitUri, UriFree>;

// A token whose text fields are blank-padded as a module gives them.
CK_TOKEN_INFO Token(const char* label, const char* manufacturer, const char* model, const char* serial)
{
    CK_TOKEN_INFO token;
    // Zeroing gives the numeric and version fields defined values. The text fields are then
    // overwritten with blanks, because PKCS#11 text is padded and has no terminator.
    std::memset(&token, 0, sizeof token);
    std::memset(token.label, ' ', sizeof token.label);
    std::memset(token.manufacturerID, ' ', sizeof token.manufacturerID);
    std::memset(token.model, ' ', sizeof token.model);
    std::memset(token.serialNumber, ' ', sizeof token.serialNumber);
    // The copies leave out the terminating zero, so the padding follows the text directly. Each
    // text must fit its field: 32 bytes for label and manufacturer, 16 for model and serial
    // number.
    std::memcpy(token.label, label, std::strlen(label));
    std::memcpy(token.manufacturerID, manufacturer, std::strlen(manufacturer));
    std::memcpy(token.model, model, std::strlen(model));
    std::memcpy(token.serialNumber, serial, std::strlen(serial));
    return token;
}

// Uses EXPECT because a fatal assertion can't be used in a function that returns a value. After a
// failed parse the caller still gets the URI object, and the test goes on.
Uri Parse(const std::string& text)
{
    Uri uri(p11_kit_uri_new());
    EXPECT_EQ(p11_kit_uri_parse(text.c_str(), P11_KIT_URI_FOR_ANY, uri.get()), P11_KIT_URI_OK) << text;
    return uri;
}

// Copies the value out, since the attribute belongs to the URI. A present but empty attribute
// gives an empty vector, which stays distinct from the one-byte marker for an absent one.
std::vector<CK_BYTE> Attribute(P11KitUri* uri, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE* attribute = p11_kit_uri_get_attribute(uri, type);
    if (!attribute)
        return {0xEE};   // absent: differs from every expected value below
    const auto* data = static_cast<const CK_BYTE*>(attribute->pValue);
    return std::vector<CK_BYTE>(data, data + attribute->ulValueLen);
}

std::vector<CK_BYTE> Bytes(const std::string& text)
{
    return std::vector<CK_BYTE>(text.begin(), text.end());
}

} // namespace

TEST(Pkcs11Uri, TokenUriNamesTheFourFieldsWithoutTheirPadding)
{
    const CK_TOKEN_INFO token = Token("Keystead Demo", "SoftHSM project", "SoftHSM v2", "5a1b");
    const std::string text = TokenUri(token);
    // Blanks inside a field become %20, while the padding after it is dropped.
    EXPECT_EQ(text, "pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=5a1b;token=Keystead%20Demo");
    Uri uri = Parse(text);
    EXPECT_EQ(p11_kit_uri_match_token_info(uri.get(), &token), 1);
    // Only the last character of the serial number differs, so the mismatch shows that the serial
    // number survived in the URI.
    CK_TOKEN_INFO other = Token("Keystead Demo", "SoftHSM project", "SoftHSM v2", "5a1c");
    EXPECT_EQ(p11_kit_uri_match_token_info(uri.get(), &other), 0);
}

TEST(Pkcs11Uri, ObjectUrisParseBackToTheirParts)
{
    // The semicolon separates URI parts and has to be escaped inside a label. The accented letter
    // is escaped as its two UTF-8 bytes, %C3%A9.
    const CK_TOKEN_INFO token = Token("T;1/é", "Maker", "M", "1");
    struct Case
    {
        ObjectUriParts parts;
        const char* tail;   // what follows the token's parts
    };
    // A part left unset must not appear in the URI at all. This first set fills all three and
    // includes a percent sign, which becomes %25 so that it can't be read as the start of an
    // escape.
    ObjectUriParts full;
    full.label = std::string("a;b/c%d é");
    full.id = std::vector<CK_BYTE>{0x00, 0xFF, 0x20};
    full.objectClass = CKO_CERTIFICATE;
    ObjectUriParts labelOnly;
    labelOnly.label = std::string("key");
    ObjectUriParts idAndClass;
    idAndClass.id = std::vector<CK_BYTE>{0x01, 0x02};
    idAndClass.objectClass = CKO_PRIVATE_KEY;
    ObjectUriParts secret;
    secret.objectClass = CKO_SECRET_KEY;
    ObjectUriParts data;
    data.objectClass = CKO_DATA;
    // An empty label is still a label: it writes "object=" with nothing after it, and parsing must
    // give back an attribute of length zero.
    data.label = std::string("");
    // The parts come in the order id, object, type, whichever of them are set. The id is written
    // as percent escapes of its raw bytes, so 00 FF 20 becomes %00%FF%20.
    const Case cases[] = {
        {full, ";id=%00%FF%20;object=a%3Bb%2Fc%25d%20%C3%A9;type=cert"},
        {labelOnly, ";object=key"},
        {idAndClass, ";id=%01%02;type=private"},
        {secret, ";type=secret-key"},
        {data, ";object=;type=data"},
        {ObjectUriParts(), ""},
    };
    const std::string tokenPart = TokenUri(token);
    EXPECT_EQ(tokenPart, "pkcs11:model=M;manufacturer=Maker;serial=1;token=T%3B1%2F%C3%A9");
    for (const Case& c : cases)
    {
        const std::string text = ObjectUri(token, c.parts);
        EXPECT_EQ(text, tokenPart + c.tail);
        Uri uri = Parse(text);
        EXPECT_EQ(p11_kit_uri_match_token_info(uri.get(), &token), 1) << text;
        // Absence is tested by a null attribute, so a part that was not given must not come back
        // even as an empty value.
        if (c.parts.label)
            EXPECT_EQ(Attribute(uri.get(), CKA_LABEL), Bytes(*c.parts.label)) << text;
        else
            EXPECT_EQ(p11_kit_uri_get_attribute(uri.get(), CKA_LABEL), nullptr) << text;
        if (c.parts.id)
            EXPECT_EQ(Attribute(uri.get(), CKA_ID), *c.parts.id) << text;
        else
            EXPECT_EQ(p11_kit_uri_get_attribute(uri.get(), CKA_ID), nullptr) << text;
        if (c.parts.objectClass)
        {
            // p11-kit holds the class as a CK_OBJECT_CLASS in memory, so the expected bytes are
            // copied from the native value and fit any byte order and size.
            std::vector<CK_BYTE> expected(sizeof(CK_OBJECT_CLASS));
            std::memcpy(expected.data(), &*c.parts.objectClass, expected.size());
            EXPECT_EQ(Attribute(uri.get(), CKA_CLASS), expected) << text;
        }
    }
}
