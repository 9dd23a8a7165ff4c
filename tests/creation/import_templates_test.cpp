// Templates of the certificate, data object, secret key and PKCS#12 imports, and
// the hexadecimal field check; no display or module needed.
#include "TemplateText.h"

#include "creation/CreationTemplates.h"
#include "creation/FieldText.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

const std::string T = "01";
const std::string F = "00";

// Lets a test write the plain byte fields, such as ids and DER values, as brace lists: B({0x30,
// 0x00}) gives a vector of two bytes.
std::vector<CK_BYTE> B(std::initializer_list<CK_BYTE> bytes)
{
    return std::vector<CK_BYTE>(bytes);
}

// The list goes through a vector because SecureBytes is built here from a pointer and a length.
// The key components below need this type; ids, subjects and certificate parts take the plain
// vector.
SecureBytes S(std::initializer_list<CK_BYTE> bytes)
{
    const std::vector<CK_BYTE> v(bytes);
    return SecureBytes(v.data(), v.size());
}

} // namespace

TEST(ImportTemplates, CertificateEntriesCloseUp)
{
    // One row of the table: the input fields and the complete list of lines the template must
    // give, in order. The text in what names the row when a comparison fails.
    struct Case
    {
        const char* what;
        CertificateFields fields;
        Lines expected;
    };
    // Each set of fields fills in just what its row is about. What stays unset shows the two
    // treatments of an empty field: CKA_VALUE and CKA_SUBJECT are still sent, as (null), while
    // label, id, issuer and serial number are left out.
    CertificateFields valueOnly;
    valueOnly.value = B({0x30, 0x00});
    CertificateFields nothing;
    nothing.inToken = true;
    CertificateFields labelAndId;
    labelAndId.label = "Cert";
    labelAndId.id = B({0x01, 0x02});
    labelAndId.subject = B({0x30, 0x01});
    CertificateFields serialOnly;
    serialOnly.serial = B({0x02, 0x01, 0x05});
    // The copy brings label, id and subject along, so it has to be made before labelAndId is moved
    // into the table below.
    CertificateFields all = labelAndId;
    all.inToken = true;
    all.value = B({0xAA});
    all.issuer = B({0x30, 0x02});
    all.serial = B({0x02, 0x01, 0x07});

    // The width of CK_ULONG depends on the platform, so number attributes are formatted by
    // ULongHex, while flags and byte strings can be written out as fixed digits.
    const std::string head = "CKA_CLASS=" + ULongHex(CKO_CERTIFICATE);
    const std::string type = "CKA_CERTIFICATE_TYPE=" + ULongHex(CKC_X_509);
    // The fields are moved into the rows, so the variables above must not be used after this. The
    // "serial only" row shows the closing up: CKA_SERIAL_NUMBER follows CKA_SUBJECT directly, with
    // no empty entries where label, id and issuer would stand.
    const Case cases[] = {
        {"value only", std::move(valueOnly), {head, type, "CKA_TOKEN=00", "CKA_VALUE=3000", "CKA_SUBJECT=(null)"}},
        {"nothing", std::move(nothing), {head, type, "CKA_TOKEN=01", "CKA_VALUE=(null)", "CKA_SUBJECT=(null)"}},
        {"label and id", std::move(labelAndId),
         {head, type, "CKA_TOKEN=00", "CKA_VALUE=(null)", "CKA_SUBJECT=3001", "CKA_LABEL=" + Hex(std::string("Cert")),
          "CKA_ID=0102"}},
        {"serial only", std::move(serialOnly),
         {head, type, "CKA_TOKEN=00", "CKA_VALUE=(null)", "CKA_SUBJECT=(null)", "CKA_SERIAL_NUMBER=020105"}},
        {"all", std::move(all),
         {head, type, "CKA_TOKEN=01", "CKA_VALUE=AA", "CKA_SUBJECT=3001", "CKA_LABEL=" + Hex(std::string("Cert")),
          "CKA_ID=0102", "CKA_ISSUER=3002", "CKA_SERIAL_NUMBER=020107"}},
    };
    // Whole lists are compared, so a missing, extra or swapped attribute fails the row just as a
    // wrong value does.
    for (const Case& c : cases)
        EXPECT_EQ(TemplateLines(CertificateTemplate(c.fields)), c.expected) << c.what;
}

