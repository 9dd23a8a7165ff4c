/*
 * Says which attributes each kind of object has, in what order, and as what kind each value is
 * shown; it also builds search templates, labels and lines, and parses edited values. An object's
 * list comes in parts: the storage attributes, those of its class, then for certificates and keys
 * those of the type read from it. `vendor` adds the ETCKA_ attributes at fixed places in between.
 * Nothing here calls the module. A search template points into itself, so its fields are set first
 * and Point() runs last.
 */
#include "objects/ObjectLists.h"

#include <p11-kit/pkcs11x.h>

#include "vocab/HexText.h"
#include "vocab/Names.h"

#include <algorithm>

namespace {

// The letter beside an attribute in the tables below is the kind its value is rendered as:
// {CKA_ID, X} is bytes, {CKA_LABEL, U} is UTF-8 text.
constexpr AttributeValueKind B = AttributeValueKind::Boolean;
constexpr AttributeValueKind U = AttributeValueKind::Utf8Text;
constexpr AttributeValueKind A = AttributeValueKind::AnsiText;
constexpr AttributeValueKind N = AttributeValueKind::Number;
constexpr AttributeValueKind X = AttributeValueKind::Bytes;
constexpr AttributeValueKind M = AttributeValueKind::Named;

// Keeps the order of both lists and drops no duplicates: an attribute named in two joined lists
// would be there twice. `more` must not be `list` itself, since a vector cannot insert its own
// range.
void Append(AttributeList& list, const AttributeList& more)
{
    list.insert(list.end(), more.begin(), more.end());
}

// The six attributes every object class starts with, and the vendor's own
// destroyable flag after them.
AttributeList StorageAttributes(bool vendor)
{
    AttributeList list = {{CKA_TOKEN, B},  {CKA_PRIVATE, B},     {CKA_MODIFIABLE, B},
                          {CKA_LABEL, U},  {CKA_COPYABLE, B},    {CKA_DESTROYABLE, B}};
    if (vendor)
        list.push_back({ETCKA_DESTROYABLE, B});
    return list;
}

// The key attributes common to public, private and secret keys.
AttributeList KeyAttributes()
{
    return {{CKA_KEY_TYPE, M},  {CKA_ID, X},    {CKA_START_DATE, M},        {CKA_END_DATE, M},
            {CKA_DERIVE, B},    {CKA_LOCAL, B}, {CKA_KEY_GEN_MECHANISM, M}, {CKA_ALLOWED_MECHANISMS, M}};
}

// Used for both the public and the private key of this type, so a change here reaches both lists.
AttributeList GostAttributes()
{
    return {{CKA_VALUE, X}, {CKA_GOSTR3410_PARAMS, X}, {CKA_GOSTR3411_PARAMS, X}, {CKA_GOST28147_PARAMS, X}};
}

} // namespace

// Only what does not depend on the certificate's type. CKA_CERTIFICATE_TYPE is among these, and
// its value is what CertificateTypeAttributes() takes for the rest.
AttributeList CertificateAttributes(bool vendor)
{
    AttributeList list = StorageAttributes(vendor);
    Append(list, {{CKA_TRUSTED, B}, {CKA_CERTIFICATE_TYPE, M}, {CKA_CERTIFICATE_CATEGORY, M}, {CKA_CHECK_VALUE, X},
                  {CKA_START_DATE, M}, {CKA_END_DATE, M}, {CKA_PUBLIC_KEY_INFO, X}});
    if (vendor)
        Append(list, {{ETCKA_CERTIFICATE_FNAME, X}, {ETCKA_CERTIFICATE_ARCHIVED, B}, {ETCKA_CAPI_KEY_CONTAINER, U},
                      {ETCKA_PIN_ROLE_ID, N}});
    return list;
}

AttributeList CertificateTypeAttributes(CK_CERTIFICATE_TYPE type)
{
    switch (type)
    {
    case CKC_X_509:
        return {{CKA_SUBJECT, X}, {CKA_ID, X}, {CKA_ISSUER, X}, {CKA_SERIAL_NUMBER, X}, {CKA_VALUE, X},
                {CKA_URL, U}, {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, X}, {CKA_HASH_OF_ISSUER_PUBLIC_KEY, X},
                {CKA_JAVA_MIDP_SECURITY_DOMAIN, M}, {CKA_NAME_HASH_ALGORITHM, M}};
    case CKC_X_509_ATTR_CERT:
        return {{CKA_OWNER, X}, {CKA_AC_ISSUER, X}, {CKA_SERIAL_NUMBER, X}, {CKA_ATTR_TYPES, X}, {CKA_VALUE, X}};
    case CKC_WTLS:
        return {{CKA_SUBJECT, X}, {CKA_ISSUER, X}, {CKA_VALUE, X}, {CKA_URL, U},
                {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, X}, {CKA_HASH_OF_ISSUER_PUBLIC_KEY, X},
                {CKA_NAME_HASH_ALGORITHM, M}};
    // An unknown type is no error: it adds nothing, and the attributes common to all certificates
    // remain.
    default:
        return {};
    }
}

