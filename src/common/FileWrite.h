// Writing a whole file at once, as the save and export commands do.
#pragma once

#include <wx/string.h>

#include <cstddef>

// Writes `size` bytes to the file at `path`, made anew or emptied first; false
// when it cannot be opened, written or closed.
bool WriteWholeFile(const wxString& path, const void* data, size_t size);
