/*
 * Turns the raw bytes of PKCS#11 attributes into display lines, value texts and typed values.
 * RenderLine joins the attribute's name to the text from AttributeValueText, which picks a
 * formatter by the caller's kind; a character limit travels down to the formatters of long values
 * and a completeness flag comes back. AttributeStructText is a second notation, chosen by
 * attribute type and length, and it calls itself through TemplateText for nested templates. The
 * state kept between calls is a per-thread cache of attribute names.
 */
#include "vocab/AttributeValues.h"

#include "vocab/CurveNames.h"
#include "vocab/X509Text.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"
#include "vocab/Utf8Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace
{
bool IsIn(CK_ATTRIBUTE_TYPE type, std::initializer_list<CK_ATTRIBUTE_TYPE> set)
{
    return std::find(set.begin(), set.end(), type) != set.end();
}

// This table and the byte string, number and text tables below steer AttributeStructText alone;
// AttributeValueText goes by the kind its caller passes.
bool IsBooleanAttribute(CK_ATTRIBUTE_TYPE type)
{
    return IsIn(type, {CKA_TOKEN, CKA_PRIVATE, CKA_TRUSTED, CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP,
                       CKA_UNWRAP, CKA_SIGN, CKA_SIGN_RECOVER, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_DERIVE,
                       CKA_EXTRACTABLE, CKA_LOCAL, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_MODIFIABLE,
                       CKA_COPYABLE, CKA_DESTROYABLE, CKA_ALWAYS_AUTHENTICATE, CKA_WRAP_WITH_TRUSTED,
                       CKA_OTP_USER_FRIENDLY_MODE, CKA_RESET_ON_INIT, CKA_HAS_RESET, CKA_COLOR});
}

bool IsByteStringAttribute(CK_ATTRIBUTE_TYPE type)
{
    return IsIn(type, {CKA_VALUE, CKA_OBJECT_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_AC_ISSUER, CKA_OWNER,
                       CKA_ATTR_TYPES, CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY,
                       CKA_CHECK_VALUE, CKA_SUBJECT, CKA_ID, CKA_MODULUS, CKA_PUBLIC_EXPONENT,
                       CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                       CKA_COEFFICIENT, CKA_PUBLIC_KEY_INFO, CKA_PRIME, CKA_SUBPRIME, CKA_BASE, CKA_EC_PARAMS,
                       CKA_EC_POINT, CKA_OTP_SERVICE_LOGO, CKA_OTP_COUNTER, CKA_GOSTR3410_PARAMS,
                       CKA_GOSTR3411_PARAMS, CKA_GOST28147_PARAMS, CKA_REQUIRED_CMS_ATTRIBUTES,
                       CKA_DEFAULT_CMS_ATTRIBUTES, CKA_SUPPORTED_CMS_ATTRIBUTES});
}

bool IsNumberAttribute(CK_ATTRIBUTE_TYPE type)
{
    return IsIn(type, {CKA_MODULUS_BITS, CKA_PRIME_BITS, CKA_SUB_PRIME_BITS, CKA_VALUE_BITS, CKA_VALUE_LEN,
                       CKA_OTP_FORMAT, CKA_OTP_LENGTH, CKA_OTP_CHALLENGE_REQUIREMENT, CKA_OTP_TIME_REQUIREMENT,
                       CKA_OTP_COUNTER_REQUIREMENT, CKA_OTP_PIN_REQUIREMENT, CKA_PIXEL_X, CKA_PIXEL_Y,
                       CKA_RESOLUTION, CKA_CHAR_ROWS, CKA_CHAR_COLUMNS, CKA_BITS_PER_PIXEL});
}

bool IsTextAttribute(CK_ATTRIBUTE_TYPE type)
{
    return IsIn(type, {CKA_LABEL, CKA_APPLICATION, CKA_URL, CKA_OTP_USER_IDENTIFIER, CKA_OTP_SERVICE_IDENTIFIER,
                       CKA_OTP_SERVICE_LOGO_TYPE, CKA_OTP_TIME, CKA_CHAR_SETS, CKA_ENCODING_METHODS,
                       CKA_MIME_TYPES});
}

// The value of these types is an array of CK_ATTRIBUTE records, so both notations render it
// element by element.
bool IsTemplateAttribute(CK_ATTRIBUTE_TYPE type)
{
    return type == CKA_WRAP_TEMPLATE || type == CKA_UNWRAP_TEMPLATE || type == CKA_DERIVE_TEMPLATE;
}

// Copies the bytes because `data` may not be aligned for a CK_ULONG. The caller must have checked
// that sizeof(CK_ULONG) bytes are there.
CK_ULONG ReadULong(const void* data)
{
    CK_ULONG number;
    std::memcpy(&number, data, sizeof(number));
    return number;
}

// CKA_PROFILE_ID of PKCS#11 3.0, which the platform header lacks.
constexpr CK_ATTRIBUTE_TYPE kAttributeProfileId = 0x00000601UL;
// NSS's trust attributes from CKA_TRUST_DIGITAL_SIGNATURE to
// CKA_TRUST_TIME_STAMPING (CK_TRUST values), and p11-kit's assertion type.
constexpr CK_ATTRIBUTE_TYPE kAttributeTrustFirst = 0xCE536351UL;
constexpr CK_ATTRIBUTE_TYPE kAttributeTrustLast = 0xCE53635FUL;
constexpr CK_ATTRIBUTE_TYPE kAttributeAssertionType = 0xD8444701UL;

// The name of a CK_ULONG-valued attribute, or false when the type has none.
bool NamedULongText(CK_ATTRIBUTE_TYPE type, CK_ULONG number, wxString& text)
{
    switch (type)
    {
    case CKA_CLASS:
        text = ObjectClassName(number);
        return true;
    case CKA_KEY_TYPE:
        text = KeyTypeName(number);
        return true;
    case CKA_CERTIFICATE_TYPE:
        text = CertificateTypeName(number);
        return true;
    case CKA_CERTIFICATE_CATEGORY:
        text = CertificateCategoryName(number);
        return true;
    case CKA_JAVA_MIDP_SECURITY_DOMAIN:
        text = SecurityDomainName(number);
        return true;
    case CKA_NAME_HASH_ALGORITHM:
    case CKA_KEY_GEN_MECHANISM:
    case ETCKA_PBA_MECHANISM:
        text = MechanismName(number);
        return true;
    case CKA_AUTH_PIN_FLAGS:
        text = TokenFlagsText(number);
        return true;
    case CKA_HW_FEATURE_TYPE:
        text = HWFeatureTypeName(number);
        return true;
    case kAttributeProfileId:
        text = ProfileName(number);
        return true;
    case kAttributeAssertionType:
        text = AssertionTypeName(number);
        return true;
    default:
        // The trust attributes form a range, both ends included, which case labels cannot express.
        // For other types `text` is left as it was.
        if (type >= kAttributeTrustFirst && type <= kAttributeTrustLast)
        {
            text = TrustValueName(number);
            return true;
        }
        return false;
    }
}

// Value texts are made whole, or only up to a limit: at least `limit` + 1
// characters of a longer text, so that a cut line reads the same as one cut
// from the whole text, without the cost of the rest. `complete` tells which.
constexpr size_t kNoLimit = SIZE_MAX;

// Multiplies, but stops at SIZE_MAX instead of wrapping round to a smaller number. `factor` must
// not be zero.
size_t SaturatedTimes(size_t value, size_t factor)
{
    return value > SIZE_MAX / factor ? SIZE_MAX : value * factor;
}

// Bytes of a multibyte text that surely hold `limit` + 1 characters, when the
// text has that many: no character takes more than four bytes in UTF-8.
size_t TextPrefixBytes(size_t limit)
{
    // kNoLimit is passed on unchanged because adding 1 would wrap it to 0. A limit of 10 gives (10
    // + 1) * 4 = 44 bytes.
    return SaturatedTimes(limit == kNoLimit ? limit : limit + 1, 4);
}

// Text in the local 8-bit encoding, up to the first NUL within `length` bytes.
// Text that does not convert as a whole is "".
wxString LocalText(const CK_BYTE* data, size_t length, size_t limit, bool& complete)
{
    complete = true;
    const auto* chars = reinterpret_cast<const char*>(data);
    // Without a NUL the search ends at chars + length, so the whole value is used.
    const size_t used = std::find(chars, chars + length, '\0') - chars;
    if (used == 0)
        return wxString();
    // With kNoLimit the prefix is SIZE_MAX, so the short path below takes every text.
    const size_t prefix = TextPrefixBytes(limit);
    if (used <= prefix)
        return wxString(chars, wxConvLocal, used);
    // Too long to convert whole: checked whole without keeping the result,
    // then converted up to the prefix. A prefix that splits a multibyte
    // character does not convert; one of the three before it ends on a
    // character boundary.
    if (wxConvLocal.ToWChar(nullptr, 0, chars, used) == wxCONV_FAILED)
        return wxString();
    for (size_t back = 0; back < 4; ++back)
    {
        // The prefix is at least 4 bytes, even for limit 0, so taking off up to 3 cannot wrap.
        const size_t cut = prefix - back;
        if (wxConvLocal.ToWChar(nullptr, 0, chars, cut) == wxCONV_FAILED)
            continue;
        wxString text(chars, wxConvLocal, cut);
        if (text.length() > limit)
        {
            complete = false;
            return text;
        }
        break;
    }
    // An encoding of longer characters: converted whole after all.
    return wxString(chars, wxConvLocal, used);
}

wxString LocalText(const CK_BYTE* data, size_t length)
{
    bool complete;
    return LocalText(data, length, kNoLimit, complete);
}

// Strict UTF-8 up to the first NUL within `length` bytes; invalid text gives "".
wxString Utf8Text(const CK_BYTE* data, size_t length, size_t limit, bool& complete)
{
    complete = true;
    const auto* chars = reinterpret_cast<const char*>(data);
    const size_t used = std::find(chars, chars + length, '\0') - chars;
    const size_t prefix = TextPrefixBytes(limit);
    if (used <= prefix)
        return StrictUtf8(chars, used);
    // The whole text is checked before cutting, so that a bad byte beyond the prefix still gives
    // an empty text, as it does without a limit.
    if (!IsStrictUtf8(chars, used))
        return wxString();
    // Valid as a whole: cut before the character that the prefix splits.
    size_t cut = prefix;
    // Steps back over continuation bytes (10xxxxxx) to the start of a character. With limit 1 the
    // prefix is 8; if a three-byte character follows 7 ASCII bytes, chars[8] is a continuation
    // byte and the cut moves to 7. At most 3 bytes are lost, so at least 4 * limit + 1 remain,
    // which still hold more than `limit` characters. The first look at chars[prefix] is in range
    // because `used` is greater than the prefix.
    while (cut > 0 && (static_cast<unsigned char>(chars[cut]) & 0xC0) == 0x80)
        --cut;
    complete = false;
    return StrictUtf8(chars, cut);
}

// "YYYY-MM-DD" of a CK_DATE (8 bytes).
wxString DateText(const CK_BYTE* data)
{
    CK_DATE date;
    std::memcpy(&date, data, sizeof(date));
    // The fields are characters, not numbers: "20240315" becomes "2024-03-15". Nothing checks the
    // calendar, and a field that starts with NUL comes out empty, so eight zero bytes give "--".
    return LocalText(date.year, sizeof(date.year)) + wxT("-") + LocalText(date.month, sizeof(date.month)) +
           wxT("-") + LocalText(date.day, sizeof(date.day));
}

wxString MechanismListText(const CK_BYTE* data, size_t length, size_t limit = kNoLimit, bool* complete = nullptr)
{
    wxString text;
    // Leftover bytes that do not fill an element are ignored: with 8-byte mechanism types, 20
    // bytes give 2 elements.
    const size_t elements = length / sizeof(CK_MECHANISM_TYPE);
    size_t i = 0;
    // The limit is tested between elements, so the text ends after a whole name and may run past
    // the limit by that name's length.
    for (; i < elements && text.length() <= limit; ++i)
    {
        if (i > 0)
            text += wxT(", ");
        text += MechanismName(ReadULong(data + i * sizeof(CK_MECHANISM_TYPE)));
    }
    // True when the loop ran out of elements, even if the last one took the text past the limit.
    if (complete)
        *complete = i == elements;
    return text;
}

// Works like MechanismListText, with a CK_ATTRIBUTE record as the element.
wxString TemplateText(const CK_BYTE* data, size_t length, size_t limit = kNoLimit, bool* complete = nullptr)
{
    wxString text;
    const size_t elements = length / sizeof(CK_ATTRIBUTE);
    size_t i = 0;
    for (; i < elements && text.length() <= limit; ++i)
    {
        CK_ATTRIBUTE element;
        // This copies the record only. Its pValue still points to memory elsewhere, which must
        // stay valid while the element is rendered.
        std::memcpy(&element, data + i * sizeof(CK_ATTRIBUTE), sizeof(element));
        if (i > 0)
            text += wxT(", ");
        // An element that is itself a template comes back here without a limit, so nested
        // templates are made whole whatever `limit` says.
        text += AttributeStructText(element);
    }
    if (complete)
        *complete = i == elements;
    return text;
}

// Hexadecimal text of the first bytes that give more than `limit` digits.
wxString HexPrefix(const CK_BYTE* data, size_t length, size_t limit, bool& complete)
{
    // Each byte gives two digits, so limit / 2 + 1 bytes always exceed the limit: limits 4 and 5
    // both take 3 bytes, or 6 digits. kNoLimit is halved before the 1 is added, so it does not
    // overflow.
    const size_t shown = std::min(length, limit / 2 + 1);
    complete = shown == length;
    return BytesToHex(data, shown);
}

// Writes the end of a record, closing brace included: the bytes 01 02 give "0102, 2}".
wxString HexForm(const CK_BYTE* data, CK_ULONG length)
{
    return BytesToHex(data, length) + wxString::Format(wxT(", %lu}"), length);
}

wxString CutLine(const wxString& line)
{
    return line.length() > kAttributeLineMax ? line.Left(kAttributeLineMax) : line;
}
} // namespace