TEST(ImportTemplates, DataObjectEntriesCloseUp)
{
    // Left untouched, these fields give the shortest data object: the class and three flags.
    // Unlike the certificate's, an empty CKA_VALUE is dropped here and not sent as (null).
    DataObjectFields nothing;
    DataObjectFields application;
    application.application = "App";
    application.value = B({0x30, 0x31, 0x32});
    DataObjectFields all;
    all.inToken = all.isPrivate = all.isModifiable = true;
    // The label holds two characters but three bytes, 4C C3 A9, and the expected line has exactly
    // these: text is sent as UTF-8 without a terminating NUL.
    all.label = "L\xC3\xA9";   // UTF-8 of "Lé"
    all.application = "A";
    all.objectId = B({0x06, 0x01, 0x2A});
    all.value = B({0xFF});

    const std::string head = "CKA_CLASS=" + ULongHex(CKO_DATA);
    EXPECT_EQ(TemplateLines(DataObjectTemplate(nothing)),
              (Lines{head, "CKA_TOKEN=00", "CKA_PRIVATE=00", "CKA_MODIFIABLE=00"}));
    // With no label, CKA_APPLICATION moves up to stand right after the flags, and the missing
    // object id leaves no gap before CKA_VALUE.
    EXPECT_EQ(TemplateLines(DataObjectTemplate(application)),
              (Lines{head, "CKA_TOKEN=00", "CKA_PRIVATE=00", "CKA_MODIFIABLE=00",
                     "CKA_APPLICATION=" + Hex(std::string("App")), "CKA_VALUE=303132"}));
    EXPECT_EQ(TemplateLines(DataObjectTemplate(all)),
              (Lines{head, "CKA_TOKEN=01", "CKA_PRIVATE=01", "CKA_MODIFIABLE=01", "CKA_LABEL=4CC3A9",
                     "CKA_APPLICATION=41", "CKA_OBJECT_ID=06012A", "CKA_VALUE=FF"}));
}

TEST(ImportTemplates, SecretKeyEntriesCloseUpWithoutClass)
{
    // Secret key templates start at CKA_TOKEN. Neither CKA_CLASS nor the key's value appears in
    // these lists, so a caller that needs them has to supply them elsewhere.
    SecretKeyFields aes;
    aes.withLength = true;
    aes.length = 32;
    aes.label = "K";
    aes.id = B({0x01, 0x02});
    // withLength stays off here, so CKA_VALUE_LEN is left out and just the two flags remain.
    SecretKeyFields des3;
    des3.inToken = true;
    SecretKeyFields vendor;
    vendor.isPrivate = true;
    vendor.withLength = true;
    // A length of zero is still sent, since the withLength switch decides about the entry and not
    // the number. The same goes for withKeyType and CKA_KEY_TYPE.
    vendor.length = 0;
    vendor.withKeyType = true;
    vendor.keyType = CKK_GENERIC_SECRET;

    EXPECT_EQ(TemplateLines(SecretKeyTemplate(aes)),
              (Lines{"CKA_TOKEN=00", "CKA_PRIVATE=00", "CKA_VALUE_LEN=" + ULongHex(32), "CKA_LABEL=4B", "CKA_ID=0102"}));
    EXPECT_EQ(TemplateLines(SecretKeyTemplate(des3)), (Lines{"CKA_TOKEN=01", "CKA_PRIVATE=00"}));
    EXPECT_EQ(TemplateLines(SecretKeyTemplate(vendor)),
              (Lines{"CKA_TOKEN=00", "CKA_PRIVATE=01", "CKA_VALUE_LEN=" + ULongHex(0),
                     "CKA_KEY_TYPE=" + ULongHex(CKK_GENERIC_SECRET)}));
}

