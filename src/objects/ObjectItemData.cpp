/*
 * Makes the item data of attribute nodes and reads their values back. A value is kept as bytes, as
 * text, or only in the tail of the node's line; the readers try the bytes first. In the last case
 * the node must be in the tree with its line unchanged.
 */
#include "objects/ObjectItemData.h"

#include "vocab/HexText.h"

#include <cstdint>
#include <new>

CObjectAttrItemData* CObjectAttrItemData::ForValue(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE s, CK_ATTRIBUTE_TYPE type,
                                                   AttributeValueKind kind, const CK_BYTE* value, size_t length,
                                                   SecureBytes& owned, wxString& line)
{
    bool whole = true;
    AttributeLine rendered = RenderAttributeLine(type, kind, value, length, whole);
    line = std::move(rendered.line);
    if (whole)
        return ForLine(h, s, type, line, std::move(rendered.valueText), false);
    try
    {
        auto kept = std::make_unique<KeptBytes>();
        kept->kind = kind;
        // `value` may point into a larger buffer: `owned` is taken over only when start and size
        // both match, and is left untouched otherwise.
        if (owned.data() == value && owned.size() == length)
            kept->value = std::move(owned);
        else
            kept->value = SecureBytes(value, length);
        auto* data = new CObjectAttrItemData(h, s, type, wxString(), false);
        data->bytes = std::move(kept);
        return data;
    }
    catch (const std::bad_alloc&)
    {
        // `line` already holds the rendered value; it is replaced so that it agrees with the error
        // flag.
        line = AttributeErrorLine(type, CKR_HOST_MEMORY);
        return new CObjectAttrItemData(h, s, type, wxString(), true);
    }
}

wxString CObjectAttrItemData::Value(const wxTreeCtrl& tree) const
{
    bool complete = true;
    if (bytes)
        return AttributeValueText(attributeType, bytes->kind, bytes->value.data(), bytes->value.size(), SIZE_MAX,
                                  complete);
    return valueStart == wxString::npos ? valueText : tree.GetItemText(GetId()).Mid(valueStart);
}

bool CObjectAttrItemData::ValueWithin(const wxTreeCtrl& tree, size_t limit, wxString& text) const
{
    if (!bytes)
    {
        text = Value(tree);
        return true;
    }
    bool complete = true;
    text = AttributeValueText(attributeType, bytes->kind, bytes->value.data(), bytes->value.size(), limit, complete);
    if (complete && text.length() <= limit)
        return true;
    text.clear();
    return false;
}

size_t CObjectAttrItemData::ValueBytes() const
{
    return bytes ? bytes->value.size() : 0;
}

bool CObjectAttrItemData::CopyBytes(const wxTreeCtrl& tree, std::vector<CK_BYTE>& out) const
{
    if (bytes)
    {
        out.assign(bytes->value.data(), bytes->value.data() + bytes->value.size());
        // `out` is filled for other kinds too, so the result must be checked before using it.
        return bytes->kind == AttributeValueKind::Bytes;
    }
    return HexFieldToBytes(Value(tree), out);
}

// The bytes and the line position must both go: Value() would prefer either to the new text.
void CObjectAttrItemData::SetValue(wxString value)
{
    valueText = std::move(value);
    valueStart = wxString::npos;
    bytes.reset();
}
