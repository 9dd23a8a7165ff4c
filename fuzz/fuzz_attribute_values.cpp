// Attribute values as a module may return them, rendered for every value kind:
// the line and value text against an independent reading of the bytes, the
// typed outputs, and only Unicode scalar values in every text.
#include "FuzzSupport.h"

#include "vocab/AttributeValues.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"

namespace
{
// PickType picks by position, so adding or moving an entry changes which type an existing input
// stands for.
const CK_ATTRIBUTE_TYPE kTypes[] = {
    CKA_LABEL,           CKA_APPLICATION,     CKA_URL,          CKA_CLASS,
    CKA_KEY_TYPE,        CKA_CERTIFICATE_TYPE, CKA_CERTIFICATE_CATEGORY, CKA_JAVA_MIDP_SECURITY_DOMAIN,
    CKA_NAME_HASH_ALGORITHM, CKA_KEY_GEN_MECHANISM, ETCKA_PBA_MECHANISM, CKA_AUTH_PIN_FLAGS,
    CKA_HW_FEATURE_TYPE, CKA_START_DATE,      CKA_END_DATE,     CKA_WRAP_TEMPLATE,
    CKA_UNWRAP_TEMPLATE, CKA_DERIVE_TEMPLATE, CKA_ALLOWED_MECHANISMS, CKA_VALUE,
    CKA_ID,              CKA_SUBJECT,         CKA_TOKEN,        CKA_PRIVATE,
    CKA_MODULUS_BITS,    CKA_VALUE_LEN,       CKA_MODULUS,      CKA_EC_POINT,
    CKA_VENDOR_DEFINED,  0x12345UL,
};

bool IsTemplate(CK_ATTRIBUTE_TYPE type)
{
    return type == CKA_WRAP_TEMPLATE || type == CKA_UNWRAP_TEMPLATE || type == CKA_DERIVE_TEMPLATE;
}

CK_ATTRIBUTE_TYPE PickType(FuzzInput& in)
{
    // The 30 table entries share the 240 values below 0xF0 evenly, eight each: 0x20 is 32, and 32
    // % 30 gives entry 2, CKA_URL. The 16 values from 0xF0 up take the type from the next eight
    // bytes instead, which reaches types outside the table.
    const uint8_t pick = in.Byte();
    if (pick < 0xF0)
        return kTypes[pick % (sizeof kTypes / sizeof kTypes[0])];
    return static_cast<CK_ATTRIBUTE_TYPE>(in.Number(8));
}

// The elements of an array of attributes carry null value pointers: the
// reader hands the module a zero-filled buffer and a conforming module writes
// only types and lengths into it.
void ClearElementPointers(std::vector<uint8_t>& bytes)
{
    // Only whole elements are cleared; a shorter tail stays as it came. With 24-byte elements, 50
    // bytes hold elements at 0 and 24, and the last two bytes are left alone.
    for (size_t at = 0; at + sizeof(CK_ATTRIBUTE) <= bytes.size(); at += sizeof(CK_ATTRIBUTE))
        std::memset(bytes.data() + at + offsetof(CK_ATTRIBUTE, pValue), 0, sizeof(void*));
}

// Needs at least sizeof(CK_ULONG) bytes, which the callers check first. The copy avoids a
// misaligned read and keeps the host's byte order.
CK_ULONG ULongOf(const std::vector<uint8_t>& bytes)
{
    CK_ULONG number;
    std::memcpy(&number, bytes.data(), sizeof number);
    return number;
}

void CheckRender(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const std::vector<uint8_t>& bytes, bool withTyped)
{
    SecureBytes value(bytes.data(), bytes.size());
    AttributeTypedValue typed;
    // Marker values: finding 99 or 7 afterwards shows that the renderer left the field alone.
    typed.number = 99;
    typed.flag = 7;
    AttributeLine out = RenderAttributeValue(type, kind, value, withTyped ? &typed : nullptr);

    const wxString head = AttributeTypeName(type) + wxT(" = ");
    // Only the line is cut to kAttributeLineMax; the value text is compared as returned, before
    // the cut.
    FUZZ_CHECK(out.line == (head + out.valueText).Left(kAttributeLineMax));
    FUZZ_CHECK(out.line.length() <= kAttributeLineMax);
    FUZZ_CHECK(HoldsOnlyScalarValues(out.line) && HoldsOnlyScalarValues(out.valueText));

    // An empty value gives no text and writes no typed output, whatever the kind.
    if (bytes.empty())
    {
        FUZZ_CHECK(out.valueText.empty());
        FUZZ_CHECK(typed.number == 99 && typed.flag == 7 && typed.bytes.empty());
        return;
    }
    const bool wholeULong = bytes.size() >= sizeof(CK_ULONG);
    switch (kind)
    {
    case AttributeValueKind::Utf8Text:
    {
        // The text ends at the first NUL, or at the end of the value if there is none: 41 42 00 43
        // must give "AB". One invalid byte before that point must empty the whole text, not
        // shorten it.
        const size_t used = std::find(bytes.begin(), bytes.end(), 0) - bytes.begin();
        std::u32string expected;
        if (DecodeUtf8(bytes.data(), used, expected))
            FUZZ_CHECK(SameText(out.valueText, expected));
        else
            FUZZ_CHECK(out.valueText.empty());
        break;
    }
    case AttributeValueKind::AnsiText:
        FUZZ_CHECK(out.valueText.find(wxUniChar(0)) == wxString::npos);
        break;
    case AttributeValueKind::Number:
        // A value too short for a CK_ULONG is shown as hex; in a longer one only the leading
        // CK_ULONG counts.
        if (!wholeULong)
            FUZZ_CHECK(out.valueText == BytesToHex(bytes.data(), bytes.size()));
        else
        {
            FUZZ_CHECK(out.valueText == NumberValueText(ULongOf(bytes)));
            if (withTyped)
                FUZZ_CHECK(typed.number == ULongOf(bytes));
        }
        break;
    case AttributeValueKind::Bytes:
        FUZZ_CHECK(out.valueText == BytesToHex(bytes.data(), bytes.size()));
        if (withTyped)
            FUZZ_CHECK(typed.bytes.size() == bytes.size() &&
                       std::memcmp(typed.bytes.data(), bytes.data(), bytes.size()) == 0);
        break;
    case AttributeValueKind::Boolean:
        // Only the first byte decides, and the flag keeps it raw: 05 reads TRUE with flag 5.
        FUZZ_CHECK(out.valueText == (bytes[0] != 0 ? wxT("TRUE") : wxT("FALSE")));
        if (withTyped)
            FUZZ_CHECK(typed.flag == bytes[0]);
        break;
    case AttributeValueKind::Named:
        // A number still at 99 counts as not written, so a value that really is 99 merely skips
        // the check.
        if (withTyped && typed.number != 99)
            FUZZ_CHECK(wholeULong && typed.number == ULongOf(bytes));
        break;
    }
    // Holds without typed outputs too, since `typed` then never reaches the renderer.
    if (kind != AttributeValueKind::Bytes)
        FUZZ_CHECK(typed.bytes.empty());
}

// One CK_ATTRIBUTE record whose value lies in `bytes` (or is absent).
void CheckStructText(CK_ATTRIBUTE_TYPE type, std::vector<uint8_t> bytes, uint8_t form)
{
    if (IsTemplate(type))
        ClearElementPointers(bytes);
    CK_ATTRIBUTE attribute = {type, bytes.empty() ? nullptr : bytes.data(), static_cast<CK_ULONG>(bytes.size())};
    // The two low bits of `form` combine, so a null pointer may come with a real length or with
    // the unavailable one.
    if (form & 1)
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    if (form & 2)
        attribute.pValue = nullptr;
    const wxString text = AttributeStructText(attribute);
    FUZZ_CHECK(text.StartsWith(wxT("{ ") + AttributeTypeName(type) + wxT(", ")));
    FUZZ_CHECK(text.EndsWith(wxT("}")));
    FUZZ_CHECK(HoldsOnlyScalarValues(text));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const CK_ATTRIBUTE_TYPE type = PickType(in);
    // Six is the number of kinds that the switch in CheckRender handles.
    const auto kind = static_cast<AttributeValueKind>(in.Byte() % 6);
    const uint8_t form = in.Byte();
    // A count above 64 wraps: 200 % 65 asks for 5 bytes. The element is read before Rest(), which
    // takes everything left.
    std::vector<uint8_t> element = in.Bytes(64);
    std::vector<uint8_t> bytes = in.Rest();
    if (IsTemplate(type))
        ClearElementPointers(bytes);

    CheckRender(type, kind, bytes, form & 4);
    CheckStructText(type, element, form);
    // Under eight bytes ULongOf could read past the end, so the size itself serves as the number.
    FUZZ_CHECK(HoldsOnlyScalarValues(NumberValueText(bytes.size() >= 8 ? ULongOf(bytes) : bytes.size())));
    return 0;
}
