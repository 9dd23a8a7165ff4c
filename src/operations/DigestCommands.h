// The Digest Operation page's command: digests text or hexadecimal data with a
// digest mechanism of the current session's token.
#pragma once

#include "sessions/SessionCommands.h"

class FrameServices;
class DigestPage;
class wxCommandEvent;

class DigestCommands : public CurrentSessionListener
{
public:
    DigestCommands(FrameServices& frame, DigestPage& page) : frame(frame), page(page) {}

    // "Perform"
    void OnDigest(wxCommandEvent& event);
    // The mechanism list follows the current session's token.
    void CurrentSessionChanged(bool selected) override;

private:
    FrameServices& frame;
    DigestPage& page;
};
