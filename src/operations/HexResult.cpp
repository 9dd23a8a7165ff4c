/*
 * Formats output bytes for display, whole or as a preview with a note on the full size.
 */
#include "operations/HexResult.h"

#include "vocab/HexText.h"


HexResult HexResultText(const CK_BYTE* bytes, size_t size, const wxString& keepAll)
{
    HexResult result;
    // The limit is inclusive: 65536 bytes are shown whole, 65537 give 32768 digits and the note.
    if (size <= kWholeHexBytes)
    {
        result.text = BytesToHex(bytes, static_cast<CK_ULONG>(size));
        return result;
    }
    result.whole = false;
    result.text = BytesToHex(bytes, static_cast<CK_ULONG>(kPreviewBytes));
    result.text << "\n(" << static_cast<unsigned long long>(size) << " bytes in all: the first "
                << static_cast<unsigned long long>(kPreviewBytes) << " are shown above. " << keepAll << ")";
    return result;
}
