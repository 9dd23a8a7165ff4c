// Waits for a slow module call on the window's thread without freezing the
// window: the event loop keeps turning (painting, timers, the desktop's pings,
// the log window), input to the main window is held off so that no second
// command starts, and slot events wait until the call ends. After a second a
// small window names the call and counts the seconds, with "Abandon Module".
// Quit and the main window's close box abandon the call and close the window.
#pragma once

#include "common/LongCallPresenter.h"
#include "cryptoki/ModuleThread.h"

#include <wx/event.h>
#include <wx/eventfilter.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class wxButton;
class wxDialog;
class wxEventLoopBase;
class wxStaticText;
class wxWindow;

class ModuleCallWaiter : public CallWaiter, public wxEventFilter
{
public:
    // `window` is the main window: its input is held off while a call runs,
    // its close box and Quit end the wait. Slot events kept back during a wait
    // are queued to `slotEvents` after it.
    ModuleCallWaiter(wxWindow& window, wxEvtHandler& slotEvents);
    ~ModuleCallWaiter() override;

    bool Wait(const char* function, ModuleThread& thread) override;
    void WakeUp() override;
    int FilterEvent(wxEvent& event) override;

    // Called once a wait ended in abandonment, after the waiting window went.
    std::function<void()> onAbandoned;
    // The program is ending: waits are bounded and show nothing.
    void SetQuitting(bool on) { quitting = on; }
    bool Quitting() const { return quitting; }

    // While a wait runs: its window (null before the first second), the
    // window's text, and the button that abandons the module.
    wxDialog* Window() const { return dialog; }
    wxString Text() const;
    void Abandon() { abandon = true; }
    // Shows slow calls instead of the waiting window while set.
    LongCallPresenter* presenter = nullptr;
    // Called at each turn of the loop once the window is shown (tests act there).
    std::function<void(ModuleCallWaiter&)> observer;

    // "Waiting for C_GenerateKeyPair... 12 s"
    static wxString WaitingText(const char* function, long seconds);

private:
    void ShowWindow(const char* function, bool keypad);
    void CloseWindow();
    bool HoldsOff(const wxEvent& event) const;

    wxWindow& mainWindow;
    wxEvtHandler& slotEvents;
    bool quitting = false;
    bool waiting = false;
    bool abandon = false;
    bool quitRequested = false;
    std::atomic<wxEventLoopBase*> loop{nullptr};
    wxDialog* dialog = nullptr;
    wxStaticText* text = nullptr;
    std::vector<std::unique_ptr<wxEvent>> keptBack;
};
