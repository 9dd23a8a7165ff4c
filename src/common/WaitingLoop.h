// Waits on the window's thread for work done elsewhere (a module call, a file
// being parsed) without freezing the window: the event loop keeps turning
// (painting, timers, the desktop's pings, the log window), input to the main
// window is held off so that no second command starts, and slot events wait
// until the end. After a second a small window says what is awaited and counts
// the seconds, with one button that gives the work up. Quit and the main
// window's close box give it up too, and close the window once the command
// has ended (its messages are no longer shown).
#pragma once

#include "common/LongCallPresenter.h"

#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class wxDialog;
class wxEventLoopBase;
class wxStaticText;
class wxWindow;

// Runs an action once no command is under way: from the main event loop, not
// from a loop that a command turns (a message box, a wait), since the command
// may still use what the action changes. Nothing runs once this object goes.
class AfterCommands : public wxEvtHandler
{
public:
    AfterCommands();
    ~AfterCommands() override;
    void Schedule(std::function<void()> action);

private:
    void Check();

    wxTimer timer;
    std::function<void()> pending;
};

class WaitingLoop : public wxEventFilter
{
public:
    // `mainWindow` is the window whose input is held off, whose close box and
    // Quit give the work up, and that receives the slot events kept back.
    explicit WaitingLoop(wxWindow& mainWindow);
    ~WaitingLoop() override;
    WaitingLoop(const WaitingLoop&) = delete;
    WaitingLoop& operator=(const WaitingLoop&) = delete;

    struct Request
    {
        std::function<bool()> ended;                 // true once the work is done
        std::chrono::steady_clock::time_point start; // when it began
        std::function<wxString(long seconds)> text;  // the window's first line
        wxString note;                               // a second line, or empty
        wxString button;                             // the button that gives the work up
        LongCallPresenter* presenter = nullptr;      // shows the wait instead of the window
        const char* function = "";                   // told to the presenter
    };
    enum class Outcome
    {
        Ended,
        GivenUp, // the button, or the presenter's choice
        Quit,    // Quit or the close box: the main window closes after the command
    };
    Outcome Run(const Request& request);

    // Thread-safe: wakes the loop of a running wait so that it sees the end.
    void WakeUp();
    bool Waiting() const { return waiting; }

    // While a wait runs: its window (null before the first second), the
    // window's first line, and giving the work up as the button does.
    wxDialog* Window() const { return dialog; }
    wxString Text() const;
    void GiveUp() { givenUp = true; }
    // Called at each turn of the loop once the window is shown (tests act there).
    std::function<void(WaitingLoop&)> observer;

    int FilterEvent(wxEvent& event) override;

private:
    void ShowWindow(const Request& request);
    void CloseWindow();
    bool HoldsOff(const wxEvent& event) const;

    wxWindow& mainWindow;
    bool waiting = false;
    bool givenUp = false;
    bool quitRequested = false;
    std::mutex loopLock;
    wxEventLoopBase* loop = nullptr;
    wxDialog* dialog = nullptr;
    wxStaticText* text = nullptr;
    std::vector<std::unique_ptr<wxEvent>> keptBack;
    AfterCommands closeAfter;
};


// Runs `work` on a thread of its own while the window waits in a WaitingLoop
// over `mainWindow` ("<what>... 3 s", with "Cancel"). False when the user
// cancelled or quit: the work then finishes unseen, so it must own (share)
// everything it touches.
bool RunInBackground(wxWindow& mainWindow, const wxString& what, std::function<void()> work);
