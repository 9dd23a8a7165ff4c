// Constant-name lookups: known names, first-match aliases, the vendor split by bit 31,
// the texts of unknown values, token flag texts, digest lengths and the tables' shape.
#include "vocab/NameTables.h"
#include "vocab/Names.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{
// Turns a wxString into UTF-8 bytes, so results can be compared with the plain char literals of
// the test tables and are readable in gtest's failure output.
std::string Str(const wxString& text)
{
    return text.utf8_string();
}

// Takes wide text such as the names in the table rows and gives the same UTF-8 form, so a row's
// name and a lookup's result can be compared directly.
std::string Str(const wchar_t* text)
{
    return wxString(text).utf8_string();
}

using Lookup = wxString (*)(CK_ULONG);

// One row of the lookup test. The strings are held as bare pointers, which works because the rows
// point at string literals that live as long as the program.
struct LookupCase
{
    // The lookup's own name as text, used only to label the case in test output; it has no
    // influence on the check.
    const char* lookup;
    Lookup fn;
    // Needs a 64-bit CK_ULONG: initialisers such as 0x1000000A0 would not fit a 32-bit type, and
    // the braces would reject them as narrowing.
    CK_ULONG value;
    // The complete text in UTF-8. It is compared byte for byte, so letter case, padding zeros and
    // trailing blanks all count.
    const char* expected;
};

// Fills the first two fields of a LookupCase from one word, so the shown name cannot drift from
// the function called. {LK(KeyTypeName), 0x0, "RSA"} becomes {"KeyTypeName", KeyTypeName, 0x0,
// "RSA"}. It relies on lookup and fn staying the first two fields, in that order.
#define LK(fn) #fn, fn

// Shown in test names and failures as "ReturnCodeText(0xA0)".
void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.lookup << "(0x" << std::hex << std::uppercase << c.value << std::dec << ")";
}

