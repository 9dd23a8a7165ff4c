// The object browser's logic without controls: attribute lists, search
// templates, folder labels, attribute lines and edited values.
#include "objects/ObjectItemData.h"
#include "objects/ObjectLists.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Drops the value kind and the ifReadable flag of each entry, so a whole list, or one index of it,
// can be compared with the expected types in order.
std::vector<CK_ATTRIBUTE_TYPE> Types(const AttributeList& list)
{
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const AttributeEntry& entry : list)
        types.push_back(entry.type);
    return types;
}

// Vendor types are recognised by the CKA_VENDOR_DEFINED bit, not by a list of names. One such
// entry is enough, and an empty list gives false.
bool HasVendorType(const AttributeList& list)
{
    for (const AttributeEntry& entry : list)
        if (entry.type & CKA_VENDOR_DEFINED)
            return true;
    return false;
}

// One row per object class. The list functions share a signature, so a plain function pointer lets
// one loop call each of them with and without vendor rows.
struct CountCase
{
    const char* name;
    size_t standard;
    // The whole size with vendor rows, not the number added: 18 for certificates means 13 standard
    // rows and 5 more.
    size_t vendor;
    AttributeList (*list)(bool);
};

} // namespace

TEST(ObjectLists, AttributeCountsPerClassWithAndWithoutVendorRows)
{
    const CountCase cases[] = {
        {"certificate", 13, 18, &CertificateAttributes},
        {"public key", 22, 27, &PublicKeyAttributes},
        {"private key", 17, 26, &PrivateKeyAttributes},
        {"secret key", 30, 32, &SecretKeyAttributes},
        {"data object", 9, 11, &DataObjectAttributes},
    };
    for (const CountCase& c : cases)
    {
        // The checks below don't stop the loop, so the trace is what tells which class a failure
        // belongs to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.list(false).size(), c.standard);
        EXPECT_FALSE(HasVendorType(c.list(false)));
        EXPECT_EQ(c.list(true).size(), c.vendor);
        EXPECT_EQ(c.list(false)[0].type, CKA_TOKEN) << "CKA_TOKEN is always read first";
    }
    // The usage attributes are a list of their own. For an RSA private key the browser shows 17
    // common, 11 usage and 8 type lines, the 36 that object_search_test.cpp expects.
    EXPECT_EQ(PrivateKeyUsageAttributes().size(), 11u);
    // CKA_AUTH_PIN_FLAGS stays out of the list and comes from its own function, because an object
    // gets that line only when CKA_SECONDARY_AUTH was read as TRUE.
    EXPECT_EQ(PrivateKeyAttributes(false).back().type, CKA_SECONDARY_AUTH);
    EXPECT_EQ(PrivateKeyAuthPinFlags().type, CKA_AUTH_PIN_FLAGS);
}

TEST(ObjectLists, TypeSpecificAttributes)
{
    // These rows come on top of the 13 common ones, so an X.509 certificate shows 13 + 10 = 23
    // lines before its key links.
    EXPECT_EQ(CertificateTypeAttributes(CKC_X_509).size(), 10u);
    EXPECT_EQ(CertificateTypeAttributes(CKC_X_509_ATTR_CERT).size(), 5u);
    EXPECT_EQ(CertificateTypeAttributes(CKC_WTLS).size(), 7u);
    // An unknown certificate type gives an empty list, not an error.
    EXPECT_TRUE(CertificateTypeAttributes(0x80000001UL).empty());
    EXPECT_EQ(Types(CertificateTypeAttributes(CKC_X_509))[1], CKA_ID);

    EXPECT_EQ(Types(PublicKeyTypeAttributes(CKK_RSA)),
              (std::vector<CK_ATTRIBUTE_TYPE>{CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT}));
    EXPECT_EQ(PublicKeyTypeAttributes(CKK_EC).size(), 2u);
    EXPECT_EQ(PublicKeyTypeAttributes(CKK_GOSTR3410).size(), 4u);
    // AES is no public key type, so it falls to the same empty result as an unknown one.
    EXPECT_TRUE(PublicKeyTypeAttributes(CKK_AES).empty());

    EXPECT_EQ(PrivateKeyTypeAttributes(CKK_RSA, false).size(), 8u);
    EXPECT_EQ(Types(PrivateKeyTypeAttributes(CKK_RSA, false))[2], CKA_PRIVATE_EXPONENT);
    // The vendor row goes in front of the 8 standard ones, which moves each of them up by one:
    // CKA_PRIVATE_EXPONENT, at index 2 above, is at 3 here.
    const AttributeList vendorRsa = PrivateKeyTypeAttributes(CKK_RSA, true);
    ASSERT_EQ(vendorRsa.size(), 9u);
    EXPECT_EQ(vendorRsa[0].type, ETCKA_USAGE_COUNTER);
    EXPECT_TRUE(vendorRsa[0].ifReadable);
    EXPECT_EQ(Types(PrivateKeyTypeAttributes(CKK_EC, false)),
              (std::vector<CK_ATTRIBUTE_TYPE>{CKA_EC_PARAMS, CKA_VALUE}));
    // Edwards keys list the same curve and point attributes as EC keys.
    EXPECT_EQ(Types(PublicKeyTypeAttributes(CKK_EC_EDWARDS)),
              (std::vector<CK_ATTRIBUTE_TYPE>{CKA_EC_PARAMS, CKA_EC_POINT}));
    // Asked for vendor rows, yet still two entries: the usage counter that RSA keys get is not
    // added for Edwards keys.
    EXPECT_EQ(Types(PrivateKeyTypeAttributes(CKK_EC_EDWARDS, true)),
              (std::vector<CK_ATTRIBUTE_TYPE>{CKA_EC_PARAMS, CKA_VALUE}));

    // The key touch flag of the vendor rows is read "if readable".
    const AttributeList publicVendor = PublicKeyAttributes(true);
    // Counts the flagged entries without checking which one it is; a second "if readable" row in
    // this list has to change the expected number.
    size_t ifReadable = 0;
    for (const AttributeEntry& entry : publicVendor)
        ifReadable += entry.ifReadable ? 1 : 0;
    EXPECT_EQ(ifReadable, 1u);
}

