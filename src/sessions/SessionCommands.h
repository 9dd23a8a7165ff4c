// The "Session Management" page's commands over the open sessions: the model
// of the open sessions and the current one, shown in the session tree (with
// its root and lock) and the current-session choice; the current-session
// guard, opening, closing and refreshing sessions, login, logout and PINs.
// Features that follow the current session are told when it changes.
#pragma once

#include "sessions/OpenSessions.h"

#include <p11-kit/pkcs11.h>
#include <wx/thread.h>
#include <wx/treebase.h>

#include <vector>

class CSessionsListItemData;
class FrameServices;
class SessionsPage;
class SlotCommands;
class wxComboBox;
class wxCommandEvent;
class wxEvtHandler;
class wxTreeCtrl;

// A feature whose page follows the current session (its mechanism choices).
class CurrentSessionListener
{
public:
    virtual ~CurrentSessionListener() = default;
    // The current session changed; `selected` is false when no entry is
    // selected. The feature reads the session through FrameServices.
    virtual void CurrentSessionChanged(bool selected) = 0;
};

class SessionCommands
{
public:
    SessionCommands(FrameServices& frame, SessionsPage& page, SlotCommands& slots);

    // Binds the page's buttons, the Slots and Sessions menus' session items and
    // the current-session choice.
    void Connect(wxEvtHandler& handler);
    // Listeners are told in the order they were added.
    void AddListener(CurrentSessionListener& listener) { listeners.push_back(&listener); }

    wxTreeCtrl* Tree() const;
    wxTreeItemId Root() const { return root; }
    wxComboBox* Choice() const;
    // Recursive lock guarding the session tree and its item data; taken after
    // the slot tree's lock and before the object tree's.
    wxMutex& TreeLock() { return treeLock; }
    // The open sessions; the current one follows the choice's selection.
    const OpenSessions& Open() const { return open; }
    // Sessions listed in the tree, which the status bar counts.
    size_t SessionCount() const;
    // No session listed, nothing current.
    void Reset();

    // Current-session guard: the selected session's data, or null after telling
    // the user why; its two halves serve handlers that do something in between.
    CSessionsListItemData* RequireCurrentSession();
    bool RequireOpenedSession();                    // "No session opened yet"
    CSessionsListItemData* RequireSelectedSession(); // no selection, or an entry without data
    // The selected entry's session, silently null when there is none.
    CSessionsListItemData* CurrentSessionData();
    // True while the session is one of the open sessions listed.
    bool IsSessionOpen(CK_SESSION_HANDLE session) const;
    // Tells the listeners that the current session changed.
    void CurrentSessionChanged();

    void OpenSession(bool readWrite);
    void CloseAllSessions();
    void CloseCurrentSession();
    void RefreshSessions();
    void FillSessionInfo(CK_SESSION_HANDLE session, const wxTreeItemId& node);

    void OnOpenReadOnlySession(wxCommandEvent& event);
    void OnOpenReadWriteSession(wxCommandEvent& event);
    void OnCloseAllSessions(wxCommandEvent& event);
    void OnCloseSession(wxCommandEvent& event);
    void OnRefreshSessions(wxCommandEvent& event);
    void OnCurrentSessionChanged(wxCommandEvent& event);
    void OnLogin(wxCommandEvent& event);
    void OnLogout(wxCommandEvent& event);
    void OnChangePin(wxCommandEvent& event);
    void OnInitPin(wxCommandEvent& event);

private:
    // The choice's selected entry is the current session: the user picks it
    // there, so the model takes it before each use.
    void TakeSelection();
    // Shows the model's current session in the choice, or empties the choice
    // when no session is left.
    void ShowSelection();

    FrameServices& frame;
    SessionsPage& page;
    SlotCommands& slots;
    wxTreeItemId root;
    wxMutex treeLock{wxMUTEX_RECURSIVE};
    OpenSessions open;
    std::vector<CurrentSessionListener*> listeners;
};
