// Attribute values: rendering of record texts and values by kind, the
// two-call read through CCryptoki (with a scripted function list and with a
// real SoftHSM2 token).
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/AttributeReading.h"
#include "cryptoki/CryptokiObject.h"
#include "vocab/AttributeValues.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Checks how PKCS#11 attribute values become text lines and typed values, and how they are read
// from a module. The first tests build raw bytes by hand and compare the rendering, in full and
// cut to the line limit. The ScriptedRead tests then send reads through CCryptoki to a fake
// C_GetAttributeValue, which takes its answers from g_script and records there what it was given,
// so the script must be filled before each read. The SoftHsmRead tests repeat the read on objects
// in a real token, sharing one module, session and login across the suite.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_string() << '"';
}

namespace
{
using Bytes = std::vector<CK_BYTE>;

// Copies the object's memory as it stands, so the byte order is the host's and the static type
// sets the length. That is why the tables write BytesOf(CK_ULONG(1024)): a plain 1024 is an int
// and would give a value too short for a number.
template <typename T>
Bytes BytesOf(const T& value)
{
    const auto* p = reinterpret_cast<const CK_BYTE*>(&value);
    return Bytes(p, p + sizeof(T));
}

// Takes the length from the caller instead of looking for a terminator, so a NUL inside the text
// is kept: "ab\0cd" with length 5 gives all five bytes.
Bytes BytesOf(const char* text, size_t length)
{
    return Bytes(reinterpret_cast<const CK_BYTE*>(text), reinterpret_cast<const CK_BYTE*>(text) + length);
}

// Builds the expected text for an address known only at run time: 0x and 16 upper-case digits,
// padded with zeros.
wxString PointerText(const void* p)
{
    return wxString::Format(wxT("0x%016llX"), static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
}

// ---------------------------------------------------------------------------
// AttributeStructText

TEST(AttributeStructText, RecordsOfEveryRule)
{
    const CK_ULONG secretKey = CKO_SECRET_KEY, aes = CKK_AES, x509 = CKC_X_509, valueLen = 32,
                   rsaGen = CKM_RSA_PKCS_KEY_PAIR_GEN, category = 2, domain = 1, clock = CKH_CLOCK,
                   pinFlags = CKF_RNG | CKF_LOGIN_REQUIRED;
    // 0x80 is neither CK_TRUE nor CK_FALSE. The COLOR row uses it to require that a nonzero byte
    // reads as TRUE.
    const CK_BBOOL yes = CK_TRUE, no = CK_FALSE, odd = 0x80;
    const CK_MECHANISM_TYPE mechanisms[] = {CKM_AES_CBC, CKM_AES_ECB};
    const CK_BYTE id[] = {0x01, 0x02};
    // Four bytes, half of a CK_ULONG of 8 bytes. The rows that use it expect the bytes in
    // hexadecimal with their length, not a number read past the end of the array.
    const CK_BYTE shortNumber[] = {0x04, 0x00, 0x00, 0x00};
    const char date[] = "20240131";
    // The u with umlaut takes two bytes in UTF-8, so these 9 characters are 10 bytes, the length
    // given in the LABEL rows.
    const char label[] = "Schl\xc3\xbcssel";
    // 0xC3 opens a two-byte character but 0x28 cannot continue one. The expected text is empty,
    // not a partly converted string.
    const char badUtf8[] = "\xc3\x28";
    // The elements hold pointers to the locals above, which must stay alive until the loop below
    // has rendered the table.
    CK_ATTRIBUTE elements[] = {
        {CKA_CLASS, const_cast<CK_ULONG*>(&secretKey), sizeof(CK_ULONG)},
        {CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1},
    };
    // A template whose first element is itself a template, so the rendering has to descend a
    // second level. The element with a null pointer must be printed as NULL with its length,
    // without being followed.
    CK_ATTRIBUTE nested[] = {
        {CKA_UNWRAP_TEMPLATE, elements, sizeof(elements)},
        {CKA_LABEL, nullptr, 0},
    };

    // Each row pairs an attribute with its full text. The casts are there because pValue is a
    // pointer to non-const data. The literal length 8 presumes a CK_ULONG of 8 bytes, and the
    // hexadecimal rows presume little-endian order: CKH_CLOCK is 2 and shows as 0200000000000000.
    // The END_DATE row of 9 bytes stays inside its array, since the ninth byte is the terminator
    // of the date string, seen as the final 00.
    const struct
    {
        CK_ATTRIBUTE attribute;
        wxString text;
    } cases[] = {
        {{CKA_CLASS, const_cast<CK_ULONG*>(&secretKey), 8}, wxT("{ CLASS, CKO_SECRET_KEY}")},
        {{CKA_KEY_TYPE, const_cast<CK_ULONG*>(&aes), 8}, wxT("{ KEY_TYPE, AES}")},
        {{CKA_CERTIFICATE_TYPE, const_cast<CK_ULONG*>(&x509), 8}, wxT("{ CERTIFICATE_TYPE, CKC_X_509}")},
        {{CKA_CERTIFICATE_CATEGORY, const_cast<CK_ULONG*>(&category), 8},
         wxT("{ CERTIFICATE_CATEGORY, AUTHORITY}")},
        {{CKA_JAVA_MIDP_SECURITY_DOMAIN, const_cast<CK_ULONG*>(&domain), 8},
         wxT("{ JAVA_MIDP_SECURITY_DOMAIN, MANUFACTURER}")},
        {{CKA_KEY_GEN_MECHANISM, const_cast<CK_ULONG*>(&rsaGen), 8},
         wxT("{ KEY_GEN_MECHANISM, CKM_RSA_PKCS_KEY_PAIR_GEN}")},
        {{CKA_NAME_HASH_ALGORITHM, const_cast<CK_ULONG*>(&rsaGen), 8},
         wxT("{ NAME_HASH_ALGORITHM, CKM_RSA_PKCS_KEY_PAIR_GEN}")},
        {{CKA_AUTH_PIN_FLAGS, const_cast<CK_ULONG*>(&pinFlags), 8},
         wxT("{ AUTH_PIN_FLAGS, ") + TokenFlagsText(pinFlags) + wxT("}")},
        {{CKA_ALLOWED_MECHANISMS, const_cast<CK_MECHANISM_TYPE*>(mechanisms), sizeof(mechanisms)},
         wxT("{ ALLOWED_MECHANISMS, {CKM_AES_CBC, CKM_AES_ECB}}")},
        {{CKA_WRAP_TEMPLATE, elements, sizeof(elements)},
         wxT("{ WRAP_TEMPLATE, {{ CLASS, CKO_SECRET_KEY}, { TOKEN, TRUE}}}")},
        {{CKA_DERIVE_TEMPLATE, nested, sizeof(nested)},
         wxT("{ DERIVE_TEMPLATE, {{ UNWRAP_TEMPLATE, {{ CLASS, CKO_SECRET_KEY}, { TOKEN, TRUE}}}, { LABEL, NULL, 0}}}")},
        {{CKA_START_DATE, const_cast<char*>(date), 8}, wxT("{ START_DATE, 2024-01-31}")},
        {{CKA_END_DATE, const_cast<char*>(date), 8}, wxT("{ END_DATE, 2024-01-31}")},
        {{CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1}, wxT("{ TOKEN, TRUE}")},
        {{CKA_SENSITIVE, const_cast<CK_BBOOL*>(&no), 1}, wxT("{ SENSITIVE, FALSE}")},
        {{CKA_COLOR, const_cast<CK_BBOOL*>(&odd), 1}, wxT("{ COLOR, TRUE}")},
        {{CKA_ID, const_cast<CK_BYTE*>(id), 2}, wxT("{ ID, 0102, 2}")},
        {{CKA_VALUE, const_cast<CK_BYTE*>(id), 0}, wxT("{ VALUE, , 0}")},
        {{CKA_VALUE_LEN, const_cast<CK_ULONG*>(&valueLen), 8}, wxT("{ VALUE_LEN, 32}")},
        {{CKA_LABEL, const_cast<char*>(label), 10}, wxString::FromUTF8("{ LABEL, Schl\xc3\xbcssel}")},
        {{CKA_LABEL, const_cast<char*>(badUtf8), 2}, wxT("{ LABEL, }")},
        {{CKA_LABEL, nullptr, 0}, wxT("{ LABEL, NULL, 0}")},
        {{CKA_ID, nullptr, 20}, wxT("{ ID, NULL, 20}")},
        {{CKA_LABEL, nullptr, CK_UNAVAILABLE_INFORMATION}, wxT("{ LABEL, NULL, CK_UNAVAILABLE_INFORMATION}")},
        {{CKA_LABEL, const_cast<char*>(label), CK_UNAVAILABLE_INFORMATION},
         wxT("{ LABEL, ") + PointerText(label) + wxT(", CK_UNAVAILABLE_INFORMATION}")},
        // Sizes that do not fit their rule fall to the hexadecimal form.
        {{CKA_CLASS, const_cast<CK_BYTE*>(shortNumber), 4}, wxT("{ CLASS, 04000000, 4}")},
        {{CKA_VALUE_LEN, const_cast<CK_BYTE*>(shortNumber), 4}, wxT("{ VALUE_LEN, 04000000, 4}")},
        {{CKA_START_DATE, const_cast<char*>(date), 7}, wxT("{ START_DATE, 32303234303133, 7}")},
        {{CKA_TOKEN, const_cast<CK_BYTE*>(id), 2}, wxT("{ TOKEN, 0102, 2}")},
        {{CKA_ALLOWED_MECHANISMS, const_cast<CK_BYTE*>(shortNumber), 4}, wxT("{ ALLOWED_MECHANISMS, 04000000, 4}")},
        {{CKA_WRAP_TEMPLATE, const_cast<CK_BYTE*>(id), 2}, wxT("{ WRAP_TEMPLATE, 0102, 2}")},
        {{CKA_END_DATE, const_cast<char*>(date), 9}, wxT("{ END_DATE, 323032343031333100, 9}")},
        // The vendor mechanism attribute and the feature type are named only in object lines.
        {{ETCKA_PBA_MECHANISM, const_cast<CK_ULONG*>(&rsaGen), 8},
         wxT("{ ETCKA_PBA_MECHANISM, 0000000000000000, 8}")},
        // Attributes in no set.
        {{CKA_HW_FEATURE_TYPE, const_cast<CK_ULONG*>(&clock), 8}, wxT("{ HW_FEATURE_TYPE, 0200000000000000, 8}")},
        {{CKA_OTP_TIME_INTERVAL, const_cast<CK_BYTE*>(id), 2}, wxT("{ OTP_TIME_INTERVAL, 0102, 2}")},
        {{CKA_SECONDARY_AUTH, const_cast<CK_BBOOL*>(&yes), 1}, wxT("{ SECONDARY_AUTH, 01, 1}")},
        {{0x80000000UL, const_cast<CK_BBOOL*>(&yes), 1}, wxT("{ Uknown Attribute Type 0x80000000, 01, 1}")},
    };
    // A mismatch does not end the loop, so one run shows all the failing rows, each with its
    // attribute type in hexadecimal.
    for (const auto& c : cases)
        EXPECT_EQ(c.text, AttributeStructText(c.attribute)) << "type 0x" << std::hex << c.attribute.type;
}

// ---------------------------------------------------------------------------
// Rendering by kind

struct RenderCase
{
    CK_ATTRIBUTE_TYPE type;
    AttributeValueKind kind;
    // The bytes as a module would deliver them. An empty vector stands for an absent value.
    Bytes value;
    // The whole expected line: attribute name, " = " and value text.
    wxString line;
};

// Each value is checked twice: the line against the table, and the value text against the part of
// that line after the name. The second check holds because the table's values are all short enough
// that no line is cut.
TEST(RenderAttributeValue, LinesAndValueTextsByKind)
{
    const CK_MECHANISM_TYPE mechanisms[] = {CKM_AES_CBC, CKM_AES_ECB};
    const CK_ULONG secretKey = CKO_SECRET_KEY, elementClass = CKO_DATA;
    const CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE elements[] = {
        {CKA_CLASS, const_cast<CK_ULONG*>(&elementClass), sizeof(CK_ULONG)},
        {CKA_TOKEN, const_cast<CK_BBOOL*>(&yes), 1},
    };
    // This copies the CK_ATTRIBUTE structures, not what they point to. The rendering follows the
    // pointers in the copied bytes, so elements, elementClass and yes must outlive the loop.
    Bytes templateBytes(reinterpret_cast<CK_BYTE*>(elements), reinterpret_cast<CK_BYTE*>(elements) + sizeof(elements));

    // Numbers are decimal up to 0x7FFFFFFF, hexadecimal from 0x80000000 on, and -1 when all bits
    // are set. A wrong size is treated by type: a 4-byte number or date falls back to hexadecimal
    // digits, while a template one byte too short or a 4-byte mechanism list gives an empty text.
    // The DERIVE_TEMPLATE row skips the first structure, leaving one element. In the START_DATE
    // row with a NUL the literal is split, because "\0131" would be read as the octal escape \013
    // followed by 1.
    const RenderCase cases[] = {
        {CKA_LABEL, AttributeValueKind::Utf8Text, BytesOf("Schl\xc3\xbcssel", 10),
         wxString::FromUTF8("LABEL = Schl\xc3\xbcssel")},
        {CKA_LABEL, AttributeValueKind::Utf8Text, BytesOf("ab\0cd", 5), wxT("LABEL = ab")},
        {CKA_LABEL, AttributeValueKind::Utf8Text, BytesOf("\xc3\x28zz", 4), wxT("LABEL = ")},
        {CKA_APPLICATION, AttributeValueKind::AnsiText, BytesOf("plain text", 10), wxT("APPLICATION = plain text")},
        {CKA_APPLICATION, AttributeValueKind::AnsiText, BytesOf("ab\0cd", 5), wxT("APPLICATION = ab")},
        {CKA_VALUE_LEN, AttributeValueKind::Number, BytesOf(CK_ULONG(1024)), wxT("VALUE_LEN = 1024")},
        {CKA_VALUE_LEN, AttributeValueKind::Number, BytesOf(CK_ULONG(0)), wxT("VALUE_LEN = 0")},
        {CKA_VALUE_LEN, AttributeValueKind::Number, BytesOf(CK_ULONG(0x7FFFFFFF)), wxT("VALUE_LEN = 2147483647")},
        {CKA_VALUE_LEN, AttributeValueKind::Number, BytesOf(CK_ULONG(0x80000000)), wxT("VALUE_LEN = 0x80000000")},
        {CKA_VALUE_LEN, AttributeValueKind::Number, BytesOf(CK_ULONG(0xFFFFFFFF)), wxT("VALUE_LEN = 0xFFFFFFFF")},
        {CKA_VALUE_LEN, AttributeValueKind::Number, BytesOf(CK_ULONG(0x123456789)), wxT("VALUE_LEN = 0x123456789")},
        {CKA_VALUE_LEN, AttributeValueKind::Number, BytesOf(CK_UNAVAILABLE_INFORMATION), wxT("VALUE_LEN = -1")},
        {CKA_VALUE_LEN, AttributeValueKind::Number, Bytes{0x20, 0, 0, 0}, wxT("VALUE_LEN = 20000000")},
        {CKA_ID, AttributeValueKind::Bytes, Bytes{0x00, 0xFF, 0x1A}, wxT("ID = 00FF1A")},
        {CKA_TOKEN, AttributeValueKind::Boolean, Bytes{1}, wxT("TOKEN = TRUE")},
        {CKA_TOKEN, AttributeValueKind::Boolean, Bytes{0x80}, wxT("TOKEN = TRUE")},
        {CKA_PRIVATE, AttributeValueKind::Boolean, Bytes{0}, wxT("PRIVATE = FALSE")},
        {CKA_CLASS, AttributeValueKind::Named, BytesOf(secretKey), wxT("CLASS = CKO_SECRET_KEY")},
        {CKA_KEY_TYPE, AttributeValueKind::Named, BytesOf(CK_ULONG(CKK_RSA)), wxT("KEY_TYPE = RSA")},
        {CKA_CERTIFICATE_TYPE, AttributeValueKind::Named, BytesOf(CK_ULONG(CKC_X_509)),
         wxT("CERTIFICATE_TYPE = CKC_X_509")},
        {CKA_CERTIFICATE_CATEGORY, AttributeValueKind::Named, BytesOf(CK_ULONG(1)),
         wxT("CERTIFICATE_CATEGORY = TOKEN_USER")},
        {CKA_JAVA_MIDP_SECURITY_DOMAIN, AttributeValueKind::Named, BytesOf(CK_ULONG(3)),
         wxT("JAVA_MIDP_SECURITY_DOMAIN = THIRD_PARTY")},
        {CKA_KEY_GEN_MECHANISM, AttributeValueKind::Named, BytesOf(CK_UNAVAILABLE_INFORMATION),
         wxT("KEY_GEN_MECHANISM = CK_UNAVAILABLE_INFORMATION")},
        {CKA_NAME_HASH_ALGORITHM, AttributeValueKind::Named, BytesOf(CK_ULONG(CKM_SHA256)),
         wxT("NAME_HASH_ALGORITHM = CKM_SHA256")},
        {ETCKA_PBA_MECHANISM, AttributeValueKind::Named, BytesOf(CK_ULONG(CKM_SHA_1)),
         wxT("ETCKA_PBA_MECHANISM = CKM_SHA_1")},
        {CKA_AUTH_PIN_FLAGS, AttributeValueKind::Named, BytesOf(CK_ULONG(CKF_RNG)),
         wxT("AUTH_PIN_FLAGS = ") + TokenFlagsText(CKF_RNG)},
        {CKA_HW_FEATURE_TYPE, AttributeValueKind::Named, BytesOf(CK_ULONG(CKH_CLOCK)), wxT("HW_FEATURE_TYPE = CLOCK")},
        // Names of PKCS#11 3.0: an Ed25519 key's lines and a profile object's.
        {CKA_KEY_TYPE, AttributeValueKind::Named, BytesOf(CK_ULONG(CKK_EC_EDWARDS)), wxT("KEY_TYPE = EC_EDWARDS")},
        {CKA_KEY_GEN_MECHANISM, AttributeValueKind::Named, BytesOf(CK_ULONG(CKM_EC_EDWARDS_KEY_PAIR_GEN)),
         wxT("KEY_GEN_MECHANISM = CKM_EC_EDWARDS_KEY_PAIR_GEN")},
        {CKA_CLASS, AttributeValueKind::Named, BytesOf(CK_ULONG(9)), wxT("CLASS = CKO_PROFILE")},
        {0x601, AttributeValueKind::Named, BytesOf(CK_ULONG(2)), wxT("PROFILE_ID = CKP_EXTENDED_PROVIDER")},
        {0x601, AttributeValueKind::Named, BytesOf(CK_ULONG(0x80000001)), wxT("PROFILE_ID = 0x80000001")},
        {CKA_START_DATE, AttributeValueKind::Named, BytesOf("20240131", 8), wxT("START_DATE = 2024-01-31")},
        {CKA_END_DATE, AttributeValueKind::Named, BytesOf("2024", 4), wxT("END_DATE = 32303234")},
        // Each part stops at a NUL within its width; bytes past the CK_DATE are not shown.
        {CKA_START_DATE, AttributeValueKind::Named, BytesOf("2024\0" "131", 8), wxT("START_DATE = 2024--31")},
        {CKA_END_DATE, AttributeValueKind::Named, BytesOf("20240131XY", 10), wxT("END_DATE = 2024-01-31")},
        {CKA_UNWRAP_TEMPLATE, AttributeValueKind::Named, templateBytes,
         wxT("UNWRAP_TEMPLATE = { CLASS, CKO_DATA}, { TOKEN, TRUE}")},
        {CKA_DERIVE_TEMPLATE, AttributeValueKind::Named,
         Bytes(templateBytes.begin() + sizeof(CK_ATTRIBUTE), templateBytes.end()),
         wxT("DERIVE_TEMPLATE = { TOKEN, TRUE}")},
        {CKA_CERTIFICATE_CATEGORY, AttributeValueKind::Named, BytesOf(CK_ULONG(7)), wxT("CERTIFICATE_CATEGORY = 7")},
        {CKA_WRAP_TEMPLATE, AttributeValueKind::Named, templateBytes,
         wxT("WRAP_TEMPLATE = { CLASS, CKO_DATA}, { TOKEN, TRUE}")},
        {CKA_WRAP_TEMPLATE, AttributeValueKind::Named, Bytes(sizeof(CK_ATTRIBUTE) - 1, 0), wxT("WRAP_TEMPLATE = ")},
        {CKA_ALLOWED_MECHANISMS, AttributeValueKind::Named,
         Bytes(reinterpret_cast<const CK_BYTE*>(mechanisms), reinterpret_cast<const CK_BYTE*>(mechanisms) + 16),
         wxT("ALLOWED_MECHANISMS = CKM_AES_CBC, CKM_AES_ECB")},
        {CKA_ALLOWED_MECHANISMS, AttributeValueKind::Named, Bytes{1, 2, 3, 4}, wxT("ALLOWED_MECHANISMS = ")},
        // Absent values.
        {CKA_LABEL, AttributeValueKind::Utf8Text, Bytes(), wxT("LABEL = ")},
        {CKA_ID, AttributeValueKind::Bytes, Bytes(), wxT("ID = ")},
        {CKA_CLASS, AttributeValueKind::Named, Bytes(), wxT("CLASS = ")},
    };
    for (const auto& c : cases)
    {
        // Each row is put into a SecureBytes of its own, because this form of the call takes a
        // buffer that it can hand over to a typed value, and the table is const.
        SecureBytes value(c.value.data(), c.value.size());
        const AttributeLine out = RenderAttributeValue(c.type, c.kind, value);
        EXPECT_EQ(c.line, out.line) << "type 0x" << std::hex << c.type;
        const wxString prefix = AttributeTypeName(c.type) + wxT(" = ");
        // Fatal on purpose: without the prefix, the Mid below would compare an arbitrary part of
        // the line.
        ASSERT_TRUE(out.line.StartsWith(prefix));
        EXPECT_EQ(out.line.Mid(prefix.length()), out.valueText) << "type 0x" << std::hex << c.type;
    }
}

TEST(RenderAttributeValue, TypedValuesByKind)
{
    // One typed value goes through all the steps, so each step also shows which fields it leaves
    // alone. The steps depend on their order: several expectations name a value set by an earlier
    // call.
    AttributeTypedValue typed;
    // Start values that no later step produces, so a field that was written can be told from one
    // that was not.
    typed.number = 99;
    typed.flag = 7;

    // The temporary vector is gone at the end of this statement, so the test relies on SecureBytes
    // holding bytes of its own.
    SecureBytes number(BytesOf(CK_ULONG(0x80000001)).data(), sizeof(CK_ULONG));
    RenderAttributeValue(CKA_MODULUS_BITS, AttributeValueKind::Number, number, &typed);
    EXPECT_EQ(0x80000001u, typed.number);
    EXPECT_EQ(7, typed.flag);

    SecureBytes shortNumber(Bytes{1, 2}.data(), 2);
    RenderAttributeValue(CKA_MODULUS_BITS, AttributeValueKind::Number, shortNumber, &typed);
    EXPECT_EQ(0x80000001u, typed.number) << "a short value sets no number";

    // A Named value of full CK_ULONG size fills number as well, so a caller can get the object
    // class without parsing the text.
    SecureBytes cls(BytesOf(CK_ULONG(CKO_PRIVATE_KEY)).data(), sizeof(CK_ULONG));
    RenderAttributeValue(CKA_CLASS, AttributeValueKind::Named, cls, &typed);
    EXPECT_EQ(CKO_PRIVATE_KEY, typed.number);

    SecureBytes date(BytesOf("20240131", 8).data(), 8);
    RenderAttributeValue(CKA_START_DATE, AttributeValueKind::Named, date, &typed);
    EXPECT_EQ(CKO_PRIVATE_KEY, typed.number) << "dates have no typed value";

    // The flag is the first byte as it came, 0x80 and not 1; the second byte is ignored. Code that
    // uses the flag must test for nonzero instead of comparing with CK_TRUE.
    SecureBytes flag(Bytes{0x80, 0}.data(), 2);
    RenderAttributeValue(CKA_SIGN, AttributeValueKind::Boolean, flag, &typed);
    EXPECT_EQ(0x80, typed.flag);

    const Bytes id{0xDE, 0xAD};
    SecureBytes bytes(id.data(), id.size());
    // The address is taken before the call, because afterwards the buffer belongs to typed.bytes.
    const CK_BYTE* where = bytes.data();
    RenderAttributeValue(CKA_ID, AttributeValueKind::Bytes, bytes, &typed);
    EXPECT_EQ(where, typed.bytes.data()) << "the buffer is handed over, not copied";
    EXPECT_EQ(id, Bytes(typed.bytes.data(), typed.bytes.data() + typed.bytes.size()));

    // typed.bytes still holds DE AD from the step before, so finding it empty proves that an
    // absent value replaces the old one.
    SecureBytes absent;
    RenderAttributeValue(CKA_ID, AttributeValueKind::Bytes, absent, &typed);
    EXPECT_TRUE(typed.bytes.empty()) << "an absent Bytes value gives {no buffer, 0}";
}

TEST(RenderAttributeValue, LongLineIsCutValueTextIsNot)
{
    // 1500 bytes give 3000 digits; with the 8 characters of "VALUE = " the line would be 3008 long
    // and has to be cut to 2047. The value text must keep all 3000.
    Bytes big(1500);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<CK_BYTE>(i * 7);
    SecureBytes value(big.data(), big.size());
    const AttributeLine out = RenderAttributeValue(CKA_VALUE, AttributeValueKind::Bytes, value);
    EXPECT_EQ(3000u, out.valueText.length());
    EXPECT_EQ(BytesToHex(big), out.valueText);
    ASSERT_EQ(kAttributeLineMax, out.line.length());
    EXPECT_EQ(2047u, out.line.length());
    EXPECT_EQ((wxT("VALUE = ") + out.valueText).Left(2047), out.line);

    // A line of exactly 2047 characters stays whole.
    Bytes fit((2047 - 8) / 2);
    // The division rounds down to 1019 bytes, which give 2038 digits and, with the 8 characters of
    // the prefix, a line of 2046. One more byte would make 2048 and be cut.
    SecureBytes fitValue(fit.data(), fit.size());
    const AttributeLine fitting = RenderAttributeValue(CKA_VALUE, AttributeValueKind::Bytes, fitValue);
    EXPECT_EQ(8 + fit.size() * 2, fitting.line.length());
}

// The line alone reads exactly as the line of the whole rendering, for every
// kind and at every length around the end of the line, while the value text is
// made only as far as the line needs it.
TEST(RenderAttributeLine, SameLineAsTheWholeRenderingAtEveryLength)
{
    // Returns a maker of valid text of an exact length: whole units first, then x as filler, so a
    // multibyte character is never split at the end. With a unit of 9 bytes and length 500 that is
    // 55 units and 5 fillers.
    const auto repeat = [](const std::string& unit) {
        return [unit](size_t length) {
            Bytes bytes;
            while (bytes.size() + unit.size() <= length)
                bytes.insert(bytes.end(), unit.begin(), unit.end());
            bytes.resize(length, 'x');
            return bytes;
        };
    };
    // 37 is odd, so 256 consecutive bytes take on all 256 values, starting 11, 48, 85. A digit
    // lost or shifted in the rendering therefore shows.
    const auto pattern = [](size_t length) {
        Bytes bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<CK_BYTE>(i * 37 + 11);
        return bytes;
    };
    // 0xFF never occurs in UTF-8, and one invalid byte empties the whole text, as the table test
    // above shows. The line-only rendering must therefore notice a bad byte far beyond the part it
    // displays, even at 70000 bytes.
    const auto lastByteInvalid = [](size_t length) {
        Bytes bytes(length, 'a');
        if (length > 0)
            bytes.back() = 0xFF;
        return bytes;
    };
    // Text ends at the NUL, so the value can be longer than the line while its text still fits.
    // 2049 bytes put the NUL at 1366, and the value must be reported as whole; 9000 bytes put it
    // at 6000, and the line is cut.
    const auto nulAtTwoThirds = [](size_t length) {
        Bytes bytes(length, 'b');
        if (length > 0)
            bytes[length * 2 / 3] = 0;
        return bytes;
    };
    // Fills the value with as many copies of one element as fit and leaves the remaining bytes
    // zero, so lengths that are no multiple of the structure are covered too. The element pointer
    // is null because the rendering would follow any other.
    const auto elements = [](CK_ATTRIBUTE_TYPE type, CK_ULONG valueLength) {
        return [=](size_t length) {
            Bytes bytes(length);
            const CK_ATTRIBUTE element = {type, nullptr, valueLength};
            // The elements are placed with memcpy because a byte buffer need not be aligned for
            // CK_ATTRIBUTE.
            for (size_t at = 0; at + sizeof element <= length; at += sizeof element)
                std::memcpy(bytes.data() + at, &element, sizeof element);
            return bytes;
        };
    };
    const auto mechanisms = [](size_t length) {
        Bytes bytes(length);
        for (size_t at = 0; at + sizeof(CK_MECHANISM_TYPE) <= length; at += sizeof(CK_MECHANISM_TYPE))
        {
            // With 8-byte mechanisms the offsets 0, 8, 16 and 24 leave 0, 2, 1 and 0 when divided
            // by 3, so each third name is the longer PSS one. Names of unequal length move the
            // place where the line is cut.
            const CK_MECHANISM_TYPE mechanism = at % 3 ? CKM_AES_CBC : CKM_SHA256_RSA_PKCS_PSS;
            std::memcpy(bytes.data() + at, &mechanism, sizeof mechanism);
        }
        return bytes;
    };
    const struct
    {
        const char* name;
        CK_ATTRIBUTE_TYPE type;
        AttributeValueKind kind;
        // Must return exactly the requested number of bytes, since the lengths below are chosen
        // around the cut.
        std::function<Bytes(size_t)> make;
    } sources[] = {
        {"bytes", CKA_VALUE, AttributeValueKind::Bytes, pattern},
        {"ascii", CKA_LABEL, AttributeValueKind::Utf8Text, repeat("Keystead ")},
        // Characters of 2, 3 and 4 bytes; by the length of the name, the
        // rendered part ends 1, 2 or 3 bytes into a character.
        {"multibyte", CKA_LABEL, AttributeValueKind::Utf8Text, repeat("\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e")},
        {"multibyte 2", CKA_ENCODING_METHODS, AttributeValueKind::Utf8Text,
         repeat("\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e")},
        {"multibyte 3", CKA_CHAR_SETS, AttributeValueKind::Utf8Text, repeat("\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e")},
        {"invalid at the end", CKA_LABEL, AttributeValueKind::Utf8Text, lastByteInvalid},
        {"nul inside", CKA_APPLICATION, AttributeValueKind::Utf8Text, nulAtTwoThirds},
        {"local text", CKA_VALUE, AttributeValueKind::AnsiText, repeat("clock ")},
        {"local text with nul", CKA_VALUE, AttributeValueKind::AnsiText, nulAtTwoThirds},
        {"template", CKA_WRAP_TEMPLATE, AttributeValueKind::Named, elements(CKA_TOKEN, 1)},
        {"mechanisms", CKA_ALLOWED_MECHANISMS, AttributeValueKind::Named, mechanisms},
        {"named as bytes", CKA_SUBJECT, AttributeValueKind::Named, pattern},
        {"number", CKA_VALUE_LEN, AttributeValueKind::Number, pattern},
    };
    // Lengths close together around the points where a line fills up. "VALUE = " leaves 2039
    // characters, so 1019 bytes in hexadecimal still fit (2038 digits) and 1020 do not (2040).
    // Text with one byte per character turns near 2039 to 2047, and 8188 is four times 2047, the
    // bytes of as many 4-byte characters.
    const size_t lengths[] = {0,    1,    7,    8,    9,    500,  1015, 1019, 1020, 1021, 1022, 1023, 1024,
                              2030, 2039, 2040, 2041, 2046, 2047, 2048, 2049, 4096, 8184, 8188, 8189, 8190,
                              8191, 8192, 8193, 8197, 9000, 70000};
    for (const auto& source : sources)
    {
        // The characters left for the value after the name and " = ". For LABEL that is 2047 - (5
        // + 3) = 2039.
        const size_t room = kAttributeLineMax - (AttributeTypeName(source.type).length() + 3);
        for (size_t length : lengths)
        {
            SCOPED_TRACE(std::string(source.name) + ", " + std::to_string(length) + " bytes");
            const Bytes value = source.make(length);
            // The full rendering is the reference; the two shorter ways below get the same bytes
            // and are compared with it.
            const AttributeLine full = RenderAttributeValue(source.type, source.kind, value.data(), value.size());
            bool whole = false;
            const AttributeLine line = RenderAttributeLine(source.type, source.kind, value.data(), value.size(), whole);
            EXPECT_EQ(line.line, full.line);
            // Checked in one direction only. A text that fits must be reported whole; for a longer
            // one either answer is accepted here, as long as the checks that follow agree with it.
            if (full.valueText.length() <= room)
                EXPECT_TRUE(whole) << "a value the line holds whole";
            // The value text is either complete or empty. A partial text is never returned, so a
            // caller cannot mistake the shown part for the value.
            EXPECT_EQ(line.valueText, whole ? full.valueText : wxString());

            // The function that makes the text, called with the same room, has to come to the same
            // answer as the line rendering.
            bool complete = false;
            const wxString part = AttributeValueText(source.type, source.kind, value.data(), value.size(), room,
                                                     complete);
            EXPECT_EQ(complete, whole);
            EXPECT_TRUE(full.valueText.StartsWith(part));
            if (complete)
                EXPECT_EQ(part, full.valueText);
            else
            {
                // An incomplete text must reach past the room, or the cut line would come out too
                // short. The upper bound of 5 * 2047 = 10235 characters shows that the work stops
                // early: 70000 bytes in full would be 140000 digits.
                EXPECT_GT(part.length(), room);
                EXPECT_LE(part.length(), 5 * kAttributeLineMax) << "only what the line shows is made";
            }
        }
    }

    // A value of 16 MiB: its line is cut, and only its first bytes are rendered.
    Bytes big(16u * 1024 * 1024);
    // The byte value changes only every 256 positions: 0 for the first 256 bytes, 1 for the next.
    // The 1020 bytes compared below thus run through the values 0 to 3.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<CK_BYTE>(i >> 8);
    // Starts as true, opposite to the expected result, so the call must really clear it.
    bool whole = true;
    const AttributeLine line = RenderAttributeLine(CKA_VALUE, AttributeValueKind::Bytes, big.data(), big.size(), whole);
    EXPECT_FALSE(whole);
    EXPECT_TRUE(line.valueText.empty());
    // 1020 bytes are the fewest that fill the line: 8 + 2040 = 2048 characters, cut to 2047.
    EXPECT_EQ(line.line, (wxT("VALUE = ") + BytesToHex(big.data(), 1020)).Left(kAttributeLineMax));
    bool complete = true;
    // With room for 1000 characters the text is made from 501 bytes, 1002 digits: one byte more
    // than fits, which is how the text shows that it goes on.
    const wxString part = AttributeValueText(CKA_VALUE, AttributeValueKind::Bytes, big.data(), big.size(), 1000, complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(part, BytesToHex(big.data(), 501));
}

// Only the value with all bits set is shown as signed. The one just below it is already
// hexadecimal again, so -1 in a line always means CK_UNAVAILABLE_INFORMATION.
TEST(NumberValueText, SignedAllOnesHexFromBit31)
{
    EXPECT_EQ(wxT("1024"), NumberValueText(1024));
    EXPECT_EQ(wxT("0x80000000"), NumberValueText(0x80000000UL));
    EXPECT_EQ(wxT("-1"), NumberValueText(CK_UNAVAILABLE_INFORMATION));
    EXPECT_EQ(wxT("0xFFFFFFFFFFFFFFFE"), NumberValueText(CK_UNAVAILABLE_INFORMATION - 1));
}

// ---------------------------------------------------------------------------
// The two-call read against a scripted function list.

struct Script
{
    // The answer to the length query, the call with a null pValue.
    CK_RV firstRv = CKR_OK;
    // Written by the length query even when firstRv is an error, as with a sensitive attribute,
    // where the length is all ones.
    CK_ULONG reportedLength = 0;
    // Any code other than CKR_OK makes the second call return before it writes to the buffer.
    CK_RV secondRv = CKR_OK;
    // All ones is taken as "no change", so a script cannot make the second call itself report
    // CK_UNAVAILABLE_INFORMATION.
    CK_ULONG secondLength = CK_UNAVAILABLE_INFORMATION; // unchanged when all ones
    // Copied up to the shorter of content and buffer. If it is shorter, the rest of the buffer
    // stays as the caller prepared it.
    Bytes content;
    // Writes two template elements in place of content. The buffer must then have room for two
    // CK_ATTRIBUTE structures, so reportedLength has to be at least that.
    bool writeTemplate = false;
    // Observations.
    int calls = 0;
    bool secondBufferZero = false;
    CK_ULONG secondBufferLength = 0;
};
// Global because the function list holds plain C function pointers, which cannot carry a context.
// A test that reuses it must reset it, or the call count and the observations of the last read
// remain.
Script g_script;

// Plays the module's side of the protocol: a null pValue asks for the length, any other pValue
// asks for the value. The handles are ignored, so tests may pass any numbers.
CK_RV ScriptedGetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attribute, CK_ULONG count)
{
    Script& s = g_script;
    ++s.calls;
    if (count != 1)
        return CKR_ARGUMENTS_BAD;
    if (attribute->pValue == nullptr)
    {
        attribute->ulValueLen = s.reportedLength;
        return s.firstRv;
    }
    auto* buffer = static_cast<CK_BYTE*>(attribute->pValue);
    // Length and content of the buffer are recorded before anything is written, since they
    // describe what the caller handed over.
    s.secondBufferLength = attribute->ulValueLen;
    s.secondBufferZero = true;
    for (CK_ULONG i = 0; i < attribute->ulValueLen; ++i)
        s.secondBufferZero = s.secondBufferZero && buffer[i] == 0;
    if (s.secondRv != CKR_OK)
        return s.secondRv;
    if (s.writeTemplate)
    {
        // Like a module filling an array attribute whose element pointers are
        // null: types and lengths only. (Writing through garbage pointers is
        // what a dirty buffer would provoke.)
        auto* elements = static_cast<CK_ATTRIBUTE*>(attribute->pValue);
        elements[0].type = CKA_CLASS;
        elements[1].type = CKA_TOKEN;
        elements[0].ulValueLen = sizeof(CK_ULONG);
        elements[1].ulValueLen = 1;
    }
    else
        std::memcpy(buffer, s.content.data(), std::min<size_t>(s.content.size(), attribute->ulValueLen));
    // Comes last because the copy above is limited by the length the caller gave. Setting it
    // earlier could let the copy run past the buffer.
    if (s.secondLength != CK_UNAVAILABLE_INFORMATION)
        attribute->ulValueLen = s.secondLength;
    return CKR_OK;
}

class ScriptedRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears what the previous test left in the global script before this test's reads.
        g_script = Script();
        functions.C_GetAttributeValue = ScriptedGetAttributeValue;
        cryptoki.SetFunctionList(&functions);
    }

