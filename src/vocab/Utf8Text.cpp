/*
 * Checks bytes one UTF-8 sequence at a time and decodes them only if all are well-formed; one bad
 * sequence rejects the whole text.
 */
#include "vocab/Utf8Text.h"

bool IsStrictUtf8(const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length)
    {
        if (p[i] < 0x80)
        {
            ++i;
            continue;
        }
        const size_t sequence = Utf8SequenceLength(p + i, length - i);
        if (sequence == 0)
            return false;
        // E2 82 AC, for example, moves on by 3.
        i += sequence;
    }
    return true;
}

wxString StrictUtf8(const char* bytes, size_t length)
{
    if (length == 0 || !IsStrictUtf8(bytes, length))
        return wxString();
    return wxString::FromUTF8(bytes, length);
}