wxString NumberValueText(CK_ULONG number)
{
    // Tested first because this value is also above 0x80000000 and would otherwise be shown in
    // hexadecimal. Of the others, 0x7FFFFFFF is the last one shown in decimal.
    if (number == CK_UNAVAILABLE_INFORMATION)
        return wxT("-1");
    if (number >= 0x80000000UL)
        return Hex8(number);
    return wxString::Format(wxT("%lu"), number);
}

// The tests run from special to general, and each return adds the closing brace. A value whose
// length does not suit its type falls through to the hexadecimal form, so its bytes stay visible.
wxString AttributeStructText(const CK_ATTRIBUTE& attribute)
{
    const CK_ATTRIBUTE_TYPE type = attribute.type;
    const CK_ULONG length = attribute.ulValueLen;
    const auto* data = static_cast<const CK_BYTE*>(attribute.pValue);
    wxString text = wxT("{ ") + AttributeTypeName(type) + wxT(", ");

    // No bytes to show, but the length is still told, as in "{ ID, NULL, 20}".
    if (data == nullptr)
    {
        text += wxT("NULL, ");
        if (length == CK_UNAVAILABLE_INFORMATION)
            return text + wxT("CK_UNAVAILABLE_INFORMATION}");
        return text + wxString::Format(wxT("%lu}"), length);
    }
    // The length is a marker here, not a size, so the bytes must not be read; the address is
    // printed in their place. This test has to stay ahead of all the reads below.
    if (length == CK_UNAVAILABLE_INFORMATION)
    {
        return text + wxString::Format(wxT("0x%016llX, "), static_cast<unsigned long long>(
                                                                  reinterpret_cast<std::uintptr_t>(data))) +
               wxT("CK_UNAVAILABLE_INFORMATION}");
    }

    wxString named;
    // The length must match exactly, as ReadULong needs. The two excluded types end in the
    // hexadecimal form here, although AttributeValueText does name them.
    if (length == sizeof(CK_ULONG) && type != ETCKA_PBA_MECHANISM && type != CKA_HW_FEATURE_TYPE &&
        NamedULongText(type, ReadULong(data), named))
        return text + named + wxT("}");
    if (type == CKA_ALLOWED_MECHANISMS && length >= sizeof(CK_MECHANISM_TYPE))
        return text + wxT("{") + MechanismListText(data, length) + wxT("}}");
    // A value shorter than one record would give an empty list, so it is left for the hexadecimal
    // form.
    if (IsTemplateAttribute(type) && length >= sizeof(CK_ATTRIBUTE))
        return text + wxT("{") + TemplateText(data, length) + wxT("}}");
    if ((type == CKA_START_DATE || type == CKA_END_DATE) && length == sizeof(CK_DATE))
        return text + DateText(data) + wxT("}");
    // Any non-zero byte counts as TRUE. A boolean of another length is shown in hexadecimal.
    if (IsBooleanAttribute(type) && length == 1)
        return text + (data[0] != 0 ? wxT("TRUE}") : wxT("FALSE}"));
    if (IsByteStringAttribute(type))
        return text + HexForm(data, length);
    if (IsNumberAttribute(type) && length == sizeof(CK_ULONG))
        return text + wxString::Format(wxT("%lu}"), ReadULong(data));
    if (IsTextAttribute(type))
        return text + StrictUtf8(reinterpret_cast<const char*>(data), length) + wxT("}");
    return text + HexForm(data, length);
}