// Each row becomes a test of its own, numbered by its position, so a row inserted in the middle
// renumbers those after it. Unknown values have two number forms: most lookups fall back to
// hexadecimal with at least eight digits (CertificateTypeName of 3 gives "0x00000003"), while
// CertificateCategoryName and SecurityDomainName fall back to plain unsigned decimal (7 gives
// "7").
const LookupCase lookupCases[] = {
    // Return codes: CKR_OK is never shown by name; codes after v2.20 have no row.
    {LK(ReturnCodeText), 0x0, "No error"},
    {LK(ReturnCodeText), 0x1, "CKR_CANCEL"},
    {LK(ReturnCodeText), 0xA0, "CKR_PIN_INCORRECT"},
    {LK(ReturnCodeText), 0x101, "CKR_USER_NOT_LOGGED_IN"},
    {LK(ReturnCodeText), 0x150, "CKR_BUFFER_TOO_SMALL"},
    {LK(ReturnCodeText), 0x200, "CKR_FUNCTION_REJECTED"},
    {LK(ReturnCodeText), 0x1B, "0x0000001B"},
    {LK(ReturnCodeText), 0x140, "0x00000140"},
    {LK(ReturnCodeText), 0x1B0, "0x000001B0"},
    {LK(ReturnCodeText), 0x1B1, "0x000001B1"},
    {LK(ReturnCodeText), 0x1B5, "0x000001B5"},
    {LK(ReturnCodeText), 0x1B9, "0x000001B9"},
    {LK(ReturnCodeText), 0x1C0, "0x000001C0"},
    {LK(ReturnCodeText), 0x1C4, "0x000001C4"},
    {LK(ReturnCodeText), 0x4, "0x00000004"},
    {LK(ReturnCodeText), 0x80000000, "0x80000000"},
    {LK(ReturnCodeText), 0x80000001, "0x80000001"},
    {LK(ReturnCodeText), 0x1000000A0, "0x1000000A0"},
    {LK(ReturnCodeText), CK_UNAVAILABLE_INFORMATION, "0xFFFFFFFFFFFFFFFF"},

    // Attribute types: standard names without prefix, aliases, vendor overlaps.
    {LK(AttributeTypeName), 0x0, "CLASS"},
    {LK(AttributeTypeName), 0x3, "LABEL"},
    {LK(AttributeTypeName), 0x8C, "NAME_HASH_ALGORITHM"},
    {LK(AttributeTypeName), 0x134, "SUBPRIME_BITS"},
    {LK(AttributeTypeName), 0x180, "ECDSA_PARAMS"},
    {LK(AttributeTypeName), 0x181, "EC_POINT"},
    {LK(AttributeTypeName), 0x22A, "OTP_USER_IDENTIFIER"},
    {LK(AttributeTypeName), 0x40000211, "WRAP_TEMPLATE"},
    {LK(AttributeTypeName), 0x40000213, "DERIVE_TEMPLATE"},
    {LK(AttributeTypeName), 0x40000600, "ALLOWED_MECHANISMS"},
    {LK(AttributeTypeName), 0x211, "Uknown Attribute Type 0x00000211"},
    {LK(AttributeTypeName), 0x80000000, "Uknown Attribute Type 0x80000000"},
    {LK(AttributeTypeName), 0x80000003, "Uknown Attribute Type 0x80000003"},
    {LK(AttributeTypeName), 0x8000000C, "ETCKA_CERTIFICATE_FNAME"},
    {LK(AttributeTypeName), 0x0000000C, "Uknown Attribute Type 0x0000000C"},
    {LK(AttributeTypeName), 0x00001301, "Uknown Attribute Type 0x00001301"},
    {LK(AttributeTypeName), 0x80001301, "ETCKA_CAPI_KEY_CONTAINER"},
    {LK(AttributeTypeName), 0x80001145, "ETCKA_IMPORT_PIN"},
    {LK(AttributeTypeName), 0x80001146, "ETCKA_IDENTRUS_PIN_AGE"},
    {LK(AttributeTypeName), 0x80001149, "Uknown Attribute Type 0x80001149"},
    {LK(AttributeTypeName), 0x80001209, "ETCKA_PIN_MAX_REPEATED"},
    {LK(AttributeTypeName), 0x8000120A, "ETCKA_BATTERY_VALUE"},
    {LK(AttributeTypeName), 0x8000120B, "ETCKA_BATTERY_HW_WARN1"},
    {LK(AttributeTypeName), 0x8000120E, "ETCKA_BATTERY_REPLACEABLE"},
    {LK(AttributeTypeName), 0x8000120F, "ETCKA_PIN_MAX_LEN"},
    {LK(AttributeTypeName), 0x80001210, "Uknown Attribute Type 0x80001210"},
    {LK(AttributeTypeName), 0x80001211, "ETCKA_SYMMETRIC_KEY_OBJECT_FILE_ID"},
    {LK(AttributeTypeName), 0x80001229, "ETCKA_CONTAINER_INDEX"},
    {LK(AttributeTypeName), 0x8000122A, "ETCKA_PIN_SSO"},
    {LK(AttributeTypeName), 0x80001E03, "ETCKA_KEY_TOUCH_SENSE_PROTECT"},
    {LK(AttributeTypeName), 0x100000000, "Uknown Attribute Type 0x100000000"},
    {LK(AttributeTypeName), 0x180001145, "Uknown Attribute Type 0x180001145"},

    // Key types: one table, no vendor names.
    {LK(KeyTypeName), 0x0, "RSA"},
    {LK(KeyTypeName), 0x3, "ECDSA"},
    {LK(KeyTypeName), 0x18, "CAST5"},
    {LK(KeyTypeName), 0x1F, "AES"},
    {LK(KeyTypeName), 0x32, "GOST28147"},
    {LK(KeyTypeName), 0x6, "Uknown Key Type 0x00000006"},
    {LK(KeyTypeName), 0x33, "CHACHA20"},
    {LK(KeyTypeName), 0x47, "Uknown Key Type 0x00000047"},
    {LK(KeyTypeName), 0x80000000, "Uknown Key Type 0x80000000"},
    {LK(KeyTypeName), 0x80000003, "Uknown Key Type 0x80000003"},
    {LK(KeyTypeName), 0x100000000, "Uknown Key Type 0x100000000"},

    // Hardware feature types.
    {LK(HWFeatureTypeName), 0x1, "MONOTONIC_COUNTER"},
    {LK(HWFeatureTypeName), 0x2, "CLOCK"},
    {LK(HWFeatureTypeName), 0x3, "USER_INTERFACE"},
    {LK(HWFeatureTypeName), 0x0, "Uknown HW feature Type 0x00000000"},
    {LK(HWFeatureTypeName), 0x4, "Uknown HW feature Type 0x00000004"},
    {LK(HWFeatureTypeName), 0x80000001, "Uknown HW feature Type 0x80000001"},
    {LK(HWFeatureTypeName), 0x80005001, "Uknown HW feature Type 0x80005001"},
    {LK(HWFeatureTypeName), 0x80005002, "TOKEN_OBJECT"},
    {LK(HWFeatureTypeName), 0x80005006, "2NDAUTH"},
    {LK(HWFeatureTypeName), 0x8000500C, "TOUCH_SENS"},
    {LK(HWFeatureTypeName), 0x8000500D, "Uknown HW feature Type 0x8000500D"},
    {LK(HWFeatureTypeName), 0x00005002, "Uknown HW feature Type 0x00005002"},

    // Fixed choices.
    {LK(ObjectClassName), 0, "CKO_DATA"},
    {LK(ObjectClassName), 3, "CKO_PRIVATE_KEY"},
    {LK(ObjectClassName), 6, "CKO_DOMAIN_PARAMETERS"},
    {LK(ObjectClassName), 7, "0x00000007"},
    {LK(ObjectClassName), 8, "0x00000008"},
    {LK(ObjectClassName), 0x80000001, "0x80000001"},
    {LK(ObjectClassName), 0x100000000, "0x100000000"},
    {LK(CertificateTypeName), 0, "CKC_X_509"},
    {LK(CertificateTypeName), 1, "CKC_X_509_ATTR_CERT"},
    {LK(CertificateTypeName), 2, "CKC_WTLS"},
    {LK(CertificateTypeName), 3, "0x00000003"},
    {LK(CertificateTypeName), 0x80000000, "0x80000000"},
    {LK(CertificateCategoryName), 0, "UNSPECIFIED"},
    {LK(CertificateCategoryName), 1, "TOKEN_USER"},
    {LK(CertificateCategoryName), 2, "AUTHORITY"},
    {LK(CertificateCategoryName), 3, "OTHER_ENTITY"},
    {LK(CertificateCategoryName), 4, "4"},
    {LK(CertificateCategoryName), 7, "7"},
    {LK(CertificateCategoryName), 0xFFFFFFFF, "4294967295"},
    {LK(CertificateCategoryName), CK_UNAVAILABLE_INFORMATION, "18446744073709551615"},
    {LK(SecurityDomainName), 0, "UNSPECIFIED"},
    {LK(SecurityDomainName), 1, "MANUFACTURER"},
    {LK(SecurityDomainName), 2, "OPERATOR"},
    {LK(SecurityDomainName), 3, "THIRD_PARTY"},
    {LK(SecurityDomainName), 4, "4"},
    {LK(SecurityDomainName), 0x80000000, "2147483648"},

    // Mechanisms: aliases, the unavailable marker, the vendor split.
    {LK(MechanismName), 0x0, "CKM_RSA_PKCS_KEY_PAIR_GEN"},
    {LK(MechanismName), 0x1, "CKM_RSA_PKCS"},
    {LK(MechanismName), 0x43, "CKM_SHA256_RSA_PKCS_PSS"},
    {LK(MechanismName), 0x250, "CKM_SHA256"},
    {LK(MechanismName), 0x320, "CKM_CAST5_KEY_GEN"},
    {LK(MechanismName), 0x321, "CKM_CAST5_ECB"},
    {LK(MechanismName), 0x322, "CKM_CAST5_CBC"},
    {LK(MechanismName), 0x323, "CKM_CAST5_MAC"},
    {LK(MechanismName), 0x324, "CKM_CAST5_MAC_GENERAL"},
    {LK(MechanismName), 0x325, "CKM_CAST5_CBC_PAD"},
    {LK(MechanismName), 0x3A4, "CKM_PBE_MD5_CAST5_CBC"},
    {LK(MechanismName), 0x3A5, "CKM_PBE_SHA1_CAST5_CBC"},
    {LK(MechanismName), 0x1012, "CKM_KEA_DERIVE"},
    {LK(MechanismName), 0x1040, "CKM_ECDSA_KEY_PAIR_GEN"},
    {LK(MechanismName), 0x1087, "CKM_AES_GCM"},
    {LK(MechanismName), 0x2003, "CKM_DSA_PROBABLISTIC_PARAMETER_GEN"},
    {LK(MechanismName), 0x210A, "CKM_AES_KEY_WRAP_PAD"},
    {LK(MechanismName), 0x4002, "CKM_RSA_PKCS_OAEP_TPM_1_1"},
    {LK(MechanismName), 0x4003, "CKM_SHA_1_KEY_GEN"},
    {LK(MechanismName), 0x2006, "Uknown mechanism 0x00002006"},
    {LK(MechanismName), 0x7FFFFFFF, "Uknown mechanism 0x7FFFFFFF"},
    {LK(MechanismName), CK_UNAVAILABLE_INFORMATION, "CK_UNAVAILABLE_INFORMATION"},
    {LK(MechanismName), 0xFFFFFFFF, "Uknown mechanism 0xFFFFFFFF"},
    {LK(MechanismName), 0xFFFFFFFE, "Uknown mechanism 0xFFFFFFFE"},
    {LK(MechanismName), 0x80000000, "Uknown mechanism 0x80000000"},
    {LK(MechanismName), 0x80000001, "Uknown mechanism 0x80000001"},
    {LK(MechanismName), 0x80000043, "CKM_ECDH_PKCS_KEY_PAIR_GEN"},
    {LK(MechanismName), 0x80000045, "CKM_ECDSA_SHA_384"},
    {LK(MechanismName), 0x80006001, "ETCKM_PBA_LEGACY"},
    {LK(MechanismName), 0x80006002, "ETCKM_PBA_VERIFY"},
    {LK(MechanismName), 0x00006002, "Uknown mechanism 0x00006002"},
    {LK(MechanismName), 0x100000001, "Uknown mechanism 0x100000001"},
    {LK(MechanismName), 0x180006002, "Uknown mechanism 0x180006002"},

    // Token flags: every known name is followed by one blank, unknown bits by none.
    {LK(TokenFlagsText), 0x0, ""},
    {LK(TokenFlagsText), 0x40D, "CKF_RNG CKF_LOGIN_REQUIRED CKF_USER_PIN_INITIALIZED CKF_TOKEN_INITIALIZED "},
    {LK(TokenFlagsText), 0x02000001, "CKF_RNG 0x02000000"},
    {LK(TokenFlagsText), 0x01000000, "CKF_ERROR_STATE "},
    {LK(TokenFlagsText), 0x1000, "0x00001000"},
    {LK(TokenFlagsText), 0x00F00000,
     "CKF_SO_PIN_COUNT_LOW CKF_SO_PIN_FINAL_TRY CKF_SO_PIN_LOCKED CKF_SO_PIN_TO_BE_CHANGED "},
    {LK(TokenFlagsText), 0x000F0000,
     "CKF_USER_PIN_COUNT_LOW CKF_USER_PIN_FINAL_TRY CKF_USER_PIN_LOCKED CKF_USER_PIN_TO_BE_CHANGED "},
    {LK(TokenFlagsText), 0x00000F60,
     "CKF_RESTORE_KEY_NOT_NEEDED CKF_CLOCK_ON_TOKEN CKF_PROTECTED_AUTHENTICATION_PATH "
     "CKF_DUAL_CRYPTO_OPERATIONS CKF_TOKEN_INITIALIZED CKF_SECONDARY_AUTHENTICATION "},
    {LK(TokenFlagsText), 0x00000092, "CKF_WRITE_PROTECTED 0x00000090"},
    {LK(TokenFlagsText), 0x100000004, "CKF_LOGIN_REQUIRED 0x100000000"},

    // PKCS#11 3.0 and 3.1 (the first three as the platform header defines them),
    // named as the rows of the same table name theirs.
    {LK(KeyTypeName), CKK_EC_EDWARDS, "EC_EDWARDS"},
    {LK(MechanismName), CKM_EC_EDWARDS_KEY_PAIR_GEN, "CKM_EC_EDWARDS_KEY_PAIR_GEN"},
    {LK(MechanismName), CKM_EDDSA, "CKM_EDDSA"},
    {LK(KeyTypeName), 0x36, "SHA3_224_HMAC"},
    {LK(KeyTypeName), 0x3F, "X2RATCHET"},
    {LK(KeyTypeName), 0x41, "EC_MONTGOMERY"},
    {LK(KeyTypeName), 0x45, "SHA512_T_HMAC"},
    {LK(KeyTypeName), 0x46, "HSS"},
    {LK(MechanismName), 0x18, "CKM_DSA_SHA3_224"},
    {LK(MechanismName), 0x60, "CKM_SHA3_256_RSA_PKCS"},
    {LK(MechanismName), 0x67, "CKM_SHA3_224_RSA_PKCS_PSS"},
    {LK(MechanismName), 0x2B0, "CKM_SHA3_256"},
    {LK(MechanismName), 0x2D2, "CKM_SHA3_512_HMAC_GENERAL"},
    {LK(MechanismName), 0x39C, "CKM_SHAKE_256_KEY_DERIVATION"},
    {LK(MechanismName), 0x3AC, "CKM_SP800_108_COUNTER_KDF"},
    {LK(MechanismName), 0x104A, "CKM_ECDSA_SHA3_512"},
    {LK(MechanismName), 0x1056, "CKM_EC_MONTGOMERY_KEY_PAIR_GEN"},
    {LK(MechanismName), 0x1071, "CKM_AES_XTS"},
    {LK(MechanismName), 0x1228, "CKM_POLY1305"},
    {LK(MechanismName), 0x140B, "CKM_EC_KEY_PAIR_GEN_W_EXTRA_BITS"},
    {LK(MechanismName), 0x2005, "CKM_DSA_FIPS_G_GEN"},
    {LK(MechanismName), 0x210B, "CKM_AES_KEY_WRAP_KWP"},
    {LK(MechanismName), 0x400B, "CKM_NULL"},
    {LK(MechanismName), 0x4029, "CKM_XEDDSA"},
    {LK(MechanismName), 0x402A, "CKM_HKDF_DERIVE"},
    {LK(MechanismName), 0x4031, "CKM_IKE1_EXTENDED_DERIVE"},
    {LK(MechanismName), 0x4033, "CKM_HSS"},
    {LK(AttributeTypeName), 0x4, "UNIQUE_ID"},
    {LK(AttributeTypeName), 0x601, "PROFILE_ID"},
    {LK(AttributeTypeName), 0x612, "X2RATCHET_RK"},
    {LK(AttributeTypeName), 0x61C, "HSS_KEYS_REMAINING"},
    {LK(ReturnCodeText), 0x35, "CKR_AEAD_DECRYPT_FAILED"},
    {LK(ReturnCodeText), 0x201, "CKR_TOKEN_RESOURCE_EXCEEDED"},
    {LK(ReturnCodeText), 0x203, "CKR_KEY_EXHAUSTED"},
    {LK(ObjectClassName), 9, "CKO_PROFILE"},
    {LK(ProfileName), 0, "CKP_INVALID_ID"},
    {LK(ProfileName), 1, "CKP_BASELINE_PROVIDER"},
    {LK(ProfileName), 4, "CKP_PUBLIC_CERTIFICATES_TOKEN"},
    {LK(ProfileName), 6, "CKP_HKDF_TLS_TOKEN"},
    {LK(ProfileName), 7, "0x00000007"},
    {LK(ProfileName), 0x80000001, "0x80000001"},
    // Their values with the vendor bit or above 32 bits, and the values after them, stay unknown.
    {LK(KeyTypeName), 0x80000040, "Uknown Key Type 0x80000040"},
    {LK(MechanismName), 0x80001057, "Uknown mechanism 0x80001057"},
    {LK(MechanismName), 0x100001057, "Uknown mechanism 0x100001057"},
    {LK(AttributeTypeName), 0x80000601, "Uknown Attribute Type 0x80000601"},
    {LK(AttributeTypeName), 0x61D, "Uknown Attribute Type 0x0000061D"},
    {LK(ReturnCodeText), 0x80000035, "0x80000035"},
    {LK(ReturnCodeText), 0x204, "0x00000204"},
    {LK(ObjectClassName), 0xA, "0x0000000A"},
};

