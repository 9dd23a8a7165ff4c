/*
 * Builds PKCS#11 attribute arrays: numbers and booleans are passed on as raw bytes to AddBytes,
 * which stores a value before it records the entry pointing to it.
 */
#include "creation/OwnedTemplate.h"

void OwnedTemplate::AddULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    AddBytes(type, reinterpret_cast<const CK_BYTE*>(&value), sizeof value);
}

void OwnedTemplate::AddBool(CK_ATTRIBUTE_TYPE type, bool value)
{
    const CK_BBOOL flag = value ? CK_TRUE : CK_FALSE;
    AddBytes(type, &flag, sizeof flag);
}

void OwnedTemplate::AddBytes(CK_ATTRIBUTE_TYPE type, const CK_BYTE* data, size_t size)
{
    CK_ATTRIBUTE entry{type, nullptr, 0};
    if (size > 0)
    {
        // Growing a deque at its end moves no existing element, so pointers in earlier entries
        // stay valid.
        values.emplace_back(data, size);
        entry.pValue = values.back().data();
        entry.ulValueLen = size;
    }
    entries.push_back(entry);
}

const CK_ATTRIBUTE* OwnedTemplate::Find(CK_ATTRIBUTE_TYPE type) const
{
    for (const CK_ATTRIBUTE& entry : entries)
        if (entry.type == type)
            return &entry;
    return nullptr;
}
