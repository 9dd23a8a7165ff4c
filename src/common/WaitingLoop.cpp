#include "common/WaitingLoop.h"

#include "common/BusyCursor.h"
#include "common/Events.h"
#include "common/Ids.h"
#include "common/Prompts.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <condition_variable>
#include <thread>

namespace {

// The waiting window appears once the work has run this long.
constexpr auto kWindowDelay = std::chrono::seconds(1);
// Work that ends within this is waited for without turning the event loop: a
// pause too short to see, and commands that end within it run as they always
// did, with no event handled in their middle.
constexpr auto kQuietWait = std::chrono::milliseconds(300);
// The loop turns at least this often, for the window's seconds.
constexpr unsigned long kTurnMs = 100;

} // namespace

WaitingLoop::WaitingLoop(wxWindow& window) : mainWindow(window)
{
}

WaitingLoop::~WaitingLoop()
{
    if (waiting)
        wxEvtHandler::RemoveFilter(this);
    CloseWindow();
}

wxString WaitingLoop::Text() const
{
    return text ? text->GetLabel() : wxString();
}

void WaitingLoop::WakeUp()
{
    std::lock_guard<std::mutex> guard(loopLock);
    if (loop)
        loop->WakeUp();
}

WaitingLoop::Outcome WaitingLoop::Run(const Request& request)
{
    // Tests and start-up run commands outside a running loop: one is made.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    std::unique_ptr<wxGUIEventLoop> own;
    std::unique_ptr<wxEventLoopActivator> activator;
    if (!active)
    {
        own = std::make_unique<wxGUIEventLoop>();
        activator = std::make_unique<wxEventLoopActivator>(own.get());
        active = own.get();
    }
    // A wait this long is noticed: the command's busy cursor shows.
    BusyCursor::ShowNow();
    givenUp = false;
    quitRequested = false;
    waiting = true;
    wxEvtHandler::AddFilter(this);
    {
        std::lock_guard<std::mutex> guard(loopLock);
        loop = active;
    }

    long shownSeconds = -1;
    while (!request.ended() && !givenUp && !quitRequested)
    {
        const auto elapsed = std::chrono::steady_clock::now() - request.start;
        if (request.presenter)
        {
            if (request.presenter->Waiting(request.function, elapsed))
                givenUp = true;
        }
        else if (elapsed >= kWindowDelay)
        {
            if (!dialog)
                ShowWindow(request);
            const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
            if (seconds != shownSeconds)
            {
                shownSeconds = seconds;
                text->SetLabel(request.text(seconds));
            }
            if (observer)
                observer(*this);
        }
        if (request.ended() || givenUp || quitRequested)
            break;
        active->DispatchTimeout(kTurnMs);
    }

    {
        std::lock_guard<std::mutex> guard(loopLock);
        loop = nullptr;
    }
    wxEvtHandler::RemoveFilter(this);
    waiting = false;
    CloseWindow();
    for (std::unique_ptr<wxEvent>& event : keptBack)
        wxQueueEvent(&mainWindow, event.release());
    keptBack.clear();

    if (quitRequested)
    {
        // The command that waited ends without showing anything, then the
        // window closes.
        SilencePrompts(true);
        wxWindow* window = &mainWindow;
        closeAfter.Schedule([window] { window->Close(true); });
        return request.ended() ? Outcome::Ended : Outcome::Quit;
    }
    return request.ended() ? Outcome::Ended : Outcome::GivenUp;
}

