/*
 * Replaces the clipboard's content with text while a scoped lock holds it open.
 */
#include "common/Clipboard.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

bool CopyToClipboard(const wxString& text)
{
    wxClipboardLocker locker;
    if (!locker)
        return false;
    wxTheClipboard->UsePrimarySelection(false);
    // The clipboard owns the data object from here on.
    return wxTheClipboard->SetData(new wxTextDataObject(text));
}
