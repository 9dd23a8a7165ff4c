#include "vocab/Utf8Text.h"

bool IsStrictUtf8(const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length)
    {
        const unsigned char b = p[i];
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra;
        // The allowed range of the first continuation byte depends on the lead
        // byte: that is what rules out overlong forms, surrogates and values
        // above U+10FFFF (the table of well-formed sequences of Unicode).
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            extra = 1;
        else if (b == 0xE0)
            extra = 2, low = 0xA0;
        else if (b == 0xED)
            extra = 2, high = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF)
            extra = 2;
        else if (b == 0xF0)
            extra = 3, low = 0x90;
        else if (b >= 0xF1 && b <= 0xF3)
            extra = 3;
        else if (b == 0xF4)
            extra = 3, high = 0x8F;
        else
            return false;
        if (length - i <= extra)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += extra + 1;
    }
    return true;
}

wxString StrictUtf8(const char* bytes, size_t length)
{
    if (length == 0 || !IsStrictUtf8(bytes, length))
        return wxString();
    return wxString::FromUTF8(bytes, length);
}