AttributeList PublicKeyAttributes(bool vendor)
{
    AttributeList list = StorageAttributes(vendor);
    Append(list, KeyAttributes());
    if (vendor)
        Append(list, {{ETCKA_CAPI_KEY_CONTAINER, U}, {ETCKA_PIN_ROLE_ID, N}, {ETCKA_KSP, B},
                      {ETCKA_KEY_TOUCH_SENSE_PROTECT, B, true}});
    Append(list, {{CKA_SUBJECT, X}, {CKA_ENCRYPT, B}, {CKA_VERIFY, B}, {CKA_VERIFY_RECOVER, B}, {CKA_WRAP, B},
                  {CKA_TRUSTED, B}, {CKA_WRAP_TEMPLATE, M}, {CKA_PUBLIC_KEY_INFO, X}});
    return list;
}

// `type` is the value of CKA_KEY_TYPE, which KeyAttributes() puts in the common list. A type
// without a case here, such as CKK_DSA, adds no attributes.
AttributeList PublicKeyTypeAttributes(CK_KEY_TYPE type)
{
    switch (type)
    {
    case CKK_RSA:
        return {{CKA_MODULUS, X}, {CKA_MODULUS_BITS, N}, {CKA_PUBLIC_EXPONENT, X}};
    // Edwards keys hold their curve and point in the same attributes as EC keys.
    case CKK_EC:
    case CKK_EC_EDWARDS:
        return {{CKA_EC_PARAMS, X}, {CKA_EC_POINT, X}};
    case CKK_GOSTR3410:
        return GostAttributes();
    default:
        return {};
    }
}

// The first of the private key's parts. It ends with CKA_SECONDARY_AUTH, whose value tells whether
// PrivateKeyAuthPinFlags() applies; the usage flags and the type's own attributes come from
// separate functions.
AttributeList PrivateKeyAttributes(bool vendor)
{
    AttributeList list = StorageAttributes(vendor);
    Append(list, KeyAttributes());
    if (vendor)
        Append(list, {{ETCKA_CAPI_KEY_CONTAINER, U}, {ETCKA_PIN_ROLE_ID, N}, {ETCKA_CAPI_KEYSIGNATURE, B},
                      {ETCKA_KSP, B}, {ETCKA_IDSIGN, B}, {ETCKA_IDENTRUS_IDENTITY_PROTECT, B},
                      {ETCKA_ALWAYS_LOGIN_USER, B}, {ETCKA_KEY_TOUCH_SENSE_PROTECT, B, true}});
    Append(list, {{CKA_SUBJECT, X}, {CKA_SENSITIVE, B}, {CKA_SECONDARY_AUTH, B}});
    return list;
}

// Kept out of the lists because PKCS#11 gives these flags a meaning only when CKA_SECONDARY_AUTH
// is true: the caller can decide after reading that one.
AttributeEntry PrivateKeyAuthPinFlags()
{
    return {CKA_AUTH_PIN_FLAGS, M};
}

AttributeList PrivateKeyUsageAttributes()
{
    return {{CKA_DECRYPT, B},           {CKA_SIGN, B},           {CKA_SIGN_RECOVER, B},
            {CKA_UNWRAP, B},            {CKA_EXTRACTABLE, B},    {CKA_ALWAYS_SENSITIVE, B},
            {CKA_NEVER_EXTRACTABLE, B}, {CKA_WRAP_WITH_TRUSTED, B}, {CKA_UNWRAP_TEMPLATE, M},
            {CKA_ALWAYS_AUTHENTICATE, B}, {CKA_PUBLIC_KEY_INFO, X}};
}

