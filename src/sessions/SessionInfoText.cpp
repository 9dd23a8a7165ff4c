#include "sessions/SessionInfoText.h"

#include "vocab/Names.h"

wxString SessionStateLine(CK_STATE state)
{
    wxString line = "State = ";
    switch (state)
    {
    case CKS_RO_PUBLIC_SESSION: return line + "CKS_RO_PUBLIC_SESSION";
    case CKS_RO_USER_FUNCTIONS: return line + "CKS_RO_USER_FUNCTIONS";
    case CKS_RW_PUBLIC_SESSION: return line + "CKS_RW_PUBLIC_SESSION";
    case CKS_RW_USER_FUNCTIONS: return line + "CKS_RW_USER_FUNCTIONS";
    case CKS_RW_SO_FUNCTIONS: return line + "CKS_RW_SO_FUNCTIONS";
    default: return line + "Unknown (" + Hex8(state) + ")";
    }
}

wxString SessionFlagsLine(CK_FLAGS flags)
{
    wxString line = "Flags = ";
    if (flags & CKF_SERIAL_SESSION)
        line += "CKF_SERIAL_SESSION ";
    if (flags & CKF_RW_SESSION)
        line += "CKF_RW_SESSION ";
    const CK_FLAGS rest = flags & ~static_cast<CK_FLAGS>(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    if (rest != 0)
        line += "Unknown (" + Hex8(rest) + ")";
    return line;
}
