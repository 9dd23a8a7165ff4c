// Text onto the system clipboard.
#pragma once

#include <wx/string.h>

// Puts the text on the clipboard; false when the clipboard cannot be opened.
bool CopyToClipboard(const wxString& text);
