/*
 * Reads PKCS#11 attribute values by asking for lengths first and fetching the bytes second. Single
 * reads share ReadValue, which gets its buffer from a callback, so the same steps fill either a
 * separate buffer or the end of an arena; ReadAttributeLine renders such a read as text. For
 * batches, FetchAttributeValues asks for the lengths and FetchValuesOfLengths places the values in
 * one arena block. Attributes that a batch cannot settle are flagged for the caller to read
 * singly. The batch templates are per thread and are overwritten by the next batch.
 */
#include "cryptoki/AttributeReading.h"

#include "cryptoki/CryptokiObject.h"
#include "vocab/Names.h"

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
        // Adding the spare byte to SIZE_MAX would wrap to 0 and yield an empty buffer, so such a
        // length is treated as a failed allocation.
        if (wanted >= SIZE_MAX)
            throw std::bad_alloc();
        attribute.pValue = room(static_cast<size_t>(wanted) + 1);
    }
    catch (const std::bad_alloc&)
    {
        return CKR_HOST_MEMORY;
    }
    // The module is told the length without the spare byte, so that byte stays zero.
    attribute.ulValueLen = wanted;
    rv = cryptoki.C_GetAttributeValue(session, object, &attribute, 1);
    // If 20 bytes were asked for and the module now reports 16, the length is 16; if it reports
    // 24, it is cut to the 20 provided.
    if (rv == CKR_OK)
        length = static_cast<size_t>(std::min<CK_ULONG>(attribute.ulValueLen, wanted));
    return rv;
}
} // namespace

