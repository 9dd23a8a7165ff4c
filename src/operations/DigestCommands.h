// The Digest Operation page's command: digests text or hexadecimal data with a
// digest mechanism of the current session's token.
#pragma once

class FrameServices;
class DigestPage;
class wxCommandEvent;

class DigestCommands
{
public:
    DigestCommands(FrameServices& frame, DigestPage& page) : frame(frame), page(page) {}

    // "Perform"
    void OnDigest(wxCommandEvent& event);

private:
    FrameServices& frame;
    DigestPage& page;
};
