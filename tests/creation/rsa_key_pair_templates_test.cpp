// The RSA key pair page's plain logic: number parsers, templates, identifier.
#include "creation/RsaKeyPairTemplates.h"
#include "operations/HexInput.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One attribute as it should appear, with its value as raw bytes so that numbers, flags and byte
// strings compare alike.
struct Expected
{
    CK_ATTRIBUTE_TYPE type;
    std::vector<CK_BYTE> value;
};

// Keeps the machine's own size and byte order, because Cryptoki passes a CK_ULONG attribute as its
// bytes in memory.
std::vector<CK_BYTE> Ulong(CK_ULONG v)
{
    std::vector<CK_BYTE> bytes(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
}

std::vector<CK_BYTE> Bool(bool b)
{
    return {static_cast<CK_BYTE>(b ? 1 : 0)};
}

// Compares by position, so the order of the attributes is part of what is checked. The sizes must
// agree first, or the loop would index past the shorter list.
void ExpectTemplate(const std::vector<CK_ATTRIBUTE>& actual, const std::vector<Expected>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].type, expected[i].type);
        // The length is settled before the bytes are read, since pValue is a bare pointer and
        // ulValueLen is the one bound on it.
        ASSERT_EQ(actual[i].ulValueLen, expected[i].value.size());
        EXPECT_EQ(std::vector<CK_BYTE>(static_cast<CK_BYTE*>(actual[i].pValue),
                                       static_cast<CK_BYTE*>(actual[i].pValue) + actual[i].ulValueLen),
                  expected[i].value);
    }
}

std::vector<CK_BYTE> Sha1(const std::vector<CK_BYTE>& data)
{
    std::vector<CK_BYTE> digest(20);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr), 1);
    return digest;
}

} // namespace