// Secret parts are listed whatever the key's flags say. For a sensitive or unextractable key a
// module answers CKR_ATTRIBUTE_SENSITIVE for them, so whoever reads this list must expect single
// attributes to fail.
AttributeList PrivateKeyTypeAttributes(CK_KEY_TYPE type, bool vendor)
{
    switch (type)
    {
    case CKK_RSA:
    {
        // Built in steps because the vendor's counter goes before the modulus.
        AttributeList list;
        if (vendor)
            list.push_back({ETCKA_USAGE_COUNTER, N, true});
        Append(list, {{CKA_MODULUS, X}, {CKA_PUBLIC_EXPONENT, X}, {CKA_PRIVATE_EXPONENT, X}, {CKA_PRIME_1, X},
                      {CKA_PRIME_2, X}, {CKA_EXPONENT_1, X}, {CKA_EXPONENT_2, X}, {CKA_COEFFICIENT, X}});
        return list;
    }
    case CKK_EC:
    case CKK_EC_EDWARDS:
        return {{CKA_EC_PARAMS, X}, {CKA_VALUE, X}};
    case CKK_GOSTR3410:
        return GostAttributes();
    default:
        return {};
    }
}

// CKA_VALUE_LEN is not in this list, as not every key type has it; see SecretKeyHasValueLength().
AttributeList SecretKeyAttributes(bool vendor)
{
    AttributeList list = StorageAttributes(vendor);
    Append(list, KeyAttributes());
    if (vendor)
        list.push_back({ETCKA_PIN_ROLE_ID, N});
    Append(list, {{CKA_SENSITIVE, B},     {CKA_ENCRYPT, B},           {CKA_DECRYPT, B},
                  {CKA_SIGN, B},          {CKA_VERIFY, B},            {CKA_WRAP, B},
                  {CKA_UNWRAP, B},        {CKA_EXTRACTABLE, B},       {CKA_ALWAYS_SENSITIVE, B},
                  {CKA_NEVER_EXTRACTABLE, B}, {CKA_CHECK_VALUE, X},   {CKA_WRAP_WITH_TRUSTED, B},
                  {CKA_TRUSTED, B},       {CKA_WRAP_TEMPLATE, M},     {CKA_UNWRAP_TEMPLATE, M},
                  {CKA_VALUE, X}});
    return list;
}

// The table names the exceptions, so a type it does not know, a vendor's own included, gives true:
// CKK_AES gives true, CKK_DES3 false.
bool SecretKeyHasValueLength(CK_KEY_TYPE type)
{
    static const CK_KEY_TYPE fixedLength[] = {CKK_DES,      CKK_DES2,  CKK_DES3,  CKK_CAST,    CKK_CAST3,
                                              CKK_CAST128,    CKK_IDEA,  CKK_SKIPJACK, CKK_BATON, CKK_JUNIPER,
                                              CKK_SECURID,  CKK_HOTP,  CKK_ACTI,  CKK_SEED,    CKK_GOST28147};
    return std::find(std::begin(fixedLength), std::end(fixedLength), type) == std::end(fixedLength);
}

// p11-kit's trust assertions (a certificate anchored, pinned or distrusted
// for one purpose) and their attributes.
// PKCS#11 3.0's profile objects, which the platform header lacks.
constexpr CK_OBJECT_CLASS kProfile = 0x00000009UL;
constexpr CK_ATTRIBUTE_TYPE kProfileId = 0x00000601UL;
constexpr CK_OBJECT_CLASS kTrustAssertion = CKO_X_VENDOR + 100;
constexpr CK_ATTRIBUTE_TYPE kAssertionType = CKA_X_VENDOR + 1;
constexpr CK_ATTRIBUTE_TYPE kAssertionCertificate = CKA_X_VENDOR + 2;
constexpr CK_ATTRIBUTE_TYPE kAssertionPurpose = CKA_X_VENDOR + 3;
constexpr CK_ATTRIBUTE_TYPE kAssertionPeer = CKA_X_VENDOR + 4;