void WaitingLoop::ShowWindow(const Request& request)
{
    dialog = new wxDialog(&mainWindow, wxID_ANY, "Keystead", wxDefaultPosition, wxDefaultSize, wxCAPTION);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    text = new wxStaticText(dialog, wxID_ANY, request.text(1));
    sizer->Add(text, 0, wxALL, 12);
    if (!request.note.empty())
        sizer->Add(new wxStaticText(dialog, wxID_ANY, request.note), 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    auto* button = new wxButton(dialog, wxID_ANY, request.button);
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { givenUp = true; });
    sizer->Add(button, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    dialog->SetSizerAndFit(sizer);
    // Room for the seconds to grow.
    dialog->SetMinSize(wxSize(dialog->GetSize().x + dialog->GetTextExtent("0000").x, -1));
    dialog->Fit();
    dialog->CentreOnParent();
    dialog->Show();
    dialog->Raise();
}

void WaitingLoop::CloseWindow()
{
    if (!dialog)
        return;
    dialog->Destroy();
    dialog = nullptr;
    text = nullptr;
}

bool WaitingLoop::HoldsOff(const wxEvent& event) const
{
    if (event.GetEventCategory() != wxEVT_CATEGORY_USER_INPUT)
        return false;
    wxObject* source = event.GetEventObject();
    wxWindow* window = dynamic_cast<wxWindow*>(source);
    if (!window)
    {
        if (auto* menu = dynamic_cast<wxMenu*>(source))
            window = menu->GetWindow();
    }
    // Input without a window of its own is taken for the main window's.
    return !window || wxGetTopLevelParent(window) == &mainWindow;
}

int WaitingLoop::FilterEvent(wxEvent& event)
{
    if (!waiting)
        return Event_Skip;
    const wxEventType type = event.GetEventType();
    if (type == EVT_SLOT_CHANGE || type == EVT_WAIT_CALLED || type == EVT_WAIT_RETURNED)
    {
        keptBack.emplace_back(event.Clone());
        return Event_Processed;
    }
    if (type == wxEVT_CLOSE_WINDOW && event.GetEventObject() == &mainWindow)
    {
        quitRequested = true;
        return Event_Processed;
    }
    if (type == wxEVT_MENU && (event.GetId() == ID_QUIT || event.GetId() == wxID_EXIT) && HoldsOff(event))
    {
        quitRequested = true;
        return Event_Processed;
    }
    return HoldsOff(event) ? Event_Processed : Event_Skip;
}

namespace {

// Counts the modal dialogs on screen: a message box runs a loop of its own
// that is not a wx event loop, so the active loop does not tell.
class ModalDialogCount : public wxModalDialogHook
{
public:
    int open = 0;

protected:
    int Enter(wxDialog*) override
    {
        ++open;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --open; }
};

ModalDialogCount& ModalDialogs()
{
    // Kept to the end of the program: dialogs may close after any owner here.
    static ModalDialogCount* count = [] {
        auto* hook = new ModalDialogCount;
        hook->Register();
        return hook;
    }();
    return *count;
}

} // namespace

AfterCommands::AfterCommands()
{
    ModalDialogs();
    timer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Check(); });
}

AfterCommands::~AfterCommands()
{
    timer.Stop();
}

void AfterCommands::Schedule(std::function<void()> action)
{
    pending = std::move(action);
    CallAfter([this] { Check(); });
}

void AfterCommands::Check()
{
    if (!pending)
        return;
    // Commands run from the main loop; a loop inside one is another loop, and
    // a modal dialog is shown by one. Tests and start-up run without a main
    // loop: nothing is under way there.
    if (wxEventLoopBase::GetActive() != wxTheApp->GetMainLoop() || ModalDialogs().open > 0)
    {
        timer.StartOnce(100);
        return;
    }
    std::function<void()> run = std::move(pending);
    pending = nullptr;
    run();
}

namespace {

// What the work's thread shares with the waiting window's thread; whichever
// ends last frees it.
struct BackgroundState
{
    std::mutex lock;
    std::condition_variable doneWake;
    bool done = false;
    WaitingLoop* loop = nullptr;
};

} // namespace

bool RunInBackground(wxWindow& mainWindow, const wxString& what, std::function<void()> work)
{
    auto state = std::make_shared<BackgroundState>();
    const auto start = std::chrono::steady_clock::now();
    std::thread([state, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> guard(state->lock);
        state->done = true;
        state->doneWake.notify_all();
        if (state->loop)
            state->loop->WakeUp();
    }).detach();

    // Most work ends within a moment, unseen: a short sleep first (as for a
    // module call), then the window waits.
    {
        std::unique_lock<std::mutex> guard(state->lock);
        if (state->doneWake.wait_for(guard, BusyCursor::kDelay, [&] { return state->done; }))
            return true;
    }
    BusyCursor::ShowNow();
    {
        std::unique_lock<std::mutex> guard(state->lock);
        if (state->doneWake.wait_for(guard, kQuietWait - BusyCursor::kDelay, [&] { return state->done; }))
            return true;
    }
    WaitingLoop loop(mainWindow);
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->loop = &loop;
    }
    WaitingLoop::Request request;
    request.ended = [&] {
        std::lock_guard<std::mutex> guard(state->lock);
        return state->done;
    };
    request.start = start;
    request.text = [what](long seconds) { return wxString::Format("%s... %ld s", what, seconds); };
    request.button = "Cancel";
    const WaitingLoop::Outcome outcome = loop.Run(request);
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->loop = nullptr;
    }
    return outcome == WaitingLoop::Outcome::Ended;
}
