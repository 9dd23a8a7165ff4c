// What the object browser reads and writes, without any control: the attribute
// lists of each object class and type, the search templates, the folder labels
// and the parsing of an edited attribute value.
#pragma once

#include "vocab/AttributeValues.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

// Kind of a node of the object tree, stored in its item data.
enum ObjectNodeKind : int32_t
{
    CertificateNode = 0,
    PublicKeyNode = 1,
    PrivateKeyNode = 2,
    DataObjectNode = 3,
    SecretKeyNode = 4,
    HWFeatureNode = 5,
    OtherObjectNode = 6,
    PublicKeyLinkNode = 7,
    PrivateKeyLinkNode = 8,
    AttributeNode = 11,
    CertificateFolderNode = 12,
    PublicKeyFolderNode = 13,
    PrivateKeyFolderNode = 14,
    DataObjectFolderNode = 15,
    SecretKeyFolderNode = 16,
    HWFeatureFolderNode = 17,
    OtherObjectFolderNode = 18,
};

// Which objects a search lists; the folder label styles use the same numbers
// and add CountOnly for the hardware feature folder.
enum SearchMode : int32_t
{
    AllObjects = 0,
    TokenObjects = 1,
    SessionObjects = 2,
    CountOnly = 3,
};

// Images of the object tree's image list.
enum ObjectImage
{
    OBJECT_IMG_WARNING = 0,
    OBJECT_IMG_ERROR = 1,
    OBJECT_IMG_CERTIFICATE_FOLDER = 2,
    OBJECT_IMG_CERTIFICATE = 3,
    OBJECT_IMG_CERTIFICATE_ATTRIBUTE = 4,
    OBJECT_IMG_PUBLIC_KEY_FOLDER = 5,
    OBJECT_IMG_PUBLIC_KEY = 6,
    OBJECT_IMG_PUBLIC_KEY_ATTRIBUTE = 7,
    OBJECT_IMG_PRIVATE_KEY_FOLDER = 8,
    OBJECT_IMG_PRIVATE_KEY = 9,
    OBJECT_IMG_PRIVATE_KEY_ATTRIBUTE = 10,
    OBJECT_IMG_DATA_FOLDER = 11,
    OBJECT_IMG_DATA = 12,
    OBJECT_IMG_DATA_ATTRIBUTE = 13,
    OBJECT_IMG_SECRET_KEY_FOLDER = 14,
    OBJECT_IMG_SECRET_KEY = 15,
    OBJECT_IMG_SECRET_KEY_ATTRIBUTE = 16,
    OBJECT_IMG_PUBLIC_KEY_LINK = 17,
    OBJECT_IMG_PRIVATE_KEY_LINK = 18,
};

// Vendor-defined attributes read when the module's maker defines them.
constexpr CK_ATTRIBUTE_TYPE ETCKA_CERTIFICATE_FNAME = 0x8000000CUL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_CERTIFICATE_ARCHIVED = 0x8000000DUL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_CAPI_KEY_CONTAINER = 0x80001301UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_CAPI_KEYSIGNATURE = 0x80001302UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_IDSIGN = 0x80001303UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_KSP = 0x80001304UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_IDENTRUS_IDENTITY_PROTECT = 0x80001305UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_ALWAYS_LOGIN_USER = 0x80001306UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_DESTROYABLE = 0x80001403UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_USAGE_COUNTER = 0x80001406UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_PIN_ROLE_ID = 0x80001219UL;
constexpr CK_ATTRIBUTE_TYPE ETCKA_KEY_TOUCH_SENSE_PROTECT = 0x80001E03UL;

// One attribute of a list: its type, how it is read, and whether its node is
// added only when the read succeeds.
struct AttributeEntry
{
    CK_ATTRIBUTE_TYPE type;
    AttributeValueKind kind;
    bool ifReadable = false;
};
using AttributeList = std::vector<AttributeEntry>;

// Certificates: the attributes every certificate has, ending with the vendor
// rows; then those of its certificate type (empty for an unknown type).
AttributeList CertificateAttributes(bool vendor);
AttributeList CertificateTypeAttributes(CK_CERTIFICATE_TYPE type);

// Public keys: the common attributes (CKA_KEY_TYPE among them), then those of
// the key type.
AttributeList PublicKeyAttributes(bool vendor);
AttributeList PublicKeyTypeAttributes(CK_KEY_TYPE type);

// Private keys: the attributes up to CKA_SECONDARY_AUTH; CKA_AUTH_PIN_FLAGS when
// that was read TRUE; the usage attributes; then those of the key type.
AttributeList PrivateKeyAttributes(bool vendor);
AttributeEntry PrivateKeyAuthPinFlags();
AttributeList PrivateKeyUsageAttributes();
AttributeList PrivateKeyTypeAttributes(CK_KEY_TYPE type, bool vendor);

// Secret keys: the list; CKA_VALUE_LEN follows for key types of variable length.
AttributeList SecretKeyAttributes(bool vendor);
bool SecretKeyHasValueLength(CK_KEY_TYPE type);

AttributeList DataObjectAttributes(bool vendor);