// CKA_CLASS comes first here, while the lists of the classes with a folder of their own leave it
// out. A class matching none of the branches gets just its class and the storage attributes.
AttributeList OtherObjectAttributes(CK_OBJECT_CLASS objectClass, bool vendor)
{
    AttributeList list = {{CKA_CLASS, M}};
    Append(list, StorageAttributes(vendor));
    if (objectClass == CKO_NSS_TRUST)
    {
        Append(list, {{CKA_ISSUER, X}, {CKA_SERIAL_NUMBER, X}, {CKA_CERT_SHA1_HASH, X}, {CKA_CERT_MD5_HASH, X}});
        // Relies on the trust attributes having consecutive numbers: every number from the first
        // to the last is listed. CKA_TRUST_STEP_UP_APPROVED is added apart because it is a
        // boolean, not a named trust value.
        for (CK_ATTRIBUTE_TYPE type = CKA_TRUST_DIGITAL_SIGNATURE; type <= CKA_TRUST_TIME_STAMPING; ++type)
            list.push_back({type, M});
        list.push_back({CKA_TRUST_STEP_UP_APPROVED, B});
    }
    else if (objectClass == kTrustAssertion)
    {
        Append(list, {{CKA_ID, X}, {kAssertionType, M}, {kAssertionPurpose, A}, {kAssertionPeer, A, true},
                      {kAssertionCertificate, X}});
    }
    else if (objectClass == kProfile)
    {
        list.push_back({kProfileId, M});
    }
    else if (objectClass == CKO_X_CERTIFICATE_EXTENSION)
    {
        Append(list, {{CKA_OBJECT_ID, X}, {CKA_VALUE, X}, {CKA_PUBLIC_KEY_INFO, X, true}});
    }
    return list;
}

// These six match the folder classes in ObjectItemData.h; any other class is for
// COtherObjectFolder and OtherObjectAttributes(). The two sides must stay in step when a class is
// added.
bool IsFolderClass(CK_OBJECT_CLASS objectClass)
{
    switch (objectClass)
    {
    case CKO_DATA:
    case CKO_CERTIFICATE:
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
    case CKO_SECRET_KEY:
    case CKO_HW_FEATURE:
        return true;
    default:
        return false;
    }
}

AttributeList DataObjectAttributes(bool vendor)
{
    AttributeList list = StorageAttributes(vendor);
    Append(list, {{CKA_APPLICATION, U}, {CKA_OBJECT_ID, X}, {CKA_VALUE, X}});
    if (vendor)
        list.push_back({ETCKA_PIN_ROLE_ID, N});
    return list;
}

// Each entry pairs a feature type, to be searched for with ForHWFeature(), with the attributes of
// its objects. The lists are separate because the same attribute can differ in kind: CKA_VALUE is
// bytes for a counter but text for a clock.
std::vector<HWFeatureSearch> HWFeatureSearches(bool vendor)
{
    std::vector<HWFeatureSearch> searches = {
        {CKH_MONOTONIC_COUNTER, {{CKA_RESET_ON_INIT, B}, {CKA_HAS_RESET, B}, {CKA_VALUE, X}}},
        {CKH_CLOCK, {{CKA_VALUE, A}}},
        {CKH_USER_INTERFACE,
         {{CKA_PIXEL_X, N}, {CKA_PIXEL_Y, N}, {CKA_RESOLUTION, N}, {CKA_CHAR_ROWS, N}, {CKA_CHAR_COLUMNS, N},
          {CKA_COLOR, B}, {CKA_BITS_PER_PIXEL, N}, {CKA_CHAR_SETS, U}, {CKA_ENCODING_METHODS, U},
          {CKA_MIME_TYPES, U}}},
    };
    // The vendor's types have an empty attribute list: they can be searched for, but name nothing
    // to read.
    if (vendor)
        for (CK_HW_FEATURE_TYPE type : {0x80005002UL, 0x80005008UL, 0x80005003UL, 0x8000500AUL, 0x80005004UL,
                                        0x80005005UL, 0x80005009UL, 0x8000500CUL, 0x80005006UL, 0x80005007UL})
            searches.push_back({type, {}});
    return searches;
}

// ---- Search templates ---------------------------------------------------------

SearchTemplate::SearchTemplate(SearchTemplate&& other) noexcept
    : m_class(other.m_class), m_token(other.m_token), m_feature(other.m_feature), m_id(std::move(other.m_id)),
      m_secondType(other.m_secondType), m_count(other.m_count), m_anyClass(other.m_anyClass)
{
    // The entries are built again instead of being taken from `other`: its pointers lead to its
    // own members and would dangle once it is gone. This is what lets the For... functions return
    // a local template by value.
    Point();
}