TEST(ObjectLists, SecretKeyValueLengthOnlyForVariableLengthTypes)
{
    // A fixed type gets no VALUE_LEN line. In the object tree a DES3 key therefore shows 30 lines
    // and an AES key 31.
    for (CK_KEY_TYPE fixed : {CKK_DES, CKK_DES2, CKK_DES3, CKK_CAST, CKK_CAST3, CKK_CAST128, CKK_IDEA, CKK_SKIPJACK,
                              CKK_BATON, CKK_JUNIPER, CKK_SECURID, CKK_HOTP, CKK_ACTI, CKK_SEED, CKK_GOST28147})
        EXPECT_FALSE(SecretKeyHasValueLength(fixed)) << fixed;
    for (CK_KEY_TYPE variable : {CKK_AES, CKK_GENERIC_SECRET, CKK_RC4, CKK_BLOWFISH})
        EXPECT_TRUE(SecretKeyHasValueLength(variable)) << variable;
}

TEST(ObjectLists, HardwareFeatureSearches)
{
    const auto standard = HWFeatureSearches(false);
    ASSERT_EQ(standard.size(), 3u);
    EXPECT_EQ(standard[0].type, CKH_MONOTONIC_COUNTER);
    EXPECT_EQ(standard[0].attributes.size(), 3u);
    EXPECT_EQ(standard[1].type, CKH_CLOCK);
    EXPECT_EQ(standard[1].attributes[0].kind, AttributeValueKind::AnsiText);
    EXPECT_EQ(standard[2].type, CKH_USER_INTERFACE);
    EXPECT_EQ(standard[2].attributes.size(), 10u);

    const auto vendor = HWFeatureSearches(true);
    // The 3 standard searches stay in front and 10 vendor ones follow. The loop below reads
    // indexes 3 to 12, so this size has to hold first.
    ASSERT_EQ(vendor.size(), 13u);
    // The search order is part of the check and is not numeric: 0x80005008 comes before
    // 0x80005003.
    const CK_HW_FEATURE_TYPE order[] = {0x80005002UL, 0x80005008UL, 0x80005003UL, 0x8000500AUL, 0x80005004UL,
                                        0x80005005UL, 0x80005009UL, 0x8000500CUL, 0x80005006UL, 0x80005007UL};
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(vendor[3 + i].type, order[i]);
        EXPECT_TRUE(vendor[3 + i].attributes.empty());
    }
}

