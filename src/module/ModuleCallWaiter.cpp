#include "module/ModuleCallWaiter.h"

#include "common/Events.h"
#include "common/Prompts.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <chrono>
#include <thread>

namespace {

// The waiting window appears once a call has run this long.
constexpr auto kWindowDelay = std::chrono::seconds(1);
// While quitting, a call is given this long before the module is abandoned.
constexpr auto kQuitBound = std::chrono::milliseconds(500);
// The loop turns at least this often, for the window's seconds.
constexpr unsigned long kTurnMs = 100;

const char* const kKeypadText = "Enter the PIN on the reader's keypad.";

} // namespace

ModuleCallWaiter::ModuleCallWaiter(wxWindow& window, wxEvtHandler& slotEvents)
    : mainWindow(window), slotEvents(slotEvents)
{
}

ModuleCallWaiter::~ModuleCallWaiter()
{
    if (waiting)
        wxEvtHandler::RemoveFilter(this);
    CloseWindow();
}

wxString ModuleCallWaiter::WaitingText(const char* function, long seconds)
{
    return wxString::Format("Waiting for %s... %ld s", function, seconds);
}

wxString ModuleCallWaiter::Text() const
{
    return text ? text->GetLabel() : wxString();
}

void ModuleCallWaiter::WakeUp()
{
    if (wxEventLoopBase* active = loop.load())
        active->WakeUp();
}

bool ModuleCallWaiter::Wait(const char* function, ModuleThread& thread)
{
    if (quitting || waiting)
    {
        // No events while the program ends (or inside another wait): a short
        // bounded wait, then the module is given up.
        const auto end = std::chrono::steady_clock::now() + kQuitBound;
        while (!thread.CallEnded() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return thread.CallEnded();
    }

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
    abandon = false;
    quitRequested = false;
    waiting = true;
    wxEvtHandler::AddFilter(this);
    loop.store(active);

    long shownSeconds = -1;
    while (!thread.CallEnded() && !abandon && !quitRequested)
    {
        const auto elapsed = std::chrono::steady_clock::now() - thread.CallStart();
        if (presenter)
        {
            if (presenter->Waiting(function, elapsed))
                abandon = true;
            if (thread.CallEnded() || abandon || quitRequested)
                break;
        }
        else if (elapsed >= kWindowDelay)
        {
            if (!dialog)
                ShowWindow(function, thread.WaitsForKeypad());
            const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
            if (seconds != shownSeconds)
            {
                shownSeconds = seconds;
                text->SetLabel(WaitingText(function, seconds));
            }
            if (observer)
                observer(*this);
            if (thread.CallEnded() || abandon || quitRequested)
                break;
        }
        active->DispatchTimeout(kTurnMs);
    }

    loop.store(nullptr);
    wxEvtHandler::RemoveFilter(this);
    waiting = false;
    CloseWindow();
    for (std::unique_ptr<wxEvent>& event : keptBack)
        wxQueueEvent(&slotEvents, event.release());
    keptBack.clear();

    const bool ended = thread.CallEnded();
    if (quitRequested)
    {
        // The command that made the call ends without showing anything, then
        // the window closes.
        quitting = true;
        SilencePrompts(true);
        wxWindow* window = &mainWindow;
        window->CallAfter([window] { window->Close(true); });
    }
    if (!ended && onAbandoned)
        onAbandoned();
    return ended;
}

void ModuleCallWaiter::ShowWindow(const char* function, bool keypad)
{
    dialog = new wxDialog(&mainWindow, wxID_ANY, "Keystead", wxDefaultPosition, wxDefaultSize, wxCAPTION);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    text = new wxStaticText(dialog, wxID_ANY, WaitingText(function, 1));
    sizer->Add(text, 0, wxALL, 12);
    if (keypad)
        sizer->Add(new wxStaticText(dialog, wxID_ANY, kKeypadText), 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    auto* button = new wxButton(dialog, wxID_ANY, "Abandon Module");
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { abandon = true; });
    sizer->Add(button, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    dialog->SetSizerAndFit(sizer);
    // Room for the seconds to grow.
    dialog->SetMinSize(wxSize(dialog->GetSize().x + dialog->GetTextExtent("0000").x, -1));
    dialog->Fit();
    dialog->CentreOnParent();
    dialog->Show();
    dialog->Raise();
}

void ModuleCallWaiter::CloseWindow()
{
    if (!dialog)
        return;
    dialog->Destroy();
    dialog = nullptr;
    text = nullptr;
}

bool ModuleCallWaiter::HoldsOff(const wxEvent& event) const
{
    if (event.GetEventCategory() != wxEVT_CATEGORY_USER_INPUT)
        return false;
    wxObject* source = event.GetEventObject();
    wxWindow* window = wxDynamicCast(source, wxWindow);
    if (!window)
    {
        if (auto* menu = wxDynamicCast(source, wxMenu))
            window = menu->GetWindow();
    }
    // Input without a window of its own is taken for the main window's.
    return !window || wxGetTopLevelParent(window) == &mainWindow;
}

int ModuleCallWaiter::FilterEvent(wxEvent& event)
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
    if (type == wxEVT_MENU && event.GetId() == wxID_EXIT && HoldsOff(event))
    {
        quitRequested = true;
        return Event_Processed;
    }
    return HoldsOff(event) ? Event_Processed : Event_Skip;
}