    // Value-initialised, so the other entries are null and only C_GetAttributeValue may be called.
    // Declared before cryptoki, which uses it by pointer, so it is destroyed after it.
    CK_FUNCTION_LIST functions{};
    CCryptoki cryptoki;
};

TEST_F(ScriptedRead, ValueArrivesWithTheLengthOfTheSecondCall)
{
    g_script.reportedLength = 6;
    g_script.content = {1, 2, 3, 4, 5, 6};
    // The second call reports 4 where the first said 6, so the value must shrink to the bytes the
    // module says it wrote.
    g_script.secondLength = 4;
    SecureBytes value;
    ASSERT_EQ(CKR_OK, FetchAttributeValue(cryptoki, 1, 2, CKA_ID, value));
    EXPECT_EQ(2, g_script.calls);
    EXPECT_EQ(6u, g_script.secondBufferLength);
    EXPECT_EQ((Bytes{1, 2, 3, 4}), Bytes(value.data(), value.data() + value.size()));

    // A module that claims more than it was given cannot widen the value.
    g_script.calls = 0;
    // 600 is far more than the 6 bytes offered. The result stays at 6, because the buffer size is
    // the upper limit whatever the module reports.
    g_script.secondLength = 600;
    ASSERT_EQ(CKR_OK, FetchAttributeValue(cryptoki, 1, 2, CKA_ID, value));
    EXPECT_EQ(6u, value.size());
}

