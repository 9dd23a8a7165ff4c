// Operation output as the pages show it, and as files keep it.
//
// A text field lays out a paragraph whole, and the window does nothing else
// meanwhile: GTK takes up to about a second for the 128 Ki hexadecimal digits
// of 64 KiB wrapped in a page's field, three to four seconds for a million
// digits, ten for two million. So outputs up to kWholeHexBytes are shown whole;
// a longer one shows the hexadecimal text of its first kPreviewBytes and a line
// giving its whole size and how to keep all of it, while the page keeps the
// bytes themselves whole.
#pragma once

#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <cstddef>

constexpr size_t kWholeHexBytes = 64 * 1024;
constexpr size_t kPreviewBytes = 16 * 1024;

struct HexResult
{
    wxString text;
    bool whole = true;   // false: the text shows the first kPreviewBytes only
};

// Upper-case hexadecimal text of the bytes, two digits a byte, no separators;
// for more than kWholeHexBytes the first kPreviewBytes, a line break and
// "(N bytes in all: the first M are shown above. <keepAll>)".
HexResult HexResultText(const CK_BYTE* bytes, size_t size, const wxString& keepAll);

