// UTF-8 in both directions, kept to Unicode scalar values: strict decoding of
// text that comes from a module (no overlong forms, no encoded surrogates,
// nothing above U+10FFFF), and encoding of the toolkit's wide text for the log.
// The call layer, the log window's store and the module's text fields share
// these; the two small ones are inline because they run on every logged call.
#pragma once

#include <wx/string.h>

#include <cstddef>

// Length of the well-formed UTF-8 sequence that begins at s, with n > 0 bytes
// left: 1 for ASCII, 2 to 4 for the encoding of a scalar value above it, 0 when
// the bytes there are not well-formed (a continuation or invalid lead byte, an
// overlong form, a surrogate, a value above U+10FFFF, a cut sequence).
inline size_t Utf8SequenceLength(const unsigned char* s, size_t n)
{
    const unsigned c = s[0];
    if (c < 0x80)
        return 1;
    const auto continuation = [s](size_t k) { return (s[k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return n >= 2 && continuation(1) ? 2 : 0;
    // The allowed range of the first continuation byte depends on the lead
    // byte: that is what rules out overlong forms, surrogates and values above
    // U+10FFFF (the table of well-formed sequences of Unicode).
    if (c >= 0xE0 && c <= 0xEF)
    {
        const unsigned low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return n >= 3 && s[1] >= low && s[1] <= high && continuation(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4)
    {
        const unsigned low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return n >= 4 && s[1] >= low && s[1] <= high && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

// True when the bytes are well-formed UTF-8.
bool IsStrictUtf8(const char* bytes, size_t length);
// The decoded text, or the empty text when the bytes are not well-formed UTF-8.
wxString StrictUtf8(const char* bytes, size_t length);

// Writes the UTF-8 encoding of the code unit c at d (one to four bytes) and
// returns the end. A value that is not a Unicode scalar value (a surrogate, or
// above U+10FFFF) is written as U+FFFD, so the output is always valid UTF-8.
inline char* PutUtf8(wxUint32 c, char* d)
{
    if (c < 0x80)
    {
        *d++ = static_cast<char>(c);
        return d;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = 0xFFFD;
    if (c < 0x800)
    {
        *d++ = static_cast<char>(0xC0 | (c >> 6));
    }
    else if (c < 0x10000)
    {
        *d++ = static_cast<char>(0xE0 | (c >> 12));
        *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    else
    {
        *d++ = static_cast<char>(0xF0 | (c >> 18));
        *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
    return d;
}

// The same for `length` wide characters at `in`: d needs room for 4 * length bytes.
inline char* PutUtf8(const wchar_t* in, size_t length, char* d)
{
    for (size_t i = 0; i < length; ++i)
        d = PutUtf8(static_cast<wxUint32>(in[i]), d);
    return d;
}
