// Data of an open session: held by its node in the session tree and, as a
// separate copy, by its entry in the current-session choice.
#pragma once

#include "slots/MechanismTable.h"

#include <p11-kit/pkcs11.h>
#include <wx/treebase.h>

// wxTreeItemData is a wxClientData, so the same class serves as the client
// object of a choice entry.
class CSessionsListItemData : public wxTreeItemData
{
public:
    CSessionsListItemData(CK_SLOT_ID slot, CK_SESSION_HANDLE session, const CMechanismTable& table)
        : slotID(slot), sessionHandle(session), mechanisms(table)
    {
    }
    CSessionsListItemData(const CSessionsListItemData& other)
        : wxTreeItemData(), slotID(other.slotID), sessionHandle(other.sessionHandle), mechanisms(other.mechanisms)
    {
    }

    CMechanismTable MechanismsWithFlags(CK_FLAGS flags) const { return mechanisms.MechanismsWithFlags(flags); }

    CK_SLOT_ID slotID;
    CK_SESSION_HANDLE sessionHandle;
    CMechanismTable mechanisms;   // copy of the slot's table when the session was opened
};

// Images of the session tree's image list.
enum SessionImage
{
    SESSION_IMG_INFO,
    SESSION_IMG_SESSION,
};