// A length of zero and one of all ones both count as absent: CKR_OK, an empty text and no second
// call. A failure of either call puts the name of the code between # signs and is returned as it
// came.
TEST_F(ScriptedRead, AbsentValuesAndFailuresOfEitherCall)
{
    const struct
    {
        CK_RV firstRv;
        CK_ULONG length;
        CK_RV secondRv;
        CK_RV expected;
        int calls;
        const wchar_t* line;
    } cases[] = {
        {CKR_OK, 0, CKR_OK, CKR_OK, 1, L"LABEL = "},
        {CKR_OK, CK_UNAVAILABLE_INFORMATION, CKR_OK, CKR_OK, 1, L"LABEL = "},
        {CKR_ATTRIBUTE_SENSITIVE, CK_UNAVAILABLE_INFORMATION, CKR_OK, CKR_ATTRIBUTE_SENSITIVE, 1,
         L"LABEL = #CKR_ATTRIBUTE_SENSITIVE#"},
        {CKR_OK, 5, CKR_DEVICE_ERROR, CKR_DEVICE_ERROR, 2, L"LABEL = #CKR_DEVICE_ERROR#"},
    };
    for (const auto& c : cases)
    {
        g_script = Script();
        g_script.firstRv = c.firstRv;
        g_script.reportedLength = c.length;
        g_script.secondRv = c.secondRv;
        AttributeLine out;
        // Old text in the output, to prove that a failed or absent read clears it and does not
        // leave another attribute's value behind.
        out.valueText = wxT("stale");
        EXPECT_EQ(c.expected, ReadAttributeLine(cryptoki, 1, 2, CKA_LABEL, AttributeValueKind::Utf8Text, out));
        EXPECT_EQ(c.calls, g_script.calls);
        EXPECT_EQ(wxString(c.line), out.line);
        EXPECT_TRUE(out.valueText.empty());
    }

    // A failed read leaves the typed value as it was.
    g_script = Script();
    g_script.firstRv = CKR_ATTRIBUTE_TYPE_INVALID;
    AttributeTypedValue typed;
    typed.number = 42;
    AttributeLine out;
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID,
              ReadAttributeLine(cryptoki, 1, 2, CKA_CLASS, AttributeValueKind::Named, out, &typed));
    EXPECT_EQ(42u, typed.number);
    EXPECT_EQ(wxT("CLASS = #CKR_ATTRIBUTE_TYPE_INVALID#"), out.line);
}

