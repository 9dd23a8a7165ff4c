// Reading a whole file that the user chose, as the imports do.
#pragma once

#include "vocab/SecureBytes.h"

#include <wx/string.h>

enum class FileReadResult
{
    Ok,
    OpenFailed,   // missing, unreadable, or it read short
    NotRegular,   // a FIFO, device, directory or socket: refused before any read
    NoMemory,     // too large to hold
};

// The whole content of the regular file at `path` (empty for an empty file).
// Anything else is refused without waiting: reading a FIFO or a device could
// block for ever.
FileReadResult ReadWholeFile(const wxString& path, SecureBytes& content);

// The message of an import refused with FileReadResult::NotRegular.
wxString NotRegularFileText(const wxString& path);
