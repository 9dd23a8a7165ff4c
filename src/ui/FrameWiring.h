// What the main window's parts reach through it, in one place: the services the
// features use (FrameServices) and what the module host tells the window
// (ModuleListener), each passed on to the part that owns it.
#pragma once

#include "module/ModuleHost.h"
#include "common/FrameServices.h"

class MyFrame;
class wxConfigBase;

class FrameWiring : public FrameServices, public ModuleListener
{
public:
    FrameWiring(MyFrame& frame, wxConfigBase* config, wxMutex& objectTreeLock)
        : frame(frame), config(config), objectTreeLock(objectTreeLock)
    {
    }

    // FrameServices and ModuleListener (both: the parent of every message).
    wxWindow* Window() override;

    // FrameServices
    bool RequireModule() override;
    CSessionsListItemData* RequireCurrentSession() override;
    bool RequireOpenedSession() override;
    CSessionsListItemData* RequireSelectedSession() override;
    CSessionsListItemData* CurrentSessionData() const override;
    bool IsSessionOpen(CK_SESSION_HANDLE session) const override;
    CCryptoki& Cryptoki() override;
    bool VendorAttributes() const override;
    void ShowPage(int index) override;
    void UpdateStatusCounts() override;
    void ShowStatus(const wxString& text, int field) override;
    wxMutex& SessionTreeLock() override;
    wxMutex& ObjectTreeLock() override { return objectTreeLock; }
    void PresentLongCalls(LongCallPresenter* presenter) override;

    // ModuleListener
    void ModuleStatus(const wxString& text) override;
    void ModuleLoaded(const wxString& path) override;
    void ModuleInitialized() override;
    void ModuleFinalized() override;
    void ModuleGone() override;
    bool SlotMonitorWanted() override;
    wxEvtHandler* SlotEventTarget() override;

private:
    MyFrame& frame;
    wxConfigBase* config;
    wxMutex& objectTreeLock;
};
