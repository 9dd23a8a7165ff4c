/*
 * Writes a buffer to a file in binary mode and reports failure at any stage.
 */
#include "common/FileWrite.h"

#include <cstdio>

bool WriteWholeFile(const wxString& path, const void* data, size_t size)
{
    std::FILE* file = std::fopen(path.fn_str(), "wb");
    if (!file)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Buffered bytes may be written only on closing, so a failure here counts too.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
