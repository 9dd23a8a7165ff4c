// The RSA key pair page's command: generates the pair on the current session's
// token, shows handles, modulus and identifier, and offers to set an identifier
// computed from the modulus when the keys have none.
#pragma once

class FrameServices;
class RsaKeyPage;
class wxCommandEvent;

class RsaKeyPairCommands
{
public:
    RsaKeyPairCommands(FrameServices& frame, RsaKeyPage& page) : frame(frame), page(page) {}

    // "Generate RSA Key Pair"
    void OnGenerateRsaKeyPair(wxCommandEvent& event);

private:
    FrameServices& frame;
    RsaKeyPage& page;
};
