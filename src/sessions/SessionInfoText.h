// Texts of the information lines under a session node.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

// "State = " and the state's name, or "Unknown (0x%.8X)".
wxString SessionStateLine(CK_STATE state);
// "Flags = " with "CKF_SERIAL_SESSION " and "CKF_RW_SESSION " for their bits, then
// "Unknown (0x%.8X)" of the remaining bits.
wxString SessionFlagsLine(CK_FLAGS flags);
