// The EC key pair page's commands: fills the curve choice with the curves the
// current session's token offers, and generates the pair on that token, shows
// handles, public point and identifier, and offers to set an identifier
// computed from the point when the keys have none.
#pragma once

#include "sessions/SessionCommands.h"

class CSessionsListItemData;
class EcKeyPage;
class FrameServices;
class wxCommandEvent;

class EcKeyPairCommands : public CurrentSessionListener
{
public:
    EcKeyPairCommands(FrameServices& frame, EcKeyPage& page) : frame(frame), page(page) {}

    // Refills the curve choice for the current session (null: none), keeping
    // the chosen curve when the new token offers it too.
    void OfferCurves(const CSessionsListItemData* session);

    // The curve choice follows the current session's token.
    void CurrentSessionChanged(bool selected) override;

    // "Generate EC Key Pair"
    void OnGenerateEcKeyPair(wxCommandEvent& event);

private:
    FrameServices& frame;
    EcKeyPage& page;
};
