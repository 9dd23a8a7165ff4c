// The Key Operation page's command: signs, verifies, encrypts or decrypts the
// input with a key of the current session's token.
#pragma once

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
};