TEST(ObjectLists, SearchTemplates)
{
    struct Case
    {
        SearchMode mode;
        CK_ULONG count;
        // Compared only when the template has two entries; the 0 given for AllObjects is a filler.
        CK_BBOOL token;
    };
    for (const Case& c : {Case{AllObjects, 1, 0}, Case{TokenObjects, 2, CK_TRUE}, Case{SessionObjects, 2, CK_FALSE}})
    {
        SearchTemplate t = SearchTemplate::ForClass(CKO_PRIVATE_KEY, c.mode);
        ASSERT_EQ(t.Count(), c.count);
        EXPECT_EQ(t.Entries()[0].type, CKA_CLASS);
        EXPECT_EQ(t.Entries()[0].ulValueLen, sizeof(CK_OBJECT_CLASS));
        EXPECT_EQ(*static_cast<CK_OBJECT_CLASS*>(t.Entries()[0].pValue), CKO_PRIVATE_KEY);
        // AllObjects leaves CKA_TOKEN out altogether, since either value would restrict the search
        // to token or to session objects.
        if (c.count == 2)
        {
            EXPECT_EQ(t.Entries()[1].type, CKA_TOKEN);
            EXPECT_EQ(t.Entries()[1].ulValueLen, 1u);
            EXPECT_EQ(*static_cast<CK_BBOOL*>(t.Entries()[1].pValue), c.token);
        }
    }

    SearchTemplate hw = SearchTemplate::ForHWFeature(CKH_CLOCK);
    ASSERT_EQ(hw.Count(), 2u);
    EXPECT_EQ(*static_cast<CK_OBJECT_CLASS*>(hw.Entries()[0].pValue), CKO_HW_FEATURE);
    EXPECT_EQ(hw.Entries()[1].type, CKA_HW_FEATURE_TYPE);
    EXPECT_EQ(*static_cast<CK_HW_FEATURE_TYPE*>(hw.Entries()[1].pValue), CKH_CLOCK);

    // The entries point into the template itself, also after it was moved.
    SearchTemplate moved = SearchTemplate::ForKeyWithId(CKO_PUBLIC_KEY, {0x01, 0x02});
    // From here on only the new object is read, so its entries must lead to the class and the ID
    // after the move.
    SearchTemplate key(std::move(moved));
    ASSERT_EQ(key.Count(), 2u);
    EXPECT_EQ(*static_cast<CK_OBJECT_CLASS*>(key.Entries()[0].pValue), CKO_PUBLIC_KEY);
    EXPECT_EQ(key.Entries()[1].type, CKA_ID);
    // Stops the test on a wrong length, because memcmp below reads two bytes.
    ASSERT_EQ(key.Entries()[1].ulValueLen, 2u);
    EXPECT_EQ(std::memcmp(key.Entries()[1].pValue, "\x01\x02", 2), 0);
}

TEST(ObjectLists, FolderLabels)
{
    // The arguments are the total and the number in the token; the session number is the
    // difference, 5 - 3 = 2. Only AllObjects shows this split.
    EXPECT_EQ(FolderLabel(AllObjects, "Private Keys", 5, 3), "5 Private Keys (3 in token, 2 in session)");
    EXPECT_EQ(FolderLabel(TokenObjects, "Certificates", 3, 3), "3 Token Certificates");
    EXPECT_EQ(FolderLabel(SessionObjects, "Public Keys", 0, 0), "0 Session Public Keys");
    EXPECT_EQ(FolderLabel(CountOnly, "Hardware Feature Objects", 2, 2), "2 Hardware Feature Objects");

    // The folder classes name themselves and keep the label they built.
    CCertificateFolder certificates(1, 1, 2, AllObjects);
    EXPECT_EQ(certificates.GetName(), "Certificates");
    EXPECT_EQ(certificates.GetLabel(), "2 Certificates (1 in token, 1 in session)");
    EXPECT_EQ(certificates.label, "2 Certificates (1 in token, 1 in session)");
    EXPECT_EQ(certificates.kind, CertificateFolderNode);
    CHWFeatureObjectFolder hw(1, 0, 0, CountOnly);
    EXPECT_EQ(hw.GetLabel(), "0 Hardware Feature Objects");
    EXPECT_EQ(CSecretKeyFolder(1, 0, 0, TokenObjects).GetLabel(), "0 Token Secret Keys");
    EXPECT_EQ(CDataObjectFolder(1, 0, 0, SessionObjects).kind, DataObjectFolderNode);
    EXPECT_EQ(CPublicKeyLinkItemData(7, 1).isLink, true);
    EXPECT_EQ(CPrivateKeyLinkItemData(7, 1).kind, PrivateKeyLinkNode);
}