namespace {
// AttributeTypeName of the types seen last, one per slot: an object search
// renders the same few types over and over, and the lookup walks a long table.
const wxString& CachedAttributeTypeName(CK_ATTRIBUTE_TYPE type)
{
    // The flag tells an unused slot from one that holds type 0, which is CKA_CLASS.
    struct Slot
    {
        CK_ATTRIBUTE_TYPE type = 0;
        bool valid = false;
        wxString name;
    };
    // Each thread has its own slots, so no lock is needed. The returned reference holds its name
    // only until the same thread asks for another type that falls into the same slot.
    thread_local Slot slots[64];
    // Folds higher bits into the low six, so that vendor types, which have the top bit set, do not
    // share a slot with the standard type of the same low bits: 0x00000003 goes to slot 3 and
    // 0x80000003 to slot 2. Types that still collide replace each other.
    Slot& slot = slots[(type ^ (type >> 6) ^ (type >> 31)) & 63];
    if (!slot.valid || slot.type != type)
    {
        slot.name = AttributeTypeName(type);
        slot.type = type;
        slot.valid = true;
    }
    return slot.name;
}
} // namespace

wxString AttributeValueText(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data, size_t length,
                            size_t limit, bool& complete)
{
    complete = true;
    // Returns before any byte is touched, so `data` may be null when the length is 0.
    if (length == 0)
        return wxString();

    // Values too short for their CK_ULONG or CK_DATE are shown as hexadecimal.
    const bool wholeULong = length >= sizeof(CK_ULONG);

    wxString text;
    switch (kind)
    {
    case AttributeValueKind::AnsiText:
        return LocalText(data, length, limit, complete);
    case AttributeValueKind::Utf8Text:
        return Utf8Text(data, length, limit, complete);
    case AttributeValueKind::Number:
        // Number, boolean and date texts are short, so they ignore `limit` and leave `complete`
        // true.
        return wholeULong ? NumberValueText(ReadULong(data)) : BytesToHex(data, length);
    case AttributeValueKind::Bytes:
        return HexPrefix(data, length, limit, complete);
    case AttributeValueKind::Boolean:
        return data[0] != 0 ? wxT("TRUE") : wxT("FALSE");
    case AttributeValueKind::Named:
        if (type == CKA_START_DATE || type == CKA_END_DATE)
            return length >= sizeof(CK_DATE) ? DateText(data) : BytesToHex(data, length);
        if (IsTemplateAttribute(type))
            return TemplateText(data, length, limit, &complete);
        if (type == CKA_ALLOWED_MECHANISMS)
            return MechanismListText(data, length, limit, &complete);
        // A value longer than a CK_ULONG is named by its first bytes alone. A type without names
        // goes on to the hexadecimal form.
        if (wholeULong && NamedULongText(type, ReadULong(data), text))
            return text;
        return HexPrefix(data, length, limit, complete);
    }
    // Reached only when `kind` is none of the enumerators.
    return text;
}