TEST(ImportTemplates, RsaKeysWithDefaultAndManualFlags)
{
    // The components have values that differ from each other, such as 0B and 0D for the primes, so
    // two that are mixed up in the template show in the comparison.
    RsaComponents key;
    key.modulus = S({0xC1});
    key.publicExponent = S({0x01, 0x00, 0x01});
    key.privateExponent = S({0xD1});
    key.prime1 = S({0x0B});
    key.prime2 = S({0x0D});
    key.exponent1 = S({0xE1});
    key.exponent2 = S({0xE2});
    key.coefficient = S({0xC0});
    Pkcs12Shared shared;   // empty label: still sent
    shared.id = B({0x11, 0x22});
    shared.subject = B({0x30, 0x00});

    // These seven lines are common to the private and the public template and follow the class in
    // both.
    const Lines head = {"CKA_KEY_TYPE=" + ULongHex(CKK_RSA), "CKA_TOKEN=01", "CKA_LABEL=(null)", "CKA_ID=1122",
                        "CKA_SUBJECT=3000", "CKA_MODULUS=C1", "CKA_PUBLIC_EXPONENT=010001"};
    // With the class, the seven common lines and the six private components this comes to 14
    // lines; both private expectations below build on it.
    Lines privateHead{"CKA_CLASS=" + ULongHex(CKO_PRIVATE_KEY)};
    privateHead.insert(privateHead.end(), head.begin(), head.end());
    for (const char* line : {"CKA_PRIVATE_EXPONENT=D1", "CKA_PRIME_1=0B", "CKA_PRIME_2=0D", "CKA_EXPONENT_1=E1",
                             "CKA_EXPONENT_2=E2", "CKA_COEFFICIENT=C0"})
        privateHead.push_back(line);

    // Without manual flags an RSA private key gets five usage lines. Derive, sensitive and
    // extractable are not mentioned at all, which leaves their values to the module.
    Lines defaults = privateHead;
    for (const char* line : {"CKA_PRIVATE=01", "CKA_SIGN=01", "CKA_SIGN_RECOVER=01", "CKA_DECRYPT=01", "CKA_UNWRAP=01"})
        defaults.push_back(line);
    // Checks the expectation itself: 14 + 5 = 19.
    EXPECT_EQ(defaults.size(), 19u);
    EXPECT_EQ(TemplateLines(RsaPrivateKeyTemplate(key, shared, PrivateKeyFlags())), defaults);

    // With manual set, eight flags are sent whatever their value, so the unticked ones appear as
    // 00 instead of being left out: 14 + 8 = 22 lines.
    PrivateKeyFlags manual;
    manual.manual = true;
    manual.isPrivate = false;
    manual.derive = true;
    manual.sign = true;
    manual.extractable = true;
    Lines manualLines = privateHead;
    for (const char* line : {"CKA_PRIVATE=00", "CKA_DERIVE=01", "CKA_SENSITIVE=00", "CKA_SIGN=01",
                             "CKA_SIGN_RECOVER=00", "CKA_DECRYPT=00", "CKA_UNWRAP=00", "CKA_EXTRACTABLE=01"})
        manualLines.push_back(line);
    EXPECT_EQ(manualLines.size(), 22u);
    EXPECT_EQ(TemplateLines(RsaPrivateKeyTemplate(key, shared, manual)), manualLines);

    // The public key has the class and the common lines, 8 in all, and then six flags, which makes
    // 14.
    Lines publicHead{"CKA_CLASS=" + ULongHex(CKO_PUBLIC_KEY)};
    publicHead.insert(publicHead.end(), head.begin(), head.end());
    Lines publicDefaults = publicHead;
    for (const char* line : {"CKA_PRIVATE=00", "CKA_VERIFY=01", "CKA_VERIFY_RECOVER=01", "CKA_DERIVE=01",
                             "CKA_ENCRYPT=01", "CKA_WRAP=01"})
        publicDefaults.push_back(line);
    EXPECT_EQ(publicDefaults.size(), 14u);
    EXPECT_EQ(TemplateLines(RsaPublicKeyTemplate(key, shared, PublicKeyFlags())), publicDefaults);

    // For the public key, manual changes the values but neither the number nor the order of the
    // flag lines.
    PublicKeyFlags publicManual;
    publicManual.manual = true;
    publicManual.isPrivate = true;
    publicManual.wrap = true;
    Lines publicManualLines = publicHead;
    for (const char* line : {"CKA_PRIVATE=01", "CKA_VERIFY=00", "CKA_VERIFY_RECOVER=00", "CKA_DERIVE=00",
                             "CKA_ENCRYPT=00", "CKA_WRAP=01"})
        publicManualLines.push_back(line);
    EXPECT_EQ(TemplateLines(RsaPublicKeyTemplate(key, shared, publicManual)), publicManualLines);
}