// Adds no state of its own; it exists to tie TEST_P to LookupCase, so the cases are independent of
// each other and can run in any order.
class LookupTest : public ::testing::TestWithParam<LookupCase>
{
};

// Calls the row's function through its pointer, which lets one body cover every lookup that maps a
// CK_ULONG to a wxString.
TEST_P(LookupTest, GivesExpectedText)
{
    const LookupCase& c = GetParam();
    // The message repeats the value through Hex8, so a failure names the lookup and the number
    // even where only the test's index is shown.
    EXPECT_EQ(Str(c.fn(c.value)), c.expected) << c.lookup << "(" << Str(Hex8(c.value)) << ")";
}

// Without this instantiation the TEST_P body would have no values to run with. ValuesIn takes the
// whole array, so a new row in lookupCases needs no other change.
INSTANTIATE_TEST_SUITE_P(Names, LookupTest, ::testing::ValuesIn(lookupCases));

// Hex8 pads to eight digits but never cuts: 0xABCDEF gives "0x00ABCDEF", while 0x123456789 keeps
// its nine digits. SignedDec reads the same 64 bits as a signed number, so all ones gives -1. Its
// sign comes from bit 63 and not bit 31, which is why 0xFFFFFFFF stays 4294967295.
TEST(NumberFormatTest, Hex8AndSignedDecShowTheFullWidth)
{
    // Both formats are checked from the same value, so the rows around the 32-bit and 64-bit
    // limits cover the two functions together.
    const struct
    {
        CK_ULONG value;
        const char* hex;
        const char* dec;
    } cases[] = {
        {0x0, "0x00000000", "0"},
        {0xA0, "0x000000A0", "160"},
        {0xABCDEF, "0x00ABCDEF", "11259375"},
        {0x7FFFFFFF, "0x7FFFFFFF", "2147483647"},
        {0x80000000, "0x80000000", "2147483648"},
        {0xFFFFFFFF, "0xFFFFFFFF", "4294967295"},
        {0x123456789, "0x123456789", "4886718345"},
        {CK_UNAVAILABLE_INFORMATION, "0xFFFFFFFFFFFFFFFF", "-1"},
        {CK_UNAVAILABLE_INFORMATION - 1, "0xFFFFFFFFFFFFFFFE", "-2"},
        {0x8000000000000000UL, "0x8000000000000000", "-9223372036854775808"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Str(Hex8(c.value)), c.hex);
        EXPECT_EQ(Str(SignedDec(c.value)), c.dec);
    }
}

