// The Key Operation page's command: signs, verifies, encrypts or decrypts the
// input with a key of the current session's token.
#pragma once

#include "vocab/SecureBytes.h"

#include <wx/string.h>

class FrameServices;
class KeyOperationPage;
class wxCommandEvent;

class KeyOperationCommands
{
public:
    KeyOperationCommands(FrameServices& frame, KeyOperationPage& page) : frame(frame), page(page) {}

    // "Perform"
    void OnPerformKeyOperation(wxCommandEvent& event);

private:
    FrameServices& frame;
    KeyOperationPage& page;
    // The last output too long to show whole, and the text the field shows for
    // it (empty when the last output was shown whole).
    SecureBytes keptOutput;
    wxString shortenedOutput;
};
