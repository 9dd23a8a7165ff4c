// What a feature (object browser, key generation, imports, operations) needs from
// the main window. Features hold a reference to this interface instead of reaching
// into the window; the window's wiring (FrameWiring) implements it. Add a member here when a feature
// needs something shared, never a pointer to a page of another feature.
#pragma once

#include <p11-kit/pkcs11.h>

class CCryptoki;
class CSessionsListItemData;
class wxMutex;
class wxString;
class wxWindow;

class LongCallPresenter;

class FrameServices
{
public:
    virtual ~FrameServices() = default;

    // Parent of every message box and dialog a feature shows.
    virtual wxWindow* Window() = 0;
    // The module guard: false, after its warning, when no module is loaded.
    virtual bool RequireModule() = 0;
    // The current-session guard: the selected session's data, or null after
    // telling the user why.
    virtual CSessionsListItemData* RequireCurrentSession() = 0;
    // Its two halves, for handlers that lock the session tree in between:
    // "No session opened yet", then no selection or an entry without data.
    virtual bool RequireOpenedSession() = 0;
    virtual CSessionsListItemData* RequireSelectedSession() = 0;
    // The selected current-session entry's data, silently null when there is none.
    virtual CSessionsListItemData* CurrentSessionData() const = 0;
    // True while the session is one of the open sessions listed.
    virtual bool IsSessionOpen(CK_SESSION_HANDLE session) const = 0;
    // The logged call layer.
    virtual CCryptoki& Cryptoki() = 0;
    // True when the module's manufacturer asks for vendor-defined attributes.
    virtual bool VendorAttributes() const = 0;
    // Brings the notebook page with the given index to the front.
    virtual void ShowPage(int index) = 0;
    // Rewrites the slot and session counts of the status bar.
    virtual void UpdateStatusCounts() = 0;
    // Writes a field of the status bar.
    virtual void ShowStatus(const wxString& text, int field) = 0;
    // Recursive locks guarding the session tree and the object tree with their
    // item data; taken in that order.
    virtual wxMutex& SessionTreeLock() = 0;
    virtual wxMutex& ObjectTreeLock() = 0;
    // While set, slow module calls are shown by `presenter` instead of the
    // module's waiting window; null restores that window.
    virtual void PresentLongCalls(LongCallPresenter* presenter) = 0;
};

// The module guard, then the current-session guard, as most feature commands
// begin: the current session's data, or null after the failing guard has told
// the user why.
inline CSessionsListItemData* RequireModuleAndSession(FrameServices& frame)
{
    if (!frame.RequireModule())
        return nullptr;
    return frame.RequireCurrentSession();
}
