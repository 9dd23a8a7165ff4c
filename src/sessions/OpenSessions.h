// The open sessions in the order they were opened, and which one is current.
// Holds no widget: the session commands change it, then show it in the
// current-session choice, whose entries stand for the sessions at the same
// positions.
#pragma once

#include "sessions/SessionData.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <memory>
#include <vector>

class OpenSessions
{
public:
    static constexpr int NoEntry = -1;

    size_t Count() const { return sessions.size(); }
    bool Empty() const { return sessions.empty(); }
    // The session at `index`, or null past the end.
    CSessionsListItemData* At(int index) const;

    // The selected entry, NoEntry when none is; an entry past the open
    // sessions stands for no session.
    int Selected() const { return selected; }
    void Select(int index) { selected = index < 0 ? NoEntry : index; }
    // The selected entry's session, null when there is none.
    CSessionsListItemData* Current() const { return At(selected); }
    bool IsOpen(CK_SESSION_HANDLE session) const;

    // Adds a session after the others. It becomes current when an entry was
    // selected; otherwise the first entry does.
    void Add(const CSessionsListItemData& session);
    // Removes the current session; false when no session is current.
    bool RemoveCurrent();
    // Removes every session of a slot; the number removed.
    size_t RemoveSlot(CK_SLOT_ID slot);
    void Clear();

private:
    // After a removal: the first session becomes current when none is, and
    // nothing is selected once none is left.
    void KeepOneSelected();

    std::vector<std::unique_ptr<CSessionsListItemData>> sessions;
    int selected = NoEntry;
};
