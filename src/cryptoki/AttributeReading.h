// Reading one attribute of an object through the logged call layer, with the
// two-call form, and the line of the object tree that it gives.
#pragma once

#include "vocab/AttributeValues.h"
#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>

class CCryptoki;

// Reads one attribute with the two-call form: first its length, then its
// value into a zero-filled buffer of length + 1 bytes. An absent value
// (length 0 or CK_UNAVAILABLE_INFORMATION) gives an empty buffer and CKR_OK.
// A length that cannot be allocated gives CKR_HOST_MEMORY. The buffer's size
// is the length that the second call reports (never more than was allocated).
CK_RV FetchAttributeValue(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, SecureBytes& value);
// The same read with its value appended to `values` (`length` bytes, none when
// absent or on failure); what a failed read took is dropped again.
CK_RV FetchAttributeValue(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, SecureArena& values, size_t& length);

// Reads one attribute and renders it. On failure the line is
// "NAME = #CKR_...#", the value text is empty and `typed` is untouched.
CK_RV ReadAttributeLine(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, AttributeLine& out,
                        AttributeTypedValue* typed = nullptr);
