// Rendering one attribute's value as the line that the object tree shows, the
// value text and the typed value. Reading it from the module is in
// cryptoki/AttributeReading.h.
#pragma once

#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstddef>

// How an attribute's value is read and shown.
enum class AttributeValueKind
{
    AnsiText = 0,
    Utf8Text = 1,
    Number = 2,
    Bytes = 3,
    Boolean = 4,
    Named = 5
};

// Vendor attribute holding a mechanism type.
constexpr CK_ATTRIBUTE_TYPE ETCKA_PBA_MECHANISM = 0x80001501UL;

// Longest attribute line: the label buffer holds 2048 characters with the NUL.
constexpr size_t kAttributeLineMax = 2047;

// Text outputs of rendering an attribute.
struct AttributeLine
{
    wxString line;      // "NAME = value", cut at kAttributeLineMax characters
    wxString valueText; // the value part alone, never cut
};

// Typed outputs of rendering an attribute; only the member of the kind read is
// written, and nothing when the read fails.
struct AttributeTypedValue
{
    CK_ULONG number = 0;      // Number and the named CK_ULONG attributes
    CK_BBOOL flag = CK_FALSE; // Boolean: the first byte of the value
    SecureBytes bytes;        // Bytes: the value itself (empty when absent)
};

// The line of an attribute that could not be read: "NAME = #CKR_...#".
wxString AttributeErrorLine(CK_ATTRIBUTE_TYPE type, CK_RV rv);

// Renders a value already read; `value` empty means absent. The line of
// CKA_EC_PARAMS ends with the curve's name in brackets when the curve is known. For the Bytes
// kind the value is moved into `typed` when it is given.
AttributeLine RenderAttributeValue(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, SecureBytes& value,
                                   AttributeTypedValue* typed = nullptr);
// The same for `length` bytes at `data`, without typed outputs.
AttributeLine RenderAttributeValue(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data,
                                   size_t length);
// The line alone, at the cost of what it shows: `whole` tells whether the value
// text was made whole (then it is in `valueText`, as RenderAttributeValue gives
// it); a longer value leaves `valueText` empty. The line is always the one that
// RenderAttributeValue gives.
AttributeLine RenderAttributeLine(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data,
                                  size_t length, bool& whole);
// The value text that RenderAttributeValue gives, made only up to about `limit`
// characters: a longer text is cut after more than `limit` of them and
// `complete` is false.
wxString AttributeValueText(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data, size_t length,
                            size_t limit, bool& complete);
// The typed outputs that RenderAttributeValue gives for a value (the Bytes
// kind copies it).
void TypedAttributeValue(CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, const CK_BYTE* data, size_t length,
                         AttributeTypedValue& typed);

// A CK_ULONG as the Number kind shows it: CK_UNAVAILABLE_INFORMATION is "-1",
// values from 0x80000000 up are "0x%.8X", the rest unsigned decimal.
wxString NumberValueText(CK_ULONG number);

// The text of one CK_ATTRIBUTE record, e.g. "{ CLASS, CKO_SECRET_KEY}" or
// "{ ID, 0102, 2}"; used for the elements of template attributes.
wxString AttributeStructText(const CK_ATTRIBUTE& attribute);