TEST_F(ScriptedRead, ArrayAttributeGetsZeroFilledBuffer)
{
    // Room for the two elements that the scripted module writes.
    g_script.reportedLength = 2 * sizeof(CK_ATTRIBUTE);
    g_script.writeTemplate = true;
    {
        // Leave dirty memory of the buffer's size on the heap for reuse.
        std::vector<CK_BYTE> dirty(2 * sizeof(CK_ATTRIBUTE) + 1, 0xAA);
        // Makes the compiler assume that the memory is read here; otherwise it could drop the
        // fill, as nothing else uses the vector.
        asm volatile("" : : "r"(dirty.data()) : "memory");
    }
    AttributeLine out;
    ASSERT_EQ(CKR_OK, ReadAttributeLine(cryptoki, 1, 2, CKA_WRAP_TEMPLATE, AttributeValueKind::Named, out));
    EXPECT_TRUE(g_script.secondBufferZero) << "element pointers must be null, not left-over memory";
    EXPECT_EQ(2 * sizeof(CK_ATTRIBUTE), g_script.secondBufferLength);
    // The scripted module never sets pValue, so NULL in the text comes from the zeroed buffer.
    // With left-over bytes there, the rendering would follow them as an address.
    EXPECT_EQ(wxT("WRAP_TEMPLATE = { CLASS, NULL, 8}, { TOKEN, NULL, 1}"), out.line);
}