// Builds the expected text from the table itself and compares it with TokenFlagsText, so a flag
// added to the table but not shown, or shown out of order, fails here.
TEST(TokenFlagsTest, AllBitsGiveEveryNameInTableOrderThenTheRest)
{
    CK_FLAGS known = 0;
    std::string names;
    for (const NameRow& row : NameTables::TokenFlags)
    {
        // Collects the bits that have a name; what is left outside this mask is what
        // TokenFlagsText must show as a number.
        known |= row.value;
        // The blank belongs to each name, including the last one, and is not a separator. That
        // matches the texts TokenFlagsText gives in lookupCases.
        names += Str(row.name) + " ";
    }
    // Pins the mask apart from the table, since the other checks take their expectation from the
    // rows and would follow a wrong value. The constant has 19 bits set, as many as the table has
    // rows.
    EXPECT_EQ(known, 0x01FF0F6FUL);
    EXPECT_EQ(Str(TokenFlagsText(known)), names);
    // All 64 bits are set here. Removing the known mask 0x01FF0F6F leaves 0xFFFFFFFFFE00F090,
    // which must come once, after the names and with no blank behind it.
    EXPECT_EQ(Str(TokenFlagsText(CK_UNAVAILABLE_INFORMATION)), names + "0xFFFFFFFFFE00F090");
    // The names come in table order whatever the value.
    EXPECT_EQ(Str(TokenFlagsText(0x01000000UL | CKF_RNG)), "CKF_RNG CKF_ERROR_STATE ");
}

