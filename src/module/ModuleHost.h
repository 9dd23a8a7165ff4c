// The module: its library, the logged call layer, whether it is initialized,
// whether it asks for vendor attributes, whether its library must stay mapped,
// and the slot-event monitor that waits in it. The Module menu's commands (load,
// recent modules, initialize, information, finalize, unload) and the module
// guard are its members. The window learns of every change through
// ModuleListener; the host never reaches into a window.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/dynlib.h>
#include <wx/string.h>

#include <memory>

class CCryptoki;
class CSlotThread;
class AfterCommands;
class LongCallPresenter;
class ModuleCallWaiter;
class ModuleThread;
class wxCommandEvent;
class wxEvtHandler;
class wxFileHistory;
class wxWindow;

class ModuleListener
{
public:
    virtual ~ModuleListener() = default;

    // Parent of the host's messages and dialogs.
    virtual wxWindow* Window() = 0;
    // A new text for the status field that describes the module.
    virtual void ModuleStatus(const wxString& text) = 0;
    // The module at `path` was loaded and bound (it joins the recent modules).
    virtual void ModuleLoaded(const wxString& path) = 0;
    // C_Initialize succeeded: the views come up, before the monitor starts.
    virtual void ModuleInitialized() = 0;
    // C_Finalize succeeded, or Unload finalized the module: the views empty.
    virtual void ModuleFinalized() = 0;
    // The library was released.
    virtual void ModuleGone() = 0;
    // Whether the slot-event monitor is to run (the Slots menu's switch).
    virtual bool SlotMonitorWanted() = 0;
    // Where the monitor posts its events.
    virtual wxEvtHandler* SlotEventTarget() = 0;
};

class ModuleHost
{
public:
    // `recent` is the Module menu's list of recent modules, read by its entries.
    ModuleHost(ModuleListener& listener, wxFileHistory& recent);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // Binds the Module menu's commands on the window's handler.
    void Connect(wxEvtHandler& handler);

    CCryptoki& Cryptoki() { return *cryptoki; }
    bool IsLoaded() const { return library.IsLoaded(); }
    bool IsInitialized() const { return initialized; }
    // True when the module's manufacturer asks for vendor-defined attributes.
    bool VendorAttributes() const { return vendorAttributes; }
    void SetVendorAttributes(bool on) { vendorAttributes = on; }
    // The module file's name ("libsofthsm2.so").
    const wxString& FileName() const { return fileName; }
    // The running slot-event monitor, or null.
    CSlotThread* Monitor() const { return monitor; }
    // The thread that runs the loaded module's calls, or null.
    ModuleThread* Thread() const { return moduleThread.get(); }
    // Who waits for the module's slow calls (made with the first Load).
    ModuleCallWaiter* Waiter() const { return waiter.get(); }
    // The program is ending: calls still waited for are given a short bound.
    void SetQuitting();
    // A command's window that shows slow calls instead of the waiting window.
    void PresentLongCalls(LongCallPresenter* presenter);

    // Module guard: false, after the warning, when no module is loaded.
    bool Require();
    // Loads and binds the module at path; reports failures itself.
    void Load(const wxString& path);
    // Calls C_Initialize with args (null: plain) and brings the views up.
    void Initialize(void* args);
    // The window's end: finalizes an initialized module, stops the monitor and
    // releases the library.
    void Shutdown();

    // The monitor for the initialized module (unless switched off), and its end:
    // a bounded wait after C_Finalize (a short one when C_Finalize failed and the
    // module's wait is unlikely to return).
    void StartSlotMonitor();
    void StopSlotMonitor(bool finalized = true);

    void OnLoad(wxCommandEvent& event);
    void OnRecentModule(wxCommandEvent& event);
    void OnInitialize(wxCommandEvent& event);
    void OnInitializeWithArguments(wxCommandEvent& event);
    void OnModuleInformation(wxCommandEvent& event);
    void OnFinalize(wxCommandEvent& event);
    void OnUnload(wxCommandEvent& event);

private:
    // Unloads the module library, or only forgets it when it must stay mapped.
    void ReleaseLibrary();
    // After the command whose call the module was abandoned in: the views as
    // after Unload, the library left mapped.
    void ModuleAbandoned();

    ModuleListener& listener;
    wxFileHistory& recent;
    std::unique_ptr<CCryptoki> cryptoki;
    wxDynamicLibrary library;
    wxString fileName;
    bool initialized = false;
    bool vendorAttributes = false;
    CSlotThread* monitor = nullptr;
    std::unique_ptr<ModuleCallWaiter> waiter;
    // The views go back to no module once the command abandoned in has ended.
    std::unique_ptr<AfterCommands> abandonAfter;
    LongCallPresenter* presenter = nullptr;
    std::unique_ptr<ModuleThread> moduleThread;
    // Set when a monitor was abandoned inside the module's wait: the library is
    // then never unloaded, since a thread may still run its code.
    bool staysMapped = false;
};