// Values read one after another into one buffer: each read appends its own
// bytes, a failed or absent one appends nothing, and the room given to the
// module is zero even where earlier values were dropped (overwritten).
TEST_F(ScriptedRead, ArenaReadsAppendAndFailedReadsLeaveNothing)
{
    SecureArena values;
    // Three bytes already in the arena, to show that reads add after them and leave them
    // unchanged.
    std::memcpy(values.Append(3), Bytes{7, 8, 9}.data(), 3);
    // A start value that no read here returns, so the length must have been set by the call. The
    // loop below sets it again for each case.
    size_t length = 99;

    g_script.reportedLength = 6;
    g_script.content = {1, 2, 3, 4, 5, 6};
    g_script.secondLength = 4;
    ASSERT_EQ(CKR_OK, FetchAttributeValue(cryptoki, 1, 2, CKA_ID, values, length));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(6u, g_script.secondBufferLength);
    EXPECT_TRUE(g_script.secondBufferZero);
    // Room for 6 bytes was given and 4 were used, so the arena must give back the other 2 and hold
    // 3 + 4 = 7 bytes.
    EXPECT_EQ((Bytes{7, 8, 9, 1, 2, 3, 4}), Bytes(values.data(), values.data() + values.size()));

    // In the CKR_DEVICE_ERROR case room for 5 bytes is already in use when the second call fails,
    // and it must be taken back. The last two lengths are neither absent nor possible to allocate,
    // so they end as CKR_HOST_MEMORY.
    const struct
    {
        CK_RV firstRv;
        CK_ULONG length;
        CK_RV secondRv;
        CK_RV expected;
    } cases[] = {
        {CKR_OK, 0, CKR_OK, CKR_OK},
        {CKR_OK, CK_UNAVAILABLE_INFORMATION, CKR_OK, CKR_OK},
        {CKR_ATTRIBUTE_SENSITIVE, CK_UNAVAILABLE_INFORMATION, CKR_OK, CKR_ATTRIBUTE_SENSITIVE},
        {CKR_OK, 5, CKR_DEVICE_ERROR, CKR_DEVICE_ERROR},
        {CKR_OK, CK_UNAVAILABLE_INFORMATION - 1, CKR_OK, CKR_HOST_MEMORY},
        {CKR_OK, CK_ULONG(1) << 62, CKR_OK, CKR_HOST_MEMORY},
    };
    for (const auto& c : cases)
    {
        g_script = Script();
        g_script.firstRv = c.firstRv;
        g_script.reportedLength = c.length;
        g_script.secondRv = c.secondRv;
        length = 99;
        EXPECT_EQ(c.expected, FetchAttributeValue(cryptoki, 1, 2, CKA_LABEL, values, length)) << c.length;
        EXPECT_EQ(0u, length);
        EXPECT_EQ((Bytes{7, 8, 9, 1, 2, 3, 4}), Bytes(values.data(), values.data() + values.size())) << c.length;
    }

    // After the values are dropped (overwritten), an array attribute still
    // gets zero room where they were.
    std::memset(values.Append(200), 0xAA, 200);
    // The arena is empty again, so the next value starts at values.data(). The rendering at the
    // end depends on that, as it passes this address together with the length of the one value.
    values.Clear();
    g_script = Script();
    g_script.reportedLength = 2 * sizeof(CK_ATTRIBUTE);
    g_script.writeTemplate = true;
    ASSERT_EQ(CKR_OK, FetchAttributeValue(cryptoki, 1, 2, CKA_WRAP_TEMPLATE, values, length));
    EXPECT_TRUE(g_script.secondBufferZero) << "element pointers must be null, not the dropped values";
    EXPECT_EQ(2 * sizeof(CK_ATTRIBUTE), length);
    EXPECT_EQ(wxT("WRAP_TEMPLATE = { CLASS, NULL, 8}, { TOKEN, NULL, 1}"),
              RenderAttributeValue(CKA_WRAP_TEMPLATE, AttributeValueKind::Named, values.data(), length).line);
}