namespace {
// The line of a value, and its value text: whole (`complete`), or only as
// much as the line shows.
AttributeLine RenderLine(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data, size_t length,
                         bool wholeText, bool& complete)
{
    AttributeLine out;
    const wxString& name = CachedAttributeTypeName(type);
    // What is left of the line after the name and " = ": a name of 5 characters leaves 2047 - 8 =
    // 2039. The inner minimum keeps a very long name from wrapping the subtraction; room is then
    // 0.
    const size_t room = kAttributeLineMax - std::min(kAttributeLineMax, name.length() + 3);
    // A text cut at `room` still has more than `room` characters, so it fills the line and
    // anything appended below is truncated away. That is why the line comes out the same whether
    // the text is whole or cut.
    out.valueText = AttributeValueText(type, kind, data, length, wholeText ? kNoLimit : room, complete);
    if (length == 0)
    {
        out.line = name + wxT(" = ");
        return out;
    }

    // Built in place: one allocation, and at most the characters kept.
    const size_t valueKept = std::min(out.valueText.length(), room);
    out.line.reserve(std::min(kAttributeLineMax, name.length() + 3 + out.valueText.length()));
    out.line.append(name).append(wxT(" = ")).append(out.valueText, 0, valueKept);
    // The curve's name after its parameters, e.g. "... (P-256)", and a
    // name's text after its DER, e.g. "... (C = DE, CN = Alice)".
    if (type == CKA_EC_PARAMS && kind == AttributeValueKind::Bytes)
    {
        // Found from the raw bytes rather than from the hexadecimal text, so it does not matter
        // whether that text was cut.
        const wxString curve = CurveName(data, length);
        if (!curve.empty())
            out.line.append(wxT(" (")).append(curve).append(wxT(")"));
    }
    else if ((type == CKA_SUBJECT || type == CKA_ISSUER) && kind == AttributeValueKind::Bytes)
    {
        const wxString name = DistinguishedNameText(data, length);
        if (!name.empty())
            out.line.append(wxT(" (")).append(name).append(wxT(")"));
    }
    // Only the value was fitted to the room left, so the bracketed addition can still take the
    // line past its maximum.
    out.line.Truncate(kAttributeLineMax);
    return out;
}
} // namespace

