// Strict decoding of UTF-8 that comes from a module: only Unicode scalar values
// pass (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
#pragma once

#include <wx/string.h>

#include <cstddef>

// True when the bytes are well-formed UTF-8.
bool IsStrictUtf8(const char* bytes, size_t length);
// The decoded text, or the empty text when the bytes are not well-formed UTF-8.
wxString StrictUtf8(const char* bytes, size_t length);
