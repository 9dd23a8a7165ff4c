// The "Slots Management" tree and the "Tokens Management" page's command: the
// slot tree with its root and lock, its refresh, the events of the slot-event
// monitor, and token initialization.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/thread.h>
#include <wx/treebase.h>

class CSlotsListItemData;
class FrameServices;
class SlotsPage;
class TokensPage;
class wxCommandEvent;
class wxEvtHandler;
class wxTreeCtrl;

class SlotCommands
{
public:
    SlotCommands(FrameServices& frame, SlotsPage& slotsPage, TokensPage& tokensPage);

    // Binds the refresh and token commands and the monitor's events.
    void Connect(wxEvtHandler& handler);

    wxTreeCtrl* Tree() const;
    wxTreeItemId Root() const { return root; }
    // Recursive lock guarding the tree and its item data; taken before the
    // session and object trees' locks.
    wxMutex& TreeLock() { return treeLock; }
    // Slot nodes listed.
    size_t SlotCount() const;
    // The tree before any slot was listed: the root "No Slots" alone.
    void Reset();

    void RefreshSlotTree();
    void AddSlotNode(CK_SLOT_ID slotID);
    void FillSlotDetails(const wxTreeItemId& node, CK_SLOT_ID slotID, const CK_SLOT_INFO& info,
                         CSlotsListItemData* data);
    void UpdateSlotNode(CK_SLOT_ID slotID);

    void OnRefreshSlots(wxCommandEvent& event);
    void OnInitializeToken(wxCommandEvent& event);
    void OnWaitCalledEvent(wxCommandEvent& event);
    void OnSlotChangeEvent(wxCommandEvent& event);
    void OnWaitReturnedEvent(wxCommandEvent& event);

private:
    FrameServices& frame;
    SlotsPage& slotsPage;
    TokensPage& tokensPage;
    wxTreeItemId root;
    wxMutex treeLock{wxMUTEX_RECURSIVE};
};