// Fills the entries with the addresses of this object's own members. It must run after the last
// change to the fields and again at each new address; assigning m_id later could leave its entry
// pointing at freed memory.
void SearchTemplate::Point()
{
    // Without a class the token flag moves to the first entry. ForAnyClass() counts that entry
    // only when the mode asks for token or session objects.
    if (m_anyClass)
    {
        m_entries[0] = {CKA_TOKEN, &m_token, sizeof(m_token)};
        m_entries[1] = {};
        return;
    }
    m_entries[0] = {CKA_CLASS, &m_class, sizeof(m_class)};
    switch (m_secondType)
    {
    case CKA_TOKEN:
        m_entries[1] = {CKA_TOKEN, &m_token, sizeof(m_token)};
        break;
    case CKA_HW_FEATURE_TYPE:
        m_entries[1] = {CKA_HW_FEATURE_TYPE, &m_feature, sizeof(m_feature)};
        break;
    case CKA_ID:
        // For an empty ID the length is 0 and data() may be null.
        m_entries[1] = {CKA_ID, m_id.data(), static_cast<CK_ULONG>(m_id.size())};
        break;
    default:
        m_entries[1] = {};
        break;
    }
}

// TokenObjects gives two conditions, the class and CKA_TOKEN true; SessionObjects the same with
// CKA_TOKEN false. Any other mode gives the class alone, which matches both sorts.
SearchTemplate SearchTemplate::ForClass(CK_OBJECT_CLASS cls, SearchMode mode)
{
    SearchTemplate t;
    t.m_class = cls;
    t.m_count = 1;
    if (mode == TokenObjects || mode == SessionObjects)
    {
        t.m_token = mode == TokenObjects ? CK_TRUE : CK_FALSE;
        t.m_secondType = CKA_TOKEN;
        t.m_count = 2;
    }
    t.Point();
    return t;
}

SearchTemplate SearchTemplate::ForAnyClass(SearchMode mode)
{
    SearchTemplate t;
    t.m_anyClass = true;
    if (mode == TokenObjects || mode == SessionObjects)
    {
        t.m_token = mode == TokenObjects ? CK_TRUE : CK_FALSE;
        t.m_count = 1;
    }
    t.Point();
    return t;
}

// The class must be in the template beside the feature type: PKCS#11 leaves hardware features out
// of a search that does not ask for CKO_HW_FEATURE.
SearchTemplate SearchTemplate::ForHWFeature(CK_HW_FEATURE_TYPE type)
{
    SearchTemplate t;
    t.m_class = CKO_HW_FEATURE;
    t.m_feature = type;
    t.m_secondType = CKA_HW_FEATURE_TYPE;
    t.m_count = 2;
    t.Point();
    return t;
}

SearchTemplate SearchTemplate::ForKeyWithId(CK_OBJECT_CLASS cls, const std::vector<CK_BYTE>& id)
{
    SearchTemplate t;
    t.m_class = cls;
    // A copy, since the entry points at it: the caller's vector need not outlive the template.
    t.m_id = id;
    t.m_secondType = CKA_ID;
    t.m_count = 2;
    t.Point();
    return t;
}

// ---- Labels and lines ------------------------------------------------------------

wxString FolderLabel(SearchMode style, const wxString& name, int32_t total, int32_t token)
{
    // `total` comes before `token` here, the reverse of CObjectFolder's constructor; both are
    // int32_t, so a mix-up compiles.
    const wxString count = wxString::Format("%d", total);
    switch (style)
    {
    // The session count is the difference: total 12 and token 3 give "12 Certificates (3 in token,
    // 9 in session)". The other styles ignore `token`.
    case AllObjects:
        return count + " " + name + " (" + wxString::Format("%d", token) + " in token, " +
               wxString::Format("%d", total - token) + " in session)";
    case TokenObjects:
        return count + " Token " + name;
    case SessionObjects:
        return count + " Session " + name;
    case CountOnly:
    default:
        return count + " " + name;
    }
}

// To be called only when an answer is known to be bad: 12 found for 10 asked reports the count,
// and anything not above `asked` is reported as a handle of 0.
wxString FindAnswerProblem(CK_ULONG found, CK_ULONG asked)
{
    if (found > asked)
        return wxString::Format("module returned %lu handles for %lu asked", found, asked);
    return "module returned the invalid handle 0";
}

wxString ObjectNodeLabel(CK_OBJECT_HANDLE handle)
{
    return Hex8(handle);
}

// The label wins over the ID, and is cut at kNodeNameMax with "..." after it. An ID is never cut:
// with two digits to a byte, one longer than kShortIdBytes is left out, and the node shows its
// handle alone.
wxString ObjectNodeLabel(CK_OBJECT_HANDLE handle, const wxString& label, const wxString& idHex)
{
    wxString text = Hex8(handle);
    if (!label.empty())
    {
        text << " (" << label.Left(kNodeNameMax);
        if (label.length() > kNodeNameMax)
            text << "...";
        text << ")";
    }
    else if (!idHex.empty() && idHex.length() <= 2 * kShortIdBytes)
    {
        text << " (ID " << idHex << ")";
    }
    return text;
}