// The old value is released first and the new one moved in only after a successful, non-empty
// read. On failure or for an absent value the caller is thus left with an empty buffer, not stale
// bytes.
CK_RV FetchAttributeValue(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, SecureBytes& value)
{
    value.Release();
    SecureBytes buffer;
    size_t length = 0;
    const CK_RV rv = ReadValue(
        cryptoki, session, object, type,
        [&buffer](size_t size) {
            // Stored in the outer variable, because the memory must outlive the callback while the
            // module writes into it.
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
    // One cut serves every outcome, since ReadValue leaves length at 0 unless it succeeds. With
    // start 100, 21 bytes appended and 16 reported, the arena ends at 116; after a failure it ends
    // at 100 again.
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

namespace {
// The codes with which a read of several attributes still answers the others.
bool AnswersTheOthers(CK_RV rv)
{
    return rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID ||
           rv == CKR_BUFFER_TOO_SMALL;
}

wxString UnmarkedText(CK_RV rv)
{
    return "C_GetAttributeValue returned " + ReturnCodeText(rv) + " without marking any attribute unavailable";
}
} // namespace

BatchReadResult FetchAttributeValues(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                     const CK_ATTRIBUTE_TYPE* types, size_t count, SecureArena& values,
                                     std::vector<AttributeValueRead>& reads, size_t aloneAbove, wxString& why,
                                     CK_RV& lengthsRv)
{
    // The template of the lengths' call, kept for the next object.
    thread_local std::vector<CK_ATTRIBUTE> lengths;
    // No module call is made for an empty list, so lengthsRv keeps whatever the caller put there.
    if (count == 0)
    {
        reads.clear();
        return BatchReadResult::Read;
    }
    lengths.resize(count);
    for (size_t i = 0; i < count; ++i)
        lengths[i] = {types[i], nullptr, 0};
    const CK_RV rv = cryptoki.C_GetAttributeValue(session, object, lengths.data(), static_cast<CK_ULONG>(count));
    lengthsRv = rv;
    if (!AnswersTheOthers(rv))
    {
        // Even a refused read leaves one default entry per requested type, so indexes into reads
        // stay valid.
        reads.assign(count, AttributeValueRead());
        return BatchReadResult::Failed;
    }
    return FetchValuesOfLengths(cryptoki, session, object, lengths.data(), count, rv, false, values, reads, aloneAbove,
                                why);
}

BatchReadResult FetchValuesOfLengths(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                     const CK_ATTRIBUTE* lengths, size_t count, CK_RV rv, bool othersMarked,
                                     SecureArena& values, std::vector<AttributeValueRead>& reads, size_t aloneAbove,
                                     wxString& why)
{
    // The template of the values' call, kept for the next object.
    thread_local std::vector<CK_ATTRIBUTE> wanted;
    thread_local std::vector<size_t> wantedIndex;
    reads.assign(count, AttributeValueRead());
    bool marked = othersMarked;
    size_t total = 0;
    wanted.clear();
    wantedIndex.clear();
    // Sorts the attributes by length. With aloneAbove 1024 and lengths 4, 0, 2000 and 16, the
    // first and last are wanted, 2000 is left to a read of its own, and 0 keeps its default entry,
    // a successful empty value. The total is 5 + 17 = 22, one spare byte for each wanted value.
    for (size_t i = 0; i < count; ++i)
    {
        const CK_ULONG length = lengths[i].ulValueLen;
        if (length == CK_UNAVAILABLE_INFORMATION)
        {
            reads[i].alone = reads[i].marked = marked = true;
        }
        else if (length > aloneAbove)
        {
            reads[i].alone = true;
        }
        else if (length > 0)
        {
            wanted.push_back({lengths[i].type, nullptr, length});
            wantedIndex.push_back(i);
            total += static_cast<size_t>(length) + 1;
        }
    }
    if (rv != CKR_OK && !marked)
    {
        why = UnmarkedText(rv);
        return BatchReadResult::NotAllowed;
    }
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL && marked && !othersMarked)
    {
        // One attribute marked: the code is its own, as a read by itself
        // would answer.
        size_t only = count;
        // The variable starts at count for "none", becomes the index at the first marked attribute
        // and count + 1 at a second, where it stays. Only a single marked attribute therefore
        // passes the test below.
        for (size_t i = 0; i < count; ++i)
            if (lengths[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
                only = only == count ? i : count + 1;
        // The code is now known, so this also clears `alone` and `marked` and spares the caller
        // another read.
        if (only < count)
            reads[only] = {rv, 0, 0, false};
    }
    if (wanted.empty())
        return BatchReadResult::Read;

    const size_t start = values.size();
    CK_BYTE* room = nullptr;
    try
    {
        // All values share one allocation, and nothing is appended until the call is over, so the
        // pointers derived from `room` remain valid while the module writes.
        room = values.Append(total);
    }
    catch (const std::bad_alloc&)
    {
        // Each is read by itself, as one at a time would.
        for (size_t i : wantedIndex)
            reads[i].alone = true;
        return BatchReadResult::Read;
    }
    size_t offset = 0;
    for (CK_ATTRIBUTE& attribute : wanted)
    {
        attribute.pValue = room + offset;
        offset += static_cast<size_t>(attribute.ulValueLen) + 1;
    }
    // The module overwrites the lengths in `wanted`, which is why the sizes given are taken from
    // `lengths` afterwards.
    rv = cryptoki.C_GetAttributeValue(session, object, wanted.data(), static_cast<CK_ULONG>(wanted.size()));
    if (!AnswersTheOthers(rv))
    {
        values.Truncate(start);
        return BatchReadResult::Failed;
    }
    // From here on the flag concerns the values' call only, and offsets count from the start of
    // the arena instead of the block.
    marked = false;
    offset = start;
    for (size_t k = 0; k < wanted.size(); ++k)
    {
        const CK_ULONG given = lengths[wantedIndex[k]].ulValueLen;
        const CK_ULONG length = wanted[k].ulValueLen;
        AttributeValueRead& read = reads[wantedIndex[k]];
        if (length == CK_UNAVAILABLE_INFORMATION)
        {
            // Also a value that grew since its length was asked.
            read.alone = marked = true;
        }
        else if (length > given)
        {
            // Dropping the block leaves offsets already stored in `reads` pointing past the
            // arena's end, so they may be used only after a result of Read.
            values.Truncate(start);
            why = "C_GetAttributeValue returned a length longer than the buffer given for " +
                  AttributeTypeName(wanted[k].type);
            return BatchReadResult::NotAllowed;
        }
        else
        {
            read.offset = offset;
            read.length = static_cast<size_t>(length);
        }
        // Steps by the room given, not the length returned. A value that shrank from 16 to 10
        // bytes still has its successor 17 bytes further on.
        offset += static_cast<size_t>(given) + 1;
    }
    if (rv != CKR_OK && !marked)
    {
        values.Truncate(start);
        why = UnmarkedText(rv);
        return BatchReadResult::NotAllowed;
    }
    return BatchReadResult::Read;
}
