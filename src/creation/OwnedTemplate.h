// An attribute template that owns its values: entries stay in the order they were
// added and every value pointer stays valid until the template dies. Values live
// in buffers overwritten on release, since key components pass through here.
#pragma once

#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>

#include <deque>
#include <string>
#include <vector>

class OwnedTemplate
{
public:
    OwnedTemplate() = default;
    OwnedTemplate(OwnedTemplate&&) = default;
    OwnedTemplate& operator=(OwnedTemplate&&) = default;
    OwnedTemplate(const OwnedTemplate&) = delete;
    OwnedTemplate& operator=(const OwnedTemplate&) = delete;

    void AddULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    void AddBool(CK_ATTRIBUTE_TYPE type, bool value);
    // An empty value is sent as a null pointer with length 0.
    void AddBytes(CK_ATTRIBUTE_TYPE type, const CK_BYTE* data, size_t size);
    void AddBytes(CK_ATTRIBUTE_TYPE type, const std::vector<CK_BYTE>& bytes) { AddBytes(type, bytes.data(), bytes.size()); }
    void AddBytes(CK_ATTRIBUTE_TYPE type, const SecureBytes& bytes) { AddBytes(type, bytes.data(), bytes.size()); }
    void AddBytes(CK_ATTRIBUTE_TYPE type, const std::string& bytes)
    {
        AddBytes(type, reinterpret_cast<const CK_BYTE*>(bytes.data()), bytes.size());
    }

    CK_ATTRIBUTE_PTR data() { return entries.empty() ? nullptr : entries.data(); }
    CK_ULONG size() const { return entries.size(); }
    const CK_ATTRIBUTE& operator[](size_t index) const { return entries[index]; }
    // The first entry of that type, or null.
    const CK_ATTRIBUTE* Find(CK_ATTRIBUTE_TYPE type) const;

private:
    std::vector<CK_ATTRIBUTE> entries;
    std::deque<SecureBytes> values;
};
