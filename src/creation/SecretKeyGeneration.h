// The Secret Key Generation page's command: C_GenerateKey with one of the
// token's key-generation mechanisms.
#pragma once

class FrameServices;
class SecretKeyPage;
class wxCommandEvent;

class SecretKeyGeneration
{
public:
    SecretKeyGeneration(FrameServices& frame, SecretKeyPage& page) : frame(frame), page(page) {}

    // "Generate".
    void OnGenerateSecretKey(wxCommandEvent& event);

private:
    FrameServices& frame;
    SecretKeyPage& page;
};
