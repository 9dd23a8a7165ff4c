#include "operations/HexResult.h"

#include "vocab/HexText.h"

#include <cstdio>

HexResult HexResultText(const CK_BYTE* bytes, size_t size, const wxString& keepAll)
{
    HexResult result;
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

bool WriteBytesToFile(const wxString& path, const SecureBytes& bytes)
{
    std::FILE* file = std::fopen(path.fn_str(), "wb");
    if (!file)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