AttributeLine RenderAttributeValue(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data,
                                   size_t length)
{
    bool complete;
    // Without a limit the text is always whole, so the flag is not passed on.
    return RenderLine(type, kind, data, length, true, complete);
}

AttributeLine RenderAttributeLine(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data,
                                  size_t length, bool& whole)
{
    AttributeLine out = RenderLine(type, kind, data, length, false, whole);
    // `whole` speaks of the value text, not of the line. An ASCII text of 3000 characters is too
    // long for the line but lies within the byte prefix, so it is converted whole and kept.
    if (!whole)
        out.valueText.clear();
    return out;
}

void TypedAttributeValue(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data, size_t length,
                         AttributeTypedValue& typed)
{
    // An absent value clears only the bytes; `number` and `flag` keep what the caller had in them.
    if (length == 0)
    {
        if (kind == AttributeValueKind::Bytes)
            typed.bytes.Release();
        return;
    }
    const bool wholeULong = length >= sizeof(CK_ULONG);
    wxString named;
    switch (kind)
    {
    case AttributeValueKind::Number:
        // A value too short for a CK_ULONG leaves `number` unchanged, while its text shows the
        // bytes in hexadecimal.
        if (wholeULong)
            typed.number = ReadULong(data);
        break;
    case AttributeValueKind::Bytes:
        typed.bytes = SecureBytes(data, length);
        break;
    case AttributeValueKind::Boolean:
        // The byte is stored as it is, so 0x02 stays 2 although the text says TRUE.
        typed.flag = data[0];
        break;
    case AttributeValueKind::Named:
        // Follows the choices AttributeValueText makes for this kind, so `number` is set just when
        // the text is a name. The name itself is dropped; only the result of the lookup counts.
        if (type != CKA_START_DATE && type != CKA_END_DATE && !IsTemplateAttribute(type) &&
            type != CKA_ALLOWED_MECHANISMS && wholeULong && NamedULongText(type, ReadULong(data), named))
            typed.number = ReadULong(data);
        break;
    // The two text kinds have no typed member.
    default:
        break;
    }
}

AttributeLine RenderAttributeValue(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, SecureBytes& value,
                                   AttributeTypedValue* typed)
{
    // Rendering has to come before the move below, which takes the bytes out of `value`.
    AttributeLine out = RenderAttributeValue(type, kind, value.data(), value.size());
    if (typed == nullptr)
        return out;
    if (kind == AttributeValueKind::Bytes)
    {
        // Moving avoids a second copy of the value, unlike TypedAttributeValue, which copies. The
        // caller must not count on the contents of `value` afterwards.
        if (value.empty())
            typed->bytes.Release();
        else
            typed->bytes = std::move(value);
    }
    else
        TypedAttributeValue(type, kind, value.data(), value.size(), *typed);
    return out;
}

wxString AttributeErrorLine(CK_ATTRIBUTE_TYPE type, CK_RV rv)
{
    // Cut to the same maximum as the value lines, so error lines keep to the same label size.
    return CutLine(AttributeTypeName(type) + wxT(" = #") + ReturnCodeText(rv) + wxT("#"));
}
