// Helpers shared by the fuzz targets: reading typed values and texts from the
// fuzzer's bytes, an independent strict UTF-8 decoder, and the check that ends
// the run with a message when an invariant does not hold.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Ends the run (libFuzzer then saves the input) when `holds` is false.
#define FUZZ_CHECK(holds)                                                                     \
    do                                                                                        \
    {                                                                                         \
        if (!(holds))                                                                         \
        {                                                                                     \
            std::fprintf(stderr, "Invariant failed at %s:%d: %s\n", __FILE__, __LINE__, #holds); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

// Consumes the fuzzer's bytes front to back; reading past the end gives zeros.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Remaining() const { return m_size - m_pos; }

    uint8_t Byte()
    {
        return m_pos < m_size ? m_data[m_pos++] : 0;
    }

    uint64_t Number(size_t bytes)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = value << 8 | Byte();
        return value;
    }

    // Up to `maximum` bytes, the count taken from the input.
    std::vector<uint8_t> Bytes(size_t maximum)
    {
        size_t count = Byte();
        if (maximum > 255)
            count = count << 8 | Byte();
        if (count > maximum)
            count %= maximum + 1;
        return Take(count);
    }

    std::vector<uint8_t> Rest() { return Take(Remaining()); }

    // A password of up to 32 bytes, the count taken from the input; it ends
    // at its first NUL, as the file readers take it.
    std::string Password()
    {
        const size_t length = Byte() % 33;
        std::string password;
        for (size_t i = 0; i < length; ++i)
            password += char(Byte());
        return password.c_str();
    }

    // A text built from the bytes: bytes below 0x80 are themselves, a byte
    // from 0x80 up introduces a code point made of it and the next two bytes,
    // anywhere from U+0080 to U+10FFFF except surrogates (a wxString on this
    // platform cannot hold those as distinct characters of a valid text).
    wxString Text(size_t maxChars)
    {
        wxString text;
        while (m_pos < m_size && text.length() < maxChars)
        {
            const uint8_t b = m_data[m_pos++];
            if (b == 0xFF) // ends this text, so that one input can hold several
                break;
            if (b < 0x80)
            {
                text += wxUniChar(b);
                continue;
            }
            uint32_t cp = (uint32_t(b & 0x7F) << 16 | uint32_t(Byte()) << 8 | Byte()) % 0x110000;
            if (cp < 0x80)
                cp += 0x80;
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp += 0x800;
            text += wxUniChar(cp);
        }
        return text;
    }

private:
    std::vector<uint8_t> Take(size_t count)
    {
        count = std::min(count, Remaining());
        std::vector<uint8_t> bytes(m_data + m_pos, m_data + m_pos + count);
        m_pos += count;
        return bytes;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

inline bool IsScalarValue(uint32_t cp)
{
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// True when every character of the text is a Unicode scalar value.
inline bool HoldsOnlyScalarValues(const wxString& text)
{
    for (wxUniChar c : text)
        if (!IsScalarValue(c.GetValue()))
            return false;
    return true;
}

// Strict UTF-8 (shortest forms only, no surrogates, nothing above U+10FFFF),
// written independently of the code under test. False on any invalid byte.
inline bool DecodeUtf8(const uint8_t* data, size_t size, std::u32string& out)
{
    out.clear();
    size_t i = 0;
    while (i < size)
    {
        const uint8_t b = data[i];
        uint32_t cp;
        size_t extra;
        if (b < 0x80)
        {
            cp = b;
            extra = 0;
        }
        else if (b >= 0xC2 && b <= 0xDF)
        {
            cp = b & 0x1F;
            extra = 1;
        }
        else if (b >= 0xE0 && b <= 0xEF)
        {
            cp = b & 0x0F;
            extra = 2;
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            cp = b & 0x07;
            extra = 3;
        }
        else
            return false;
        if (size - i - 1 < extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const uint8_t c = data[i + k];
            if ((c & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (c & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[extra] || !IsScalarValue(cp))
            return false;
        out += static_cast<char32_t>(cp);
        i += extra + 1;
    }
    return true;
}

inline bool SameText(const wxString& text, const std::u32string& expected)
{
    if (text.length() != expected.size())
        return false;
    size_t i = 0;
    for (wxUniChar c : text)
        if (c.GetValue() != expected[i++])
            return false;
    return true;
}
