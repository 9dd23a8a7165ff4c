// Reading one attribute of an object through the logged call layer, with the
// two-call form, and the line of the object tree that it gives.
#pragma once

#include "vocab/AttributeValues.h"
#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <vector>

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

// One attribute of a batched read: its code and where its value lies in the
// arena, or `alone` when it is still to be read by itself (the module marked
// it unavailable, or its value is long).
struct AttributeValueRead
{
    CK_RV rv = CKR_OK;
    size_t offset = 0;
    size_t length = 0;
    bool alone = false;
    bool marked = false;   // alone because the lengths' call marked it unavailable
};

enum class BatchReadResult
{
    Read,           // every attribute read, or marked to be read alone
    Failed,         // the module refused the whole read (no attribute marked): read them one at a time
    NotAllowed,     // the module answered in a way PKCS#11 does not allow: read them one at a time
};

// Reads `count` attributes of an object with two calls, the lengths of all of
// them and then the values of those that have one, as PKCS#11 allows. Each
// attribute ends as FetchAttributeValue would leave it, or marked `alone`: one
// the module marks unavailable (CK_UNAVAILABLE_INFORMATION), whose code only a
// read by itself tells, and one longer than `aloneAbove` bytes. Values go to
// `values`, zero-filled with a spare byte as FetchAttributeValue's.
// NotAllowed sets `why`: an error code with no attribute marked, or a length
// longer than its buffer. `lengthsRv` is the code of the lengths' call.
BatchReadResult FetchAttributeValues(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                     const CK_ATTRIBUTE_TYPE* types, size_t count, SecureArena& values,
                                     std::vector<AttributeValueRead>& reads, size_t aloneAbove, wxString& why,
                                     CK_RV& lengthsRv);

// The second half of FetchAttributeValues, for lengths asked in a call of
// the caller's own: `lengths` holds each attribute's type and the length that
// call answered, `rv` its code. `othersMarked`: the call also asked for
// attributes not given here, and the module marked some of them unavailable
// (they account for an error code; no marked attribute here takes the code
// as its own).
BatchReadResult FetchValuesOfLengths(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                     const CK_ATTRIBUTE* lengths, size_t count, CK_RV rv, bool othersMarked,
                                     SecureArena& values, std::vector<AttributeValueRead>& reads, size_t aloneAbove,
                                     wxString& why);

// Reads one attribute and renders it. On failure the line is
// "NAME = #CKR_...#", the value text is empty and `typed` is untouched.
CK_RV ReadAttributeLine(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type, AttributeValueKind kind, AttributeLine& out,
                        AttributeTypedValue* typed = nullptr);