// One expectation for MechanismDigestLength, which answers in two ways: the return value says
// whether the mechanism has a known length, and the length comes back through the second argument.
struct DigestCase
{
    CK_MECHANISM_TYPE mechanism;
    bool known;
    // In bytes, and 0 in the rows whose mechanism is not known.
    CK_ULONG length;
};

// Checks both answers for chosen mechanisms, among them near misses: CKM_MD2 has a length but
// CKM_MD2_RSA_PKCS has none, and the SHA512_T group has none because its output length is not
// fixed by the mechanism. CKM_SHA256 with the vendor bit or bit 32 added must also be unknown, so
// the whole value has to be matched and not just its low bits.
TEST(DigestLengthTest, KnownAndUnknownMechanisms)
{
    const DigestCase cases[] = {
        {CKM_SHA256_HMAC_GENERAL, true, 32},
        {CKM_MD2_RSA_PKCS, false, 0},
        {CKM_MD2, true, 16},
        {CKM_MD5_RSA_PKCS, true, 16},
        {CKM_SHA_1_HMAC_GENERAL, true, 20},
        {CKM_RIPEMD160_RSA_PKCS, true, 20},
        {CKM_SHA512_224_HMAC_GENERAL, true, 28},
        {CKM_SHA224_KEY_DERIVATION, true, 28},
        {CKM_SHA512_256, true, 32},
        {CKM_SHA384_RSA_PKCS_PSS, true, 48},
        {CKM_SHA512_HMAC_GENERAL, true, 64},
        {CKM_SHA512_T, false, 0},
        {CKM_SHA512_T_HMAC_GENERAL, false, 0},
        {CKM_SHA512_T_KEY_DERIVATION, false, 0},
        {CKM_RSA_PKCS, false, 0},
        {CKM_AES_CMAC_GENERAL, false, 0},
        {CKM_SHA256 | CKM_VENDOR_DEFINED, false, 0},
        {CKM_SHA256 | 0x100000000UL, false, 0},
        {CK_UNAVAILABLE_INFORMATION, false, 0},
    };
    for (const DigestCase& c : cases)
    {
        CK_ULONG length = 12345; // must be overwritten either way
        // This call also fills length, so it has to come before the check of length below.
        EXPECT_EQ(MechanismDigestLength(c.mechanism, length), c.known) << Str(MechanismName(c.mechanism));
        // For an unknown mechanism this demands 0. No row expects 12345, so a call that left the
        // variable alone would fail here.
        EXPECT_EQ(length, c.length) << Str(MechanismName(c.mechanism));
    }
}