TEST_F(ScriptedRead, UnallocatableLengthIsHostMemoryLine)
{
    // One less than CK_UNAVAILABLE_INFORMATION is no longer the marker for an absent value but an
    // ordinary length, and must fail as one. These sizes must end in an error code, not in an
    // exception that leaves the read.
    for (CK_ULONG huge : {CK_ULONG(1) << 62, CK_UNAVAILABLE_INFORMATION - 1, CK_ULONG(1) << 50})
    {
        g_script = Script();
        g_script.reportedLength = huge;
        // Starts with one byte in it, so an empty result shows that the failed read cleared the
        // old value.
        SecureBytes value(Bytes{9}.data(), 1);
        EXPECT_EQ(CKR_HOST_MEMORY, FetchAttributeValue(cryptoki, 1, 2, CKA_VALUE, value));
        EXPECT_TRUE(value.empty());
        EXPECT_EQ(1, g_script.calls) << "no second call without a buffer";

        AttributeLine out;
        EXPECT_EQ(CKR_HOST_MEMORY, ReadAttributeLine(cryptoki, 1, 2, CKA_VALUE, AttributeValueKind::Bytes, out));
        EXPECT_EQ(wxT("VALUE = #CKR_HOST_MEMORY#"), out.line);
        EXPECT_TRUE(out.valueText.empty());
    }
}