TEST(RsaKeyPairTemplates, NumbersAreParsedStrictly)
{
    struct BitsCase
    {
        const char* text;
        bool ok;
        CK_ULONG value;
    };
    // The named type of the first row lets the compiler deduce the list's element type for the
    // others. The limit is 32 bits even where CK_ULONG has 64: 4294967295 passes and 4294967296
    // does not.
    for (const BitsCase& c : {BitsCase{"2048", true, 2048}, {"4096", true, 4096}, {"0", true, 0},
                              {"4294967295", true, 4294967295ul}, {"4294967296", false, 0}, {"-1", false, 0},
                              {"+3", false, 0}, {" 2048", false, 0}, {"2048 ", false, 0}, {"0x800", false, 0},
                              {"", false, 0}, {"20a", false, 0}, {"99999999999999999999999", false, 0}})
    {
        SCOPED_TRACE(c.text);
        // A marker value: a refused text must leave the output as it was.
        CK_ULONG bits = 77;
        EXPECT_EQ(ParseModulusBits(c.text, bits), c.ok);
        EXPECT_EQ(bits, c.ok ? c.value : 77);
    }

    struct ExponentCase
    {
        const char* text;
        bool ok;
        std::vector<CK_BYTE> bytes;
    };
    // The limits are eight digits and 7FFFFFFF. "000000003" is refused for its nine digits
    // although its value is 3, while "0000000a" with eight is accepted.
    for (const ExponentCase& c :
         {ExponentCase{"10001", true, {0, 1, 0, 1}}, {"010001", true, {0, 1, 0, 1}}, {"3", true, {0, 0, 0, 3}},
          {"7FFFFFFF", true, {0x7F, 0xFF, 0xFF, 0xFF}}, {"0000000a", true, {0, 0, 0, 0x0A}},
          {"80000000", false, {}}, {"100000000", false, {}}, {"000000003", false, {}}, {"0x3", false, {}},
          {"-3", false, {}}, {" 3", false, {}}, {"", false, {}}, {"1g", false, {}},
          {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", false, {}}})
    {
        SCOPED_TRACE(c.text);
        uint32_t exponent = 0;
        ASSERT_EQ(ParsePublicExponent(c.text, exponent), c.ok);
        if (!c.ok)
            continue;
        CK_BYTE bytes[4];
        // Four bytes, highest first, with leading zeros kept: 0x10001 becomes 00 01 00 01.
        PublicExponentBytes(exponent, bytes);
        EXPECT_EQ(std::vector<CK_BYTE>(bytes, bytes + 4), c.bytes);
    }
}

TEST(RsaKeyPairTemplates, IdentifierTextStripsSpacesOnly)
{
    struct Case
    {
        const char* text;
        HexInputStatus status;
        std::vector<CK_BYTE> bytes;
    };
    // The digit count is checked before the digits, and a tab counts as a character. "01\t02"
    // leaves five characters and is odd, while "01\t2" leaves four and fails on the tab itself.
    for (const Case& c : {Case{"01 02 0a", HexInputStatus::Ok, {1, 2, 0x0A}}, {"", HexInputStatus::Empty, {}},
                          {"   ", HexInputStatus::Empty, {}}, {"0102 0", HexInputStatus::OddDigits, {}},
                          {"zz", HexInputStatus::BadDigits, {}}, {"01\t02", HexInputStatus::OddDigits, {}},
                          {"01\t2", HexInputStatus::BadDigits, {}}, {"0z1", HexInputStatus::OddDigits, {}}})
    {
        SCOPED_TRACE(c.text);
        // The marker must be gone after every outcome, refusals included, unlike the output of
        // ParseModulusBits, which keeps its old value.
        std::vector<CK_BYTE> bytes = {9};
        EXPECT_EQ(ParseHexInput(c.text, spacesOnly, bytes), c.status);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(RsaKeyPairTemplates, TemplatesInOrderWithOptionalLabelAndId)
{
    struct Case
    {
        const char* name;
        RsaKeyPairChoices choices;
        size_t count;
    };
    RsaKeyPairChoices plain;
    plain.modulusBits = 2048;
    plain.publicExponent = 0x10001;
    RsaKeyPairChoices labelled = plain;
    labelled.label = "cl\xC3\xA9";
    labelled.publicIsToken = true;
    RsaKeyPairChoices identified = plain;
    identified.id = {1, 2, 0x0A};
    identified.privateIsToken = true;
    identified.privateNotPrivate = true;
    // Starts from the labelled choices, so the label and the public token flag come along and the
    // optional entries can be checked side by side.
    RsaKeyPairChoices both = labelled;
    both.id = {0xFF};
    both.noDecrypt = true;
    both.modulusBits = 4096;
    both.publicExponent = 3;

    // Eight attributes are fixed, and a label and an identifier add one each, which gives 8, 9, 9
    // and 10.
    for (const Case& c : {Case{"plain", plain, 8}, {"label", labelled, 9}, {"id", identified, 9}, {"both", both, 10}})
    {
        SCOPED_TRACE(c.name);
        const RsaKeyPairChoices& k = c.choices;
        // The attributes hold pointers, so they are checked while both this object and the choices
        // it was built from are alive.
        const RsaKeyPairTemplates templates(k);
        CK_BYTE exponent[4];
        PublicExponentBytes(k.publicExponent, exponent);
        // One switch governs four flags: encrypt and wrap on the public key, decrypt and unwrap on
        // the private key. Verify and sign stay on.
        const bool decrypt = !k.noDecrypt;

        std::vector<Expected> publicExpected = {
            {CKA_CLASS, Ulong(CKO_PUBLIC_KEY)},
            {CKA_KEY_TYPE, Ulong(CKK_RSA)},
            {CKA_TOKEN, Bool(k.publicIsToken)},
            {CKA_ENCRYPT, Bool(decrypt)},
            {CKA_VERIFY, Bool(true)},
            {CKA_WRAP, Bool(decrypt)},
            {CKA_MODULUS_BITS, Ulong(k.modulusBits)},
            {CKA_PUBLIC_EXPONENT, std::vector<CK_BYTE>(exponent, exponent + 4)},
        };
        std::vector<Expected> privateExpected = {
            {CKA_CLASS, Ulong(CKO_PRIVATE_KEY)},
            {CKA_KEY_TYPE, Ulong(CKK_RSA)},
            {CKA_TOKEN, Bool(k.privateIsToken)},
            {CKA_PRIVATE, Bool(!k.privateNotPrivate)},
            {CKA_SENSITIVE, Bool(true)},
            {CKA_DECRYPT, Bool(decrypt)},
            {CKA_SIGN, Bool(true)},
            {CKA_UNWRAP, Bool(decrypt)},
        };
        // The optional entries go at the end, label before identifier, and are the same in both
        // templates.
        for (auto* list : {&publicExpected, &privateExpected})
        {
            if (!k.label.empty())
                list->push_back({CKA_LABEL, std::vector<CK_BYTE>(k.label.begin(), k.label.end())});
            if (!k.id.empty())
                list->push_back({CKA_ID, k.id});
        }
        // Checks the expected lists of this test against the table before they are used to judge
        // the templates.
        ASSERT_EQ(publicExpected.size(), c.count);
        ExpectTemplate(templates.publicTemplate, publicExpected);
        ExpectTemplate(templates.privateTemplate, privateExpected);
        // Index 8 is the first optional entry. Equal pointers show that both templates refer to
        // one buffer and not to copies.
        if (c.count > 8)
        {
            EXPECT_EQ(templates.publicTemplate[8].pValue, templates.privateTemplate[8].pValue);
        }
    }
    // The 4096-bit choice is the CK_ULONG 4096 and the label bytes are the 4 UTF-8 bytes.
    const RsaKeyPairTemplates templates(both);
    // Index 6 is CKA_MODULUS_BITS, the seventh of the fixed public attributes.
    EXPECT_EQ(*static_cast<CK_ULONG*>(templates.publicTemplate[6].pValue), 4096u);
    EXPECT_EQ(templates.publicTemplate[8].ulValueLen, 4u);
}

TEST(RsaKeyPairTemplates, IdentifierHashesALeadingZeroForAHighFirstByte)
{
    // 0x7F has its top bit clear, so these bytes are already a positive number and are hashed
    // unchanged.
    std::vector<CK_BYTE> low(256, 0x5A);
    low[0] = 0x7F;
    EXPECT_EQ(IdentifierFromModulus(low.data(), low.size()), Sha1(low));

    std::vector<CK_BYTE> high = low;
    high[0] = 0x80;
    // 0x80 has the top bit set, so the digest is taken over 257 bytes: a zero, then the 256 of the
    // modulus.
    std::vector<CK_BYTE> positive(high.size() + 1, 0);
    std::copy(high.begin(), high.end(), positive.begin() + 1);
    EXPECT_EQ(IdentifierFromModulus(high.data(), high.size()), Sha1(positive));
    EXPECT_NE(IdentifierFromModulus(high.data(), high.size()), Sha1(high));

    // A leading zero byte the module returned is hashed as it is.
    std::vector<CK_BYTE> padded = positive;
    // The first byte is now 00, whose top bit is clear, so no second zero is added. A module that
    // pads and one that does not lead to the same identifier.
    EXPECT_EQ(IdentifierFromModulus(padded.data(), padded.size()), Sha1(positive));
    EXPECT_EQ(IdentifierFromModulus(high.data(), high.size()).size(), 20u);
}
