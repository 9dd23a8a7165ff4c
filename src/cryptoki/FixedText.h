// Text of the module's fixed-width, blank-padded UTF-8 fields.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "vocab/Utf8Text.h"

// Decodes size bytes as strict UTF-8 (bytes that are not well-formed UTF-8 give
// empty text);
// with trim, trailing blanks are removed.
inline wxString FixedFieldText(const CK_UTF8CHAR* field, size_t size, bool trim)
{
    wxString text = StrictUtf8(reinterpret_cast<const char*>(field), size);
    if (trim)
    {
        size_t end = text.length();
        while (end > 0 && text[end - 1] == ' ')
            --end;
        text.Truncate(end);
    }
    return text;
}

template <size_t N>
inline wxString FixedFieldText(const CK_UTF8CHAR (&field)[N], bool trim)
{
    return FixedFieldText(field, N, trim);
}