// ---------------------------------------------------------------------------
// Real objects on a SoftHSM2 token.

class SoftHsmRead : public ::testing::Test
{
protected:
    // Runs once for the suite. A failure before s_functions is set leaves it null, and SetUp then
    // fails each test instead of letting it call through a null pointer.
    static void SetUpTestSuite()
    {
        // The environment comes first because the token is created in it before the module is
        // loaded; it is also the last thing to be deleted.
        s_env = new SoftHsmEnv();
        CK_SLOT_ID slot = 0;
        std::string output;
        ASSERT_TRUE(s_env->InitToken("values", "12345678", "1234", &slot, &output)) << output;
        s_module = new LoadedModule(SoftHsmEnv::ModulePath());
        ASSERT_TRUE(s_module->IsLoaded()) << s_module->Error();
        s_functions = s_module->List();
        ASSERT_NE(nullptr, s_functions);
        ASSERT_EQ(CKR_OK, s_functions->C_Initialize(nullptr));
        ASSERT_EQ(CKR_OK, s_functions->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                                     &s_session));
        // The user PIN given to InitToken above, as an array without a terminator, so that sizeof
        // counts just the 4 characters.
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
        ASSERT_EQ(CKR_OK, s_functions->C_Login(s_session, CKU_USER, pin, sizeof(pin)));
    }

    // The order matters: C_Finalize lies inside the library, so it must run before the module is
    // deleted. It also ends the session and with it the session objects the tests created.
    static void TearDownTestSuite()
    {
        if (s_functions != nullptr)
            s_functions->C_Finalize(nullptr);
        s_functions = nullptr;
        delete s_module;
        s_module = nullptr;
        delete s_env;
        s_env = nullptr;
    }

    // A fatal failure here keeps the test body from running. The CCryptoki object is new for each
    // test, while the library behind it stays initialised and logged in.
    void SetUp() override
    {
        ASSERT_NE(nullptr, s_functions);
        cryptoki.SetFunctionList(s_functions);
    }

    // On failure the handle stays CK_INVALID_HANDLE, so callers check it before they read. Nothing
    // destroys the object; the tests set CKA_TOKEN to false, so it lives no longer than the
    // session.
    CK_OBJECT_HANDLE Create(std::vector<CK_ATTRIBUTE> attributes)
    {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        EXPECT_EQ(CKR_OK, s_functions->C_CreateObject(s_session, attributes.data(), attributes.size(), &handle));
        return handle;
    }

    // Returns the line even when the read fails, since an expected failure also has a text to
    // compare. The caller names the code it expects; CKR_OK is the default.
    AttributeLine Read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, AttributeValueKind kind,
                       CK_RV expected = CKR_OK, AttributeTypedValue* typed = nullptr)
    {
        AttributeLine out;
        EXPECT_EQ(expected, ReadAttributeLine(cryptoki, s_session, object, type, kind, out, typed))
            << AttributeTypeName(type);
        return out;
    }

    // Static because the suite-wide setup and teardown are static and run without a test object.
    static SoftHsmEnv* s_env;
    static LoadedModule* s_module;
    static CK_FUNCTION_LIST_PTR s_functions;
    static CK_SESSION_HANDLE s_session;
    CCryptoki cryptoki;
};

SoftHsmEnv* SoftHsmRead::s_env = nullptr;
LoadedModule* SoftHsmRead::s_module = nullptr;
CK_FUNCTION_LIST_PTR SoftHsmRead::s_functions = nullptr;
CK_SESSION_HANDLE SoftHsmRead::s_session = CK_INVALID_HANDLE;