// The digest length implied by the hash named in a mechanism's name.
CK_ULONG LengthFromName(const std::string& name)
{
    // The order matters because the first hash found in the name wins. CKM_SHA512_224_HMAC_GENERAL
    // also contains "SHA512", so with that entry first it would give 64 instead of 28. SHA-1 has
    // two entries because names spell it both with and without the underscore.
    const std::pair<const char*, CK_ULONG> hashes[] = {
        {"SHA512_224", 28}, {"SHA512_256", 32}, {"SHA224", 28}, {"SHA256", 32}, {"SHA384", 48},
        {"SHA512", 64},     {"SHA1", 20},       {"SHA_1", 20},  {"RIPEMD160", 20}, {"RIPEMD128", 16},
        {"MD5", 16},        {"MD2", 16},
    };
    for (const auto& hash : hashes)
        if (name.find(hash.first) != std::string::npos)
            return hash.second;
    // No listed hash occurs in the name. A row of the length table with such a name and a length
    // other than 0 then fails the comparison in the test below.
    return 0;
}

// Checks the length table against a second source, the hash spelled in each mechanism's name, so a
// length typed wrongly in a row is noticed without listing all rows again here.
TEST(DigestLengthTest, EveryRowMatchesTheHashInItsMechanismName)
{
    std::map<CK_ULONG, int> perLength;
    std::set<CK_MECHANISM_TYPE> seen;
    for (const DigestLengthRow& row : NameTables::DigestLengths)
    {
        // The name comes from the public lookup, which ties the two tables together: a mechanism
        // listed with a length must also have a name.
        const std::string name = Str(MechanismName(row.mechanism));
        // Searching backwards from position 0 can only match at the start, so this is a
        // starts-with test. An unnamed mechanism gives a text beginning with "Uknown mechanism"
        // and fails.
        EXPECT_EQ(name.rfind("CKM_", 0), 0u) << Str(Hex8(row.mechanism));
        EXPECT_EQ(row.length, LengthFromName(name)) << name;
        // The insert reports false when the value was there already, which catches a mechanism
        // listed twice, even with the same length both times.
        EXPECT_TRUE(seen.insert(row.mechanism).second) << "twice: " << name;
        ++perLength[row.length];
    }
    // Number of rows for each digest length. The counts add up to 13 + 11 + 10 + 10 + 6 + 6 = 56,
    // the size checked below, so a new row means changing both places. A row that was dropped
    // would pass the loop above and is caught here.
    const std::map<CK_ULONG, int> expected{{16, 13}, {20, 11}, {28, 10}, {32, 10}, {48, 6}, {64, 6}};
    EXPECT_EQ(perLength, expected);
    EXPECT_EQ(NameTables::DigestLengths.size, 56u);
}

// The expected shape of one name table. It is written out by hand and not derived from the table,
// so an accidental edit of a table shows up as a difference.
struct TableInfo
{
    const char* what;
    const NameTable* table;
    // Counts rows and not distinct values, so an alias counts as a row of its own.
    std::size_t rows;
    bool vendor;                     // every row has bit 31 set, else none has
    const char* prefix;              // every name starts with it ("" = any)
    std::set<CK_ULONG> aliases;      // values that more than one row holds
    // The names of the first and last row. Together with the row count they reveal rows lost or
    // added at either end.
    const char* first;
    const char* last;
};