wxString AttributeNamePart(const wxString& line)
{
    // The first "= " ends the name, so one inside the value does no harm: "CKA_LABEL = a= b" gives
    // "CKA_LABEL = ". A line without it gives an empty text.
    const size_t at = line.find("= ");
    return at == wxString::npos ? wxString() : line.Left(at + 2);
}

// The limit counts name and value together, and a cut leaves no mark. A cut line no longer ends
// with the whole value, which is when CObjectAttrItemData::ForLine() keeps the value apart.
wxString AttributeLineWith(const wxString& namePart, const wxString& value)
{
    wxString line = namePart + value;
    if (line.length() > kAttributeLineMax)
        line.Truncate(kAttributeLineMax);
    return line;
}

// A line with no "=", or with nothing after it, comes back whole. Just one blank after the "=" is
// dropped, so a value that starts with a blank of its own keeps it.
wxString ValueTextOfLine(const wxString& line)
{
    const size_t at = line.find('=');
    if (at == wxString::npos || at + 1 >= line.length())
        return line;
    wxString value = line.Mid(at + 1);
    if (value.StartsWith(" "))
        value.erase(0, 1);
    return value;
}

wxString ValueTooLongText(size_t bytes)
{
    return wxString::Format("The value has %zu bytes: too long to show here.\n"
                            "\"Export Attribute Value...\" in the Objects menu or in the line's context menu "
                            "saves it to a file.",
                            bytes);
}

// ---- Editing ------------------------------------------------------------------------

bool IsTextEditAttribute(CK_ATTRIBUTE_TYPE type)
{
    return type == CKA_LABEL || type == CKA_APPLICATION;
}

// An attribute that is neither here nor in IsTextEditAttribute() is parsed as hexadecimal, so one
// to be typed as TRUE or FALSE has to be listed here.
bool IsBooleanEditAttribute(CK_ATTRIBUTE_TYPE type)
{
    switch (type)
    {
    case CKA_TRUSTED:
    case CKA_SENSITIVE:
    case CKA_ENCRYPT:
    case CKA_DECRYPT:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_SIGN:
    case CKA_SIGN_RECOVER:
    case CKA_VERIFY:
    case CKA_VERIFY_RECOVER:
    case CKA_DERIVE:
    case CKA_EXTRACTABLE:
        return true;
    default:
        return false;
    }
}

// Case counts in a text, where "Key" and "key" are different values, but not in a boolean or in
// hexadecimal, where "0a" and "0A" are the same byte.
bool EditLeavesValue(CK_ATTRIBUTE_TYPE type, const wxString& text, const wxString& oldValue)
{
    if (IsTextEditAttribute(type))
        return text == oldValue;
    return text.IsSameAs(oldValue, false);
}

// `value` is to be used only when the result is Ok. The attribute's type picks the reading: text,
// boolean, or else hexadecimal.
EditValueStatus ParseEditedValue(CK_ATTRIBUTE_TYPE type, const wxString& text, std::vector<CK_BYTE>& value)
{
    value.clear();
    if (IsTextEditAttribute(type))
    {
        // The buffer needs a name, as both pointers below must come from the same live conversion.
        // The length leaves out the terminating zero, and an empty text gives an empty value.
        const wxScopedCharBuffer utf8 = text.utf8_str();
        value.assign(utf8.data(), utf8.data() + utf8.length());
        return EditValueStatus::Ok;
    }
    if (IsBooleanEditAttribute(type))
    {
        if (text.IsSameAs("TRUE", false))
            value.push_back(1);
        else if (text.IsSameAs("FALSE", false))
            value.push_back(0);
        else
            return EditValueStatus::BadBoolean;
        return EditValueStatus::Ok;
    }
    wxString digits = text;
    // Digits may be grouped or spread over lines: "0A 1B", a line break and "2C" become "0A1B2C",
    // three bytes.
    for (const wxChar* blank : {L" ", L"\t", L"\r", L"\n"})
        digits.Replace(blank, wxEmptyString);
    // Checked after the blanks are gone and before the digits themselves: "0A1" and "0G1" are both
    // reported as odd, while "0G" gets as far as BadDigits.
    if (digits.length() % 2 != 0)
        return EditValueStatus::OddDigits;
    if (!HexToBytes(digits, value))
        return EditValueStatus::BadDigits;
    return EditValueStatus::Ok;
}
