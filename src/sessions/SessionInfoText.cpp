#include "sessions/SessionInfoText.h"

#include "cryptoki/CryptokiObject.h"

// The session tree shows the same state and flags texts as the call layer's log.
wxString SessionStateLine(CK_STATE state)
{
    return "State = " + SessionStateText(state);
}

wxString SessionFlagsLine(CK_FLAGS flags)
{
    return "Flags = " + SessionFlagsText(flags);
}