TEST(ObjectLists, AttributeLines)
{
    EXPECT_EQ(ObjectNodeLabel(0x11), "0x00000011");
    // The name part keeps its " = ", so AttributeLineWith can put a new value straight after it. A
    // line without the separator has no name part.
    EXPECT_EQ(AttributeNamePart("LABEL = my key"), "LABEL = ");
    EXPECT_EQ(AttributeNamePart("LABEL = "), "LABEL = ");
    EXPECT_EQ(AttributeNamePart("no name"), "");
    EXPECT_EQ(AttributeLineWith("LABEL = ", "Key"), "LABEL = Key");
    // 8 characters of name and 3000 of value make 3008, so the line is cut to the limit.
    EXPECT_EQ(AttributeLineWith("VALUE = ", wxString('A', 3000)).length(), kAttributeLineMax);

    EXPECT_EQ(ValueTextOfLine("0x00000002"), "0x00000002");
    // The first separator splits the line, and later ones belong to the value. The blank after the
    // equals sign may be missing, but with nothing after it, as in the last case, the whole line
    // comes back.
    EXPECT_EQ(ValueTextOfLine("A = b = c"), "b = c");
    EXPECT_EQ(ValueTextOfLine("A =x"), "x");
    EXPECT_EQ(ValueTextOfLine("A ="), "A =");
}

TEST(ObjectLists, EditedValues)
{
    struct Case
    {
        const char* name;
        CK_ATTRIBUTE_TYPE type;
        wxString text;
        EditValueStatus status;
        std::vector<CK_BYTE> bytes;
    };
    // The attribute type picks the parser: text as UTF-8, booleans as TRUE or FALSE in either case
    // without trimming, the rest as hex with white space skipped. CKA_PRIVATE is parsed as hex, so
    // "yes" fails for its three characters before its letters matter, while "0G" has an even count
    // and fails on the digit. Empty text is a valid label or application but not valid hex.
    const Case cases[] = {
        {"label", CKA_LABEL, "new label", EditValueStatus::Ok, {'n', 'e', 'w', ' ', 'l', 'a', 'b', 'e', 'l'}},
        {"non-ASCII label", CKA_LABEL, wxString::FromUTF8("\xc3\xa9t\xc3\xa9"), EditValueStatus::Ok,
         {0xC3, 0xA9, 't', 0xC3, 0xA9}},
        {"empty application", CKA_APPLICATION, "", EditValueStatus::Ok, {}},
        {"true", CKA_SIGN, "true", EditValueStatus::Ok, {1}},
        {"FALSE", CKA_EXTRACTABLE, "FALSE", EditValueStatus::Ok, {0}},
        {"yes on a boolean", CKA_SIGN, "yes", EditValueStatus::BadBoolean, {}},
        {"blank after TRUE", CKA_DERIVE, "TRUE ", EditValueStatus::BadBoolean, {}},
        {"yes on CKA_PRIVATE", CKA_PRIVATE, "yes", EditValueStatus::OddDigits, {}},
        {"00 on CKA_PRIVATE", CKA_PRIVATE, "00", EditValueStatus::Ok, {0}},
        {"hex with blanks", CKA_ID, "0A 1b", EditValueStatus::Ok, {0x0A, 0x1B}},
        {"hex with breaks", CKA_ID, "01\t02\r\n03 04", EditValueStatus::Ok, {1, 2, 3, 4}},
        {"bad digit", CKA_ID, "0G", EditValueStatus::BadDigits, {}},
        {"empty hex", CKA_ID, "", EditValueStatus::BadDigits, {}},
        {"blanks only", CKA_VALUE, " \t", EditValueStatus::BadDigits, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts with a stray byte, so the empty application passes only if parsing replaces the
        // old content. After a failed parse the content is not checked.
        std::vector<CK_BYTE> value = {0xEE};
        EXPECT_EQ(ParseEditedValue(c.type, c.text, value), c.status);
        if (c.status == EditValueStatus::Ok)
        {
            EXPECT_EQ(value, c.bytes);
        }
    }

    // Text attributes compare exactly, the rest without regard to case.
    EXPECT_FALSE(EditLeavesValue(CKA_LABEL, "Key", "key"));
    EXPECT_TRUE(EditLeavesValue(CKA_LABEL, "key", "key"));
    EXPECT_FALSE(EditLeavesValue(CKA_APPLICATION, "APP", "app"));
    // Hex digits that differ only in case stand for the same bytes, so such an edit changes
    // nothing.
    EXPECT_TRUE(EditLeavesValue(CKA_ID, "0a1b", "0A1B"));
    EXPECT_TRUE(EditLeavesValue(CKA_SIGN, "true", "TRUE"));
    EXPECT_TRUE(IsBooleanEditAttribute(CKA_TRUSTED));
    // This is why the table above expects CKA_PRIVATE to accept "00" and to refuse "yes" as hex.
    EXPECT_FALSE(IsBooleanEditAttribute(CKA_PRIVATE));
    EXPECT_FALSE(IsBooleanEditAttribute(CKA_TOKEN));
}
