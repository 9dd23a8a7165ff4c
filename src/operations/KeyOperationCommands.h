// The Key Operation page's command: signs, verifies, encrypts or decrypts the
// input with a key of the current session's token.
#pragma once

#include "operations/KeyOperationFamily.h"
#include "sessions/SessionCommands.h"
#include "vocab/SecureBytes.h"

#include <wx/string.h>

class FrameServices;
class KeyOperationPage;
class wxCommandEvent;

class KeyOperationCommands : public CurrentSessionListener
{
public:
    KeyOperationCommands(FrameServices& frame, KeyOperationPage& page) : frame(frame), page(page) {}

    // "Perform"
    void OnPerformKeyOperation(wxCommandEvent& event);
    // "Operation :": the mechanism list of the operation's family, the output
    // box's title, the multi-part switch and whether the output is typed.
    void OnKeyOperationSelected(wxCommandEvent& event);
    // The mechanism list follows the current session's token.
    void CurrentSessionChanged(bool selected) override;

private:
    FrameServices& frame;
    KeyOperationPage& page;
    // Family the mechanism list was built for.
    KeyOperationFamily family = KeyOperationFamily::None;
    // The last output too long to show whole, and the text the field shows for
    // it (empty when the last output was shown whole).
    SecureBytes keptOutput;
    wxString shortenedOutput;
};