TEST(ImportTemplates, EcKeysAndThePkcs12Certificate)
{
    EcComponents key;
    key.params = B({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
    // The first two bytes are the OCTET STRING header, 04 with length 3. The template must pass
    // the point on as it is, neither unwrapped nor wrapped a second time.
    key.point = B({0x04, 0x03, 0x04, 0xAA, 0xBB});
    // The leading zero byte must survive: the expected CKA_VALUE is 0005, not 05.
    key.value = S({0x00, 0x05});
    Pkcs12Shared shared;
    shared.label = "EC key";
    shared.id = B({0x99});
    shared.subject = B({0x30, 0x00});
    const std::string label = "CKA_LABEL=" + Hex(std::string("EC key"));

    const Lines head = {"CKA_KEY_TYPE=" + ULongHex(CKK_EC), "CKA_TOKEN=01", label, "CKA_ID=99", "CKA_SUBJECT=3000",
                        "CKA_ECDSA_PARAMS=06082A8648CE3D030107"};
    Lines privateLines{"CKA_CLASS=" + ULongHex(CKO_PRIVATE_KEY)};
    privateLines.insert(privateLines.end(), head.begin(), head.end());
    // Copied while it holds just the class and the common lines, because the loop below adds the
    // default flags to privateLines.
    Lines privateManual = privateLines;
    for (const char* line : {"CKA_VALUE=0005", "CKA_PRIVATE=01", "CKA_SIGN=01", "CKA_DERIVE=01", "CKA_SIGN_RECOVER=00",
                             "CKA_DECRYPT=00", "CKA_UNWRAP=00"})
        privateLines.push_back(line);
    EXPECT_EQ(TemplateLines(EcPrivateKeyTemplate(key, shared, PrivateKeyFlags())), privateLines);

    // isPrivate is not touched, yet CKA_PRIVATE=01 is expected, so it is on by default. CKA_DERIVE
    // also changes its place: it comes before CKA_SIGN here and after it in the default list.
    PrivateKeyFlags manual;
    manual.manual = true;
    manual.sensitive = true;
    manual.sign = true;
    for (const char* line : {"CKA_VALUE=0005", "CKA_PRIVATE=01", "CKA_DERIVE=00", "CKA_SENSITIVE=01", "CKA_SIGN=01",
                             "CKA_SIGN_RECOVER=00", "CKA_DECRYPT=00", "CKA_UNWRAP=00", "CKA_EXTRACTABLE=00"})
        privateManual.push_back(line);
    EXPECT_EQ(TemplateLines(EcPrivateKeyTemplate(key, shared, manual)), privateManual);

    Lines publicLines{"CKA_CLASS=" + ULongHex(CKO_PUBLIC_KEY)};
    publicLines.insert(publicLines.end(), head.begin(), head.end());
    for (const char* line : {"CKA_EC_POINT=040304AABB", "CKA_PRIVATE=00", "CKA_VERIFY=01", "CKA_VERIFY_RECOVER=00",
                             "CKA_ENCRYPT=00", "CKA_WRAP=00", "CKA_DERIVE=00"})
        publicLines.push_back(line);
    EXPECT_EQ(TemplateLines(EcPublicKeyTemplate(key, shared, PublicKeyFlags())), publicLines);

    // The certificate parts carry no label or id. Those lines come from the shared values, which
    // is what ties the certificate to its key.
    CertificateParts certificate;
    certificate.der = B({0x30, 0x03, 0x01, 0x01, 0xFF});
    certificate.subject = B({0x30, 0x00});
    const Lines certificateHead = {"CKA_CLASS=" + ULongHex(CKO_CERTIFICATE), "CKA_CERTIFICATE_TYPE=" + ULongHex(CKC_X_509),
                                   "CKA_TOKEN=01", "CKA_VALUE=30030101FF", "CKA_SUBJECT=3000", label, "CKA_ID=99"};
    EXPECT_EQ(TemplateLines(Pkcs12CertificateTemplate(certificate, shared)), certificateHead);
    // Issuer and serial number were absent above and are added at the end once they are set, so
    // the first seven lines stay as they were.
    certificate.issuer = B({0x30, 0x01});
    certificate.serial = B({0x02, 0x01, 0x01});
    Lines full = certificateHead;
    full.push_back("CKA_ISSUER=3001");
    full.push_back("CKA_SERIAL_NUMBER=020101");
    EXPECT_EQ(TemplateLines(Pkcs12CertificateTemplate(certificate, shared)), full);
}

TEST(ImportTemplates, ValuesOutliveTheirSources)
{
    // Lives longer than the block below, so a template that kept pointers into bytes or text would
    // be caught by the checks after it.
    OwnedTemplate attributes;
    {
        std::vector<CK_BYTE> bytes{1, 2, 3};
        std::string text = "label";
        attributes.AddBytes(CKA_VALUE, bytes);
        attributes.AddBytes(CKA_LABEL, text);
        for (int i = 0; i < 100; ++i)   // many more values: earlier pointers stay valid
            attributes.AddULong(CKA_VALUE_LEN, static_cast<CK_ULONG>(i));
        // The sizes stay the same, so the old buffers are overwritten in place; a borrowed pointer
        // would now lead to 000000 or xxxxx.
        bytes.assign(3, 0);
        text.assign(5, 'x');
    }
    EXPECT_EQ(TemplateLines(attributes)[0], "CKA_VALUE=010203");
    EXPECT_EQ(TemplateLines(attributes)[1], "CKA_LABEL=" + Hex(std::string("label")));
    // Repeated types are kept as separate entries. Value and label take places 0 and 1 and the
    // hundred numbers 2 to 101, so place 101 holds 99.
    EXPECT_EQ(TemplateLines(attributes)[101], "CKA_VALUE_LEN=" + ULongHex(99));
    // An assertion, because the next line dereferences the result; Find gives null for a type that
    // is not in the template.
    ASSERT_NE(attributes.Find(CKA_LABEL), nullptr);
    EXPECT_EQ(attributes.Find(CKA_LABEL)->ulValueLen, 5u);
    EXPECT_EQ(attributes.Find(CKA_ID), nullptr);
}

TEST(ImportTemplates, HexFieldsStripTheirOwnCharactersThenCheckLengthBeforeDigits)
{
    struct Case
    {
        const char* text;
        bool blanksOnly;
        HexFieldResult result;
        const char* bytes;
    };
    // The length counts what is left after stripping. With blanksOnly a tab remains: "01\t02" has
    // five characters and is Odd, while "01\t\t02" has six, passes the length check and fails on
    // the tab as a digit.
    const Case cases[] = {
        {"", false, HexFieldResult::Ok, ""},
        {" \t\r\n", false, HexFieldResult::Ok, ""},
        {"01 02\n03", false, HexFieldResult::Ok, "010203"},
        {"0a\r\n0B\t", false, HexFieldResult::Ok, "0A0B"},
        {"012", false, HexFieldResult::Odd, ""},
        {"0G1", false, HexFieldResult::Odd, ""},   // odd length is reported first
        {"0G", false, HexFieldResult::BadDigit, ""},
        {"01 02", true, HexFieldResult::Ok, "0102"},
        {"01\t02", true, HexFieldResult::Odd, ""},
        {"01\t\t02", true, HexFieldResult::BadDigit, ""},
        {"0x12", false, HexFieldResult::BadDigit, ""},
    };
    for (const Case& c : cases)
    {
        // Starts with a byte in it, so the comparison shows that the result replaces old content,
        // and that empty or refused input leaves the vector empty.
        std::vector<CK_BYTE> bytes{0xEE};
        EXPECT_EQ(ParseHexField(c.text, c.blanksOnly ? kHexBlanksOnly : kHexBlanksAndBreaks, bytes), c.result) << c.text;
        EXPECT_EQ(Hex(bytes), c.bytes) << c.text;
    }
    // A NUL inside the text is no digit.
    std::vector<CK_BYTE> bytes;
    // The literal is split so that the escape ends after \0; joined, the digits behind it would be
    // read as part of it. The explicit length 6 keeps the text beyond the NUL, and being even it
    // gets past the length check.
    const std::string withNul("01\0" "002", 6);
    EXPECT_EQ(ParseHexField(wxString(withNul.data(), withNul.size()), kHexBlanksAndBreaks, bytes),
              HexFieldResult::BadDigit);
    // The valid pair 01 before the NUL must not be left behind as a partial result.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(Utf8Bytes(wxString::FromUTF8("L\xC3\xA9")), "L\xC3\xA9");
}
