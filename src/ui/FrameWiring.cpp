/*
 * Forwards requests from the features, and news from the module host, to the main window or the
 * part of it that does the work. Most methods are a single call and keep no state, so answers
 * reflect the frame at that moment. The module events do more: loading records the path and saves
 * settings, initializing fills the slot tree and brings up its page, and finalizing resets the
 * trees.
 */
#include "ui/FrameWiring.h"

#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/Ids.h"
#include "ui/MyFrame.h"
#include "ui/Settings.h"

#include <wx/aui/auibook.h>
#include <wx/config.h>
#include <wx/filehistory.h>
#include <wx/menu.h>

wxWindow* FrameWiring::Window()
{
    return &frame;
}

bool FrameWiring::RequireModule()
{
    return frame.Module().Require();
}

CSessionsListItemData* FrameWiring::RequireCurrentSession()
{
    return frame.Sessions().RequireCurrentSession();
}

bool FrameWiring::RequireOpenedSession()
{
    return frame.Sessions().RequireOpenedSession();
}

CSessionsListItemData* FrameWiring::RequireSelectedSession()
{
    return frame.Sessions().RequireSelectedSession();
}

CSessionsListItemData* FrameWiring::CurrentSessionData() const
{
    return frame.Sessions().CurrentSessionData();
}

bool FrameWiring::IsSessionOpen(CK_SESSION_HANDLE session) const
{
    return frame.Sessions().IsSessionOpen(session);
}

CCryptoki& FrameWiring::Cryptoki()
{
    return frame.Module().Cryptoki();
}

bool FrameWiring::VendorAttributes() const
{
    return frame.Module().VendorAttributes();
}

void FrameWiring::ShowPage(int index)
{
    frame.Notebook()->SetSelection(index);
}

void FrameWiring::UpdateStatusCounts()
{
    frame.UpdateStatusCounts();
}

void FrameWiring::ShowStatus(const wxString& text, int field)
{
    frame.SetStatusText(text, field);
}

// This lock belongs to the sessions part, unlike the object tree's lock, which is handed to the
// constructor.
wxMutex& FrameWiring::SessionTreeLock()
{
    return frame.Sessions().TreeLock();
}

void FrameWiring::ModuleStatus(const wxString& text)
{
    frame.SetStatusText(text, 0);
}

void FrameWiring::ModuleLoaded(const wxString& path)
{
    frame.RecentModules()->AddFileToHistory(path);
    // Without a config the path still enters the recent list, but neither the list nor the
    // settings are saved.
    if (config)
    {
        frame.RecentModules()->Save(*config);
        SaveSettings(*config);
    }
}

void FrameWiring::ModuleInitialized()
{
    // The tree is refreshed before its page is selected, so the page comes up with the new slots.
    frame.Slots().RefreshSlotTree();
    ShowPage(PAGE_SLOTS);
}

void FrameWiring::ModuleFinalized()
{
    frame.ResetTrees();
}

void FrameWiring::ModuleGone()
{
    frame.SetStatusText("No Pkcs#11 module loaded", 0);
}

bool FrameWiring::SlotMonitorWanted()
{
    // The menu item is worded as a disabling one, hence the negation: checked means no monitor.
    return !frame.GetMenuBar()->IsChecked(ID_DISABLE_WAIT_THREAD);
}

wxEvtHandler* FrameWiring::SlotEventTarget()
{
    return &frame;
}

void FrameWiring::PresentLongCalls(LongCallPresenter* presenter)
{
    frame.Module().PresentLongCalls(presenter);
}