// Gives the expectations that the two tests below walk through. A table missing from this list is
// skipped by both, so a new table needs an entry here.
std::vector<TableInfo> Tables()
{
    using namespace NameTables;
    // The vendor attribute values that two rows share: 0x80001145 and the five values from
    // 0x8000120A to 0x8000120E, six in all.
    std::set<CK_ULONG> overlaps{0x80001145};
    for (CK_ULONG v = 0x8000120A; v <= 0x8000120E; ++v)
        overlaps.insert(v);
    // The v3 tables are listed apart from the standard ones and have no aliases. Whether a v3
    // value collides with a standard row is not seen here, but in EveryRowIsFoundThroughItsLookup.
    return {
        {"standard attributes", &StandardAttributes, 107, false, "", {0x134, 0x180}, "CLASS", "ALLOWED_MECHANISMS"},
        {"vendor attributes", &VendorAttributes, 205, true, "ETCKA_", overlaps, "ETCKA_CAPI_KEY_CONTAINER",
         "ETCKA_KEY_TOUCH_SENSE_PROTECT"},
        {"key types", &KeyTypes, 43, false, "", {0x03, 0x18}, "RSA", "GOST28147"},
        {"standard hw features", &StandardHWFeatures, 3, false, "", {}, "MONOTONIC_COUNTER", "USER_INTERFACE"},
        {"vendor hw features", &VendorHWFeatures, 11, true, "", {}, "TOKEN_OBJECT", "TOUCH_SENS"},
        {"standard mechanisms", &StandardMechanisms, 332, false, "CKM_",
         {0x320, 0x321, 0x322, 0x323, 0x324, 0x325, 0x3A4, 0x3A5, 0x1040}, "CKM_RSA_PKCS_KEY_PAIR_GEN",
         "CKM_RSA_PKCS_OAEP_TPM_1_1"},
        {"vendor mechanisms", &VendorMechanisms, 5, true, "", {}, "CKM_ECDH_PKCS_KEY_PAIR_GEN", "ETCKM_PBA_VERIFY"},
        {"return codes", &ReturnCodes, 85, false, "CKR_", {}, "CKR_OK", "CKR_FUNCTION_REJECTED"},
        {"token flags", &TokenFlags, 19, false, "CKF_", {}, "CKF_RNG", "CKF_ERROR_STATE"},
        {"v3 attributes", &V3Attributes, 25, false, "", {}, "UNIQUE_ID", "HSS_KEYS_REMAINING"},
        {"v3 key types", &V3KeyTypes, 20, false, "", {}, "CHACHA20", "HSS"},
        {"v3 mechanisms", &V3Mechanisms, 103, false, "CKM_", {}, "CKM_DSA_SHA3_224", "CKM_HSS"},
        {"v3 return codes", &V3ReturnCodes, 4, false, "CKR_", {}, "CKR_AEAD_DECRYPT_FAILED", "CKR_KEY_EXHAUSTED"},
        {"v3 object classes", &V3ObjectClasses, 1, false, "CKO_", {}, "CKO_PROFILE", "CKO_PROFILE"},
        {"profiles", &Profiles, 7, false, "CKP_", {}, "CKP_INVALID_ID", "CKP_HKDF_TLS_TOKEN"},
        {"trust attributes", &TrustAttributes, 23, true, "", {}, "TRUST_DIGITAL_SIGNATURE", "X_DISTRUSTED"},
        {"vendor object classes", &VendorObjectClasses, 8, true, "CKO_", {}, "CKO_NSS_CRL",
         "CKO_X_CERTIFICATE_EXTENSION"},
        {"trust values", &TrustValues, 6, true, "CKT_NSS_", {}, "CKT_NSS_TRUSTED", "CKT_NSS_VALID_DELEGATOR"},
        {"assertion types", &AssertionTypes, 3, false, "CKT_X_", {}, "CKT_X_DISTRUSTED_CERTIFICATE",
         "CKT_X_ANCHORED_CERTIFICATE"},
    };
}

// Checks each table's size and ends first, then the rules that hold for every single row.
TEST(NameTablesTest, RowCountsEndsAndPrefixes)
{
    for (const TableInfo& info : Tables())
    {
        // Adds the table's label to each failure in this round, since the row checks would
        // otherwise name only the row.
        SCOPED_TRACE(info.what);
        // Has to be an assertion that stops the test, because the next lines index the first and
        // last row. A wrong size therefore also leaves the tables after this one unchecked.
        ASSERT_EQ(info.table->size, info.rows);
        EXPECT_EQ(Str(info.table->rows[0].name), info.first);
        EXPECT_EQ(Str(info.table->rows[info.table->size - 1].name), info.last);
        for (const NameRow& row : *info.table)
        {
            const std::string name = Str(row.name);
            EXPECT_FALSE(name.empty());
            EXPECT_EQ(name.rfind(info.prefix, 0), 0u) << name;
            // Standard and vendor names are split by bit 31, so a row on the wrong side of the
            // split is an error even when its name is right.
            EXPECT_EQ((row.value & CKM_VENDOR_DEFINED) != 0, info.vendor) << name;
            // Rows stay within 32 bits. Larger values must remain unknown, as lookupCases expects
            // for 0x100000001 and 0x180006002.
            EXPECT_EQ(row.value >> 32, 0u) << name;
            // The vendor bit alone is no row's value; lookupCases expects 0x80000000 to be shown
            // as unknown.
            EXPECT_NE(row.value, CKM_VENDOR_DEFINED) << name;
            // Standard tables without a common prefix hold shortened names such as "CLASS" or
            // "RSA", so one starting with "CK" was not shortened. Vendor tables are exempt, since
            // their mechanism table holds names like CKM_ECDH_PKCS_KEY_PAIR_GEN.
            if (!info.vendor && std::string(info.prefix).empty())
            {
                EXPECT_NE(name.rfind("CK", 0), 0u) << "standard prefix left on " << name;
            }
        }
    }
}

