// The Secret Key Generation page's command: C_GenerateKey with one of the
// token's key-generation mechanisms.
#pragma once

#include "sessions/SessionCommands.h"

class FrameServices;
class SecretKeyPage;
class wxCommandEvent;

class SecretKeyGeneration : public CurrentSessionListener
{
public:
    SecretKeyGeneration(FrameServices& frame, SecretKeyPage& page) : frame(frame), page(page) {}

    // "Generate".
    void OnGenerateSecretKey(wxCommandEvent& event);
    // "Mechanism :": the rows the mechanism needs (key length, key type).
    void OnSecretKeyMechanismSelected(wxCommandEvent& event);
    // The mechanism list follows the current session's token.
    void CurrentSessionChanged(bool selected) override;

private:
    FrameServices& frame;
    SecretKeyPage& page;
};
