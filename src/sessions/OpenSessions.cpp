/*
 * Keeps the list of sessions and the index of the current one in step. Adding and removing both
 * settle the index before they return, so a list changed through them has a selected entry unless
 * it is empty.
 */
#include "sessions/OpenSessions.h"

#include <algorithm>

CSessionsListItemData* OpenSessions::At(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= sessions.size())
        return nullptr;
    return sessions[static_cast<size_t>(index)].get();
}

bool OpenSessions::IsOpen(CK_SESSION_HANDLE session) const
{
    return std::any_of(sessions.begin(), sessions.end(),
                       [session](const auto& open) { return open->sessionHandle == session; });
}

void OpenSessions::Add(const CSessionsListItemData& session)
{
    // With entry 0 of two selected, the third session becomes current as index 2.
    const bool hadSelection = selected != NoEntry;
    sessions.push_back(std::make_unique<CSessionsListItemData>(session));
    selected = hadSelection ? static_cast<int>(sessions.size()) - 1 : 0;
}

bool OpenSessions::RemoveCurrent()
{
    if (!Current())
        return false;
    sessions.erase(sessions.begin() + selected);
    selected = NoEntry;
    KeepOneSelected();
    return true;
}

size_t OpenSessions::RemoveSlot(CK_SLOT_ID slot)
{
    const CSessionsListItemData* current = Current();
    int kept = NoEntry;
    std::vector<std::unique_ptr<CSessionsListItemData>> left;
    for (auto& session : sessions)
    {
        if (session->slotID == slot)
            continue;
        // Compared before the move below empties the pointer. If sessions on slots 1, 2, 1 are
        // open with the second current, removing slot 1 leaves it at index 0.
        if (session.get() == current)
            kept = static_cast<int>(left.size());
        left.push_back(std::move(session));
    }
    const size_t removed = sessions.size() - left.size();
    sessions = std::move(left);
    selected = kept;
    KeepOneSelected();
    return removed;
}

void OpenSessions::Clear()
{
    sessions.clear();
    selected = NoEntry;
}

void OpenSessions::KeepOneSelected()
{
    // NoEntry is -1, so the maximum turns it into 0 and leaves a valid index alone.
    selected = sessions.empty() ? NoEntry : std::max(selected, 0);
}