// Counts how many rows hold each value and compares the shared ones with the aliases in Tables().
// Only rows of the same table are compared with each other.
TEST(NameTablesTest, OnlyTheKnownAliasesShareAValueAndNoNameRepeats)
{
    for (const TableInfo& info : Tables())
    {
        SCOPED_TRACE(info.what);
        std::map<CK_ULONG, int> perValue;
        std::set<std::string> names;
        for (const NameRow& row : *info.table)
        {
            ++perValue[row.value];
            // A repeated name is an error even when its value differs; aliases share a value but
            // must have different names.
            EXPECT_TRUE(names.insert(Str(row.name)).second) << "name twice: " << Str(row.name);
        }
        std::set<CK_ULONG> shared;
        for (const auto& entry : perValue)
        {
            // An alias is a pair at most. The set comparison below would not notice a third row
            // with an already shared value.
            EXPECT_LE(entry.second, 2) << Str(Hex8(entry.first));
            if (entry.second > 1)
                shared.insert(entry.first);
        }
        // Works in both directions: a value shared by accident fails, and so does a listed alias
        // that no longer has two rows. For the key types the set must be exactly 0x03 and 0x18.
        EXPECT_EQ(shared, info.aliases);
    }
}

// Each row is reachable through its public lookup, which shows the first row of that value.
TEST(NameTablesTest, EveryRowIsFoundThroughItsLookup)
{
    // Pairs each table with the function that must find its rows; several tables can share one
    // function. TokenFlags has no entry, because its text joins several names with blanks and
    // TokenFlagsTest checks it instead.
    const struct
    {
        const NameTable* table;
        Lookup fn;
    } routes[] = {
        {&NameTables::StandardAttributes, AttributeTypeName}, {&NameTables::VendorAttributes, AttributeTypeName},
        {&NameTables::KeyTypes, KeyTypeName},                 {&NameTables::StandardHWFeatures, HWFeatureTypeName},
        {&NameTables::VendorHWFeatures, HWFeatureTypeName},   {&NameTables::StandardMechanisms, MechanismName},
        {&NameTables::VendorMechanisms, MechanismName},       {&NameTables::ReturnCodes, ReturnCodeText},
        // A v3 row that a row of the standard tables shadowed would show the other name.
        {&NameTables::V3Attributes, AttributeTypeName},       {&NameTables::V3KeyTypes, KeyTypeName},
        {&NameTables::V3Mechanisms, MechanismName},           {&NameTables::V3ReturnCodes, ReturnCodeText},
        {&NameTables::V3ObjectClasses, ObjectClassName},      {&NameTables::Profiles, ProfileName},
        // Vendor names of NSS and p11-kit after the vendor tables.
        {&NameTables::TrustAttributes, AttributeTypeName},    {&NameTables::VendorObjectClasses, ObjectClassName},
        {&NameTables::TrustValues, TrustValueName},           {&NameTables::AssertionTypes, AssertionTypeName},
    };
    for (const auto& route : routes)
    {
        // Starts empty for each table, so a repeated value counts as an alias only within one
        // table. A v3 row with the value of a standard row is still expected to show its own name,
        // and fails if it does not.
        std::set<CK_ULONG> seen;
        for (const NameRow& row : *route.table)
        {
            const std::string shown = Str(route.fn(row.value));
            // The row for 0 is named CKR_OK, but its lookup gives "No error". The function has to
            // be tested as well, because 0 is an ordinary value elsewhere, such as "CLASS" among
            // the attributes.
            if (row.value == CKR_OK && route.fn == ReturnCodeText)
                EXPECT_EQ(shown, "No error");
            else if (seen.count(row.value))
                EXPECT_NE(shown, Str(row.name)) << "alias shadows the first name";
            else
                EXPECT_EQ(shown, Str(row.name));
            // Must follow the checks: recorded earlier, each value would look like an alias of
            // itself on its first row.
            seen.insert(row.value);
        }
    }
}

// The records' UTF-8 mechanism names are MechanismName's, for every row of the
// mechanism tables (first rows, aliases, vendor and PKCS#11 3.x names) and for
// values no table knows.
TEST(NameTablesTest, MechanismNamesInUtf8AreMechanismName)
{
    // Starts with special values: the unavailable marker, the vendor bit alone and with a low
    // part, a high standard value, and 0.
    std::vector<CK_ULONG> values = {CK_UNAVAILABLE_INFORMATION, CKM_VENDOR_DEFINED, CKM_VENDOR_DEFINED | 0x1234,
                                    0x7FFFFFF0, 0};
    for (const NameTable* table : {&NameTables::StandardMechanisms, &NameTables::VendorMechanisms,
                                   &NameTables::V3Mechanisms})
        for (const NameRow& row : *table)
        {
            values.push_back(row.value);
            // Flipping bit 31 moves each value to the other side of the vendor split. Most results
            // have no name, as 0x1 becomes 0x80000001, but some do: 0x43 and 0x80000043 are both
            // known mechanisms.
            values.push_back(row.value ^ CKM_VENDOR_DEFINED);
        }
    for (CK_ULONG value : values)
    {
        // Filled on purpose and renewed for each value, so a text appended to the old content
        // instead of replacing it would fail the comparison.
        std::string other = "left over";
        // The result is copied into a std::string at once, while the string passed in is still
        // alive and unchanged.
        EXPECT_EQ(std::string(MechanismNameUtf8(value, other)), Str(MechanismName(value))) << std::hex << value;
    }
}
} // namespace