// Objects of the other classes: the class, the attributes every object class
// starts with, then what the class adds (an NSS trust object's certificate and
// trust values, a certificate extension's identifier and value).
AttributeList OtherObjectAttributes(CK_OBJECT_CLASS objectClass, bool vendor);
// The classes that have folders of their own (hardware features included).
bool IsFolderClass(CK_OBJECT_CLASS objectClass);

// Hardware feature types searched, in order, each with its attribute list.
struct HWFeatureSearch
{
    CK_HW_FEATURE_TYPE type;
    AttributeList attributes;
};
std::vector<HWFeatureSearch> HWFeatureSearches(bool vendor);

// A search template whose values live as long as the template. Not copyable:
// the entries point into the object itself.
class SearchTemplate
{
public:
    // {CKA_CLASS = cls} and, for the token and session modes, {CKA_TOKEN}.
    static SearchTemplate ForClass(CK_OBJECT_CLASS cls, SearchMode mode);
    // Every object: nothing, or {CKA_TOKEN} for the token and session modes.
    static SearchTemplate ForAnyClass(SearchMode mode);
    // {CKA_CLASS = CKO_HW_FEATURE, CKA_HW_FEATURE_TYPE = type}.
    static SearchTemplate ForHWFeature(CK_HW_FEATURE_TYPE type);
    // {CKA_CLASS = cls, CKA_ID = id}: the key that belongs to a certificate.
    static SearchTemplate ForKeyWithId(CK_OBJECT_CLASS cls, const std::vector<CK_BYTE>& id);

    SearchTemplate(SearchTemplate&& other) noexcept;
    SearchTemplate(const SearchTemplate&) = delete;
    SearchTemplate& operator=(const SearchTemplate&) = delete;

    CK_ATTRIBUTE* Entries() { return m_entries; }
    CK_ULONG Count() const { return m_count; }

private:
    SearchTemplate() = default;
    void Point();

    CK_OBJECT_CLASS m_class = 0;
    CK_BBOOL m_token = CK_FALSE;
    CK_HW_FEATURE_TYPE m_feature = 0;
    std::vector<CK_BYTE> m_id;
    CK_ATTRIBUTE_TYPE m_secondType = 0;
    CK_ATTRIBUTE m_entries[2] = {};
    CK_ULONG m_count = 0;
    bool m_anyClass = false;
};

// Folder label: "%d %s (%d in token, %d in session)", "%d Token %s",
// "%d Session %s" or "%d %s" by style.
wxString FolderLabel(SearchMode style, const wxString& name, int32_t total, int32_t token);

// What is wrong with a C_FindObjects answer to a call that asked for `asked`
// handles: `found` handles, more than asked, or the invalid handle 0 among
// them. Names the module's fault, e.g. "module returned 6 handles for 1 asked".
wxString FindAnswerProblem(CK_ULONG found, CK_ULONG asked = 1);

// Object and link node label: the handle as "0x%.8X".
wxString ObjectNodeLabel(CK_OBJECT_HANDLE handle);
// An object node's label with what names the object after the handle:
// "0x%.8X (label)" for a non-empty CKA_LABEL (cut after kNodeNameMax
// characters), else "0x%.8X (ID hex)" for a CKA_ID of at most kShortIdBytes
// bytes given in hexadecimal, else the handle alone.
constexpr size_t kNodeNameMax = 80;
constexpr size_t kShortIdBytes = 16;
wxString ObjectNodeLabel(CK_OBJECT_HANDLE handle, const wxString& label, const wxString& idHex);

// The "NAME = " part of an attribute line (up to and including the first
// "= "), or "" when the line has none.
wxString AttributeNamePart(const wxString& line);
// An attribute line from its name part and a value, cut like every attribute line.
wxString AttributeLineWith(const wxString& namePart, const wxString& value);
// What the value field shows for a line without attribute data: the text after
// the first "=" less one leading blank, or the whole line when there is no "="
// or nothing after it.
wxString ValueTextOfLine(const wxString& line);

// The most characters the "Value :" field is filled with. The toolkit lays a
// text out as it is set, at about 3 microseconds a character: this many take
// under a second, a megabyte of text held the window for over three, and a
// 100 MB value (200 million digits) would take gigabytes as well.
constexpr size_t kValueFieldTextMax = 256 * 1024;
// What the field says instead for a value of `bytes` bytes whose text is longer.
wxString ValueTooLongText(size_t bytes);

// Attribute types written as text, and the twelve written as TRUE/FALSE.
bool IsTextEditAttribute(CK_ATTRIBUTE_TYPE type);
bool IsBooleanEditAttribute(CK_ATTRIBUTE_TYPE type);
// True when the edited text leaves the value as it was: text attributes compare
// exactly, the others without regard to case.
bool EditLeavesValue(CK_ATTRIBUTE_TYPE type, const wxString& text, const wxString& oldValue);

enum class EditValueStatus
{
    Ok,
    BadBoolean,   // a TRUE/FALSE attribute given other text
    OddDigits,    // an odd number of hexadecimal characters
    BadDigits,    // other characters, or nothing at all
};
// Builds the value to write from the edited text: UTF-8 bytes (no NUL) for text
// attributes, one byte 1/0 for TRUE/FALSE, bytes from hexadecimal (blanks,
// tabs and line breaks ignored) for the rest.
EditValueStatus ParseEditedValue(CK_ATTRIBUTE_TYPE type, const wxString& text, std::vector<CK_BYTE>& value);
