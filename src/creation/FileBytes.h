// Reading a whole file that the user chose, as the imports do.
#pragma once

#include "vocab/SecureBytes.h"

#include <wx/string.h>

enum class FileReadResult
{
    Ok,
    OpenFailed,   // missing, unreadable, not a regular file, or it read short
    NoMemory,     // too large to hold
};

// The whole content of the file at `path` (empty for an empty file).
FileReadResult ReadWholeFile(const wxString& path, SecureBytes& content);