TEST_F(SoftHsmRead, SecretKeyAttributes)
{
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY, wrappedClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = CKK_AES;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CK_BYTE id[] = {0x01, 0x02};
    char label[] = "Schl\xc3\xbcssel";
    CK_MECHANISM_TYPE allowed[] = {CKM_AES_CBC, CKM_AES_ECB};
    CK_ATTRIBUTE wrapTemplate[] = {{CKA_CLASS, &wrappedClass, sizeof(wrappedClass)},
                                   {CKA_EXTRACTABLE, &yes, sizeof(yes)}};
    // The key is sensitive and not extractable, so its VALUE must be refused while its other
    // attributes stay readable. The label length 10 leaves out the terminator, which would
    // otherwise become part of the label.
    const CK_OBJECT_HANDLE handle = Create({
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
        {CKA_TOKEN, &no, sizeof(no)},
        {CKA_SENSITIVE, &yes, sizeof(yes)},
        {CKA_EXTRACTABLE, &no, sizeof(no)},
        {CKA_VALUE, key, sizeof(key)},
        {CKA_ID, id, sizeof(id)},
        {CKA_LABEL, label, 10},
        {CKA_WRAP_TEMPLATE, wrapTemplate, sizeof(wrapTemplate)},
        {CKA_ALLOWED_MECHANISMS, allowed, sizeof(allowed)},
    });
    ASSERT_NE(CK_INVALID_HANDLE, handle);

    AttributeTypedValue typed;
    EXPECT_EQ(wxT("CLASS = CKO_SECRET_KEY"), Read(handle, CKA_CLASS, AttributeValueKind::Named, CKR_OK, &typed).line);
    EXPECT_EQ(CKO_SECRET_KEY, typed.number);
    EXPECT_EQ(wxT("KEY_TYPE = AES"), Read(handle, CKA_KEY_TYPE, AttributeValueKind::Named).line);
    EXPECT_EQ(wxString::FromUTF8("LABEL = Schl\xc3\xbcssel"), Read(handle, CKA_LABEL, AttributeValueKind::Utf8Text).line);
    // The template sets no VALUE_LEN; the token derives 16 from the length of the key bytes.
    EXPECT_EQ(wxT("VALUE_LEN = 16"), Read(handle, CKA_VALUE_LEN, AttributeValueKind::Number).line);
    EXPECT_EQ(wxT("SENSITIVE = TRUE"), Read(handle, CKA_SENSITIVE, AttributeValueKind::Boolean).line);
    EXPECT_EQ(wxT("TOKEN = FALSE"), Read(handle, CKA_TOKEN, AttributeValueKind::Boolean).line);
    // SoftHSM2 keeps dates empty unless set (and fails to read a date that was set).
    EXPECT_EQ(wxT("END_DATE = "), Read(handle, CKA_END_DATE, AttributeValueKind::Named).line);
    // The key was created from given bytes and not generated, so the token reports all ones as its
    // mechanism, and that value is shown by its name.
    EXPECT_EQ(wxT("KEY_GEN_MECHANISM = CK_UNAVAILABLE_INFORMATION"),
              Read(handle, CKA_KEY_GEN_MECHANISM, AttributeValueKind::Named).line);
    // The key was created with CBC first, yet SoftHSM2 returns ECB first, so the expected text
    // follows the token's order and not that of the template.
    EXPECT_EQ(wxT("ALLOWED_MECHANISMS = CKM_AES_ECB, CKM_AES_CBC"),
              Read(handle, CKA_ALLOWED_MECHANISMS, AttributeValueKind::Named).line);

    // Passes the typed value used for CLASS above; this time it is the bytes that are filled, with
    // the raw 01 02 and not their digits.
    const AttributeLine idLine = Read(handle, CKA_ID, AttributeValueKind::Bytes, CKR_OK, &typed);
    EXPECT_EQ(wxT("ID = 0102"), idLine.line);
    EXPECT_EQ(wxT("0102"), idLine.valueText);
    EXPECT_EQ((Bytes{1, 2}), Bytes(typed.bytes.data(), typed.bytes.data() + typed.bytes.size()));

    const AttributeLine sensitive = Read(handle, CKA_VALUE, AttributeValueKind::Bytes, CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(wxT("VALUE = #CKR_ATTRIBUTE_SENSITIVE#"), sensitive.line);
    EXPECT_TRUE(sensitive.valueText.empty());

    // The module fills a template into the zero-filled buffer: element types
    // and lengths, with the element pointers it was given (null).
    const AttributeLine wrap = Read(handle, CKA_WRAP_TEMPLATE, AttributeValueKind::Named);
    EXPECT_EQ(wxT("WRAP_TEMPLATE = { CLASS, NULL, 8}, { EXTRACTABLE, NULL, 1}"), wrap.line);
}

// 1500 bytes again give 3000 digits and a cut line, this time through a real module. No label is
// set, and the token reports that as an empty value and not as an error.
TEST_F(SoftHsmRead, LongDataValueAndEmptyLabel)
{
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    Bytes data(1500);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<CK_BYTE>(i);
    const CK_OBJECT_HANDLE handle = Create({
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &no, sizeof(no)},
        {CKA_VALUE, data.data(), data.size()},
    });
    ASSERT_NE(CK_INVALID_HANDLE, handle);

    const AttributeLine value = Read(handle, CKA_VALUE, AttributeValueKind::Bytes);
    EXPECT_EQ(BytesToHex(data), value.valueText);
    EXPECT_EQ(3000u, value.valueText.length());
    EXPECT_EQ(2047u, value.line.length());
    EXPECT_TRUE(value.line.StartsWith(wxT("VALUE = 000102")));

    const AttributeLine label = Read(handle, CKA_LABEL, AttributeValueKind::Utf8Text);
    EXPECT_EQ(wxT("LABEL = "), label.line);
    EXPECT_TRUE(label.valueText.empty());

    // A data object has no modulus, so the token rejects the type itself. Unlike the missing
    // label, this is a failure and the line shows the code.
    EXPECT_EQ(wxT("MODULUS = #CKR_ATTRIBUTE_TYPE_INVALID#"),
              Read(handle, CKA_MODULUS, AttributeValueKind::Bytes, CKR_ATTRIBUTE_TYPE_INVALID).line);
}

TEST_F(SoftHsmRead, GeneratedRsaKeyPair)
{
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    // The exponent 65537 with its most significant byte first, as PKCS#11 stores big integers; the
    // digits 010001 are therefore the same on any host.
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, sizeof(no)},
                                     {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                                     {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, sizeof(no)}, {CKA_SENSITIVE, &yes, sizeof(yes)}};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    // The counts 3 and 2 are the lengths of the two templates and must change with them.
    ASSERT_EQ(CKR_OK, s_functions->C_GenerateKeyPair(s_session, &mechanism, publicTemplate, 3, privateTemplate, 2,
                                                     &publicKey, &privateKey));

    EXPECT_EQ(wxT("PRIVATE_EXPONENT = #CKR_ATTRIBUTE_SENSITIVE#"),
              Read(privateKey, CKA_PRIVATE_EXPONENT, AttributeValueKind::Bytes, CKR_ATTRIBUTE_SENSITIVE).line);
    EXPECT_EQ(wxT("KEY_GEN_MECHANISM = CKM_RSA_PKCS_KEY_PAIR_GEN"),
              Read(privateKey, CKA_KEY_GEN_MECHANISM, AttributeValueKind::Named).line);
    EXPECT_EQ(wxT("MODULUS_BITS = 1024"), Read(publicKey, CKA_MODULUS_BITS, AttributeValueKind::Number).line);
    EXPECT_EQ(wxT("PUBLIC_EXPONENT = 010001"), Read(publicKey, CKA_PUBLIC_EXPONENT, AttributeValueKind::Bytes).line);
    // 1024 bits are 128 bytes, and two digits for each byte make 256.
    EXPECT_EQ(256u, Read(publicKey, CKA_MODULUS, AttributeValueKind::Bytes).valueText.length());
    EXPECT_EQ(wxT("CLASS = CKO_PRIVATE_KEY"), Read(privateKey, CKA_CLASS, AttributeValueKind::Named).line);
}
} // namespace
