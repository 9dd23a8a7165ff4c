#include "cryptoki/AttributeReading.h"

#include "cryptoki/CryptokiObject.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {
// The two-call read: the length, then the value into `room(length + 1)`, zero
// bytes that `room` provides (or throws std::bad_alloc for). Zero-filled, so
// that the element pointers of an array attribute are null rather than
// garbage that a module would write through; the spare byte lets text be
// terminated in place. `length` is what the second call reports, never more
// than was provided; 0 for an absent value.
template <typename Room>
CK_RV ReadValue(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                Room&& room, size_t& length)
{
    length = 0;
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    CK_RV rv = cryptoki.C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK)
        return rv;
    const CK_ULONG wanted = attribute.ulValueLen;
    if (wanted == 0 || wanted == CK_UNAVAILABLE_INFORMATION)
        return CKR_OK;
    try
    {
        if (wanted >= SIZE_MAX)
            throw std::bad_alloc();
        attribute.pValue = room(static_cast<size_t>(wanted) + 1);
    }
    catch (const std::bad_alloc&)
    {
        return CKR_HOST_MEMORY;
    }
    attribute.ulValueLen = wanted;
    rv = cryptoki.C_GetAttributeValue(session, object, &attribute, 1);
    if (rv == CKR_OK)
        length = static_cast<size_t>(std::min<CK_ULONG>(attribute.ulValueLen, wanted));
    return rv;
}
} // namespace

CK_RV FetchAttributeValue(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, SecureBytes& value)
{
    value.Release();
    SecureBytes buffer;
    size_t length = 0;
    const CK_RV rv = ReadValue(
        cryptoki, session, object, type,
        [&buffer](size_t size) {
            buffer = SecureBytes(size);
            return buffer.data();
        },
        length);
    if (rv == CKR_OK && length > 0)
    {
        buffer.Truncate(length);
        value = std::move(buffer);
    }
    return rv;
}

CK_RV FetchAttributeValue(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, SecureArena& values, size_t& length)
{
    const size_t start = values.size();
    const CK_RV rv =
        ReadValue(cryptoki, session, object, type, [&values](size_t size) { return values.Append(size); }, length);
    values.Truncate(start + length);
    return rv;
}

CK_RV ReadAttributeLine(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, AttributeLine& out,
                        AttributeTypedValue* typed)
{
    out.valueText.clear();
    SecureBytes value;
    const CK_RV rv = FetchAttributeValue(cryptoki, session, object, type, value);
    if (rv != CKR_OK)
    {
        out.line = AttributeErrorLine(type, rv);
        return rv;
    }
    out = RenderAttributeValue(type, kind, value, typed);
    return CKR_OK;
}
