#include "module/ModuleCallWaiter.h"

#include "common/BusyCursor.h"
#include "cryptoki/CallRecordSink.h"
#include "cryptoki/CryptokiObject.h"

#include <wx/log.h>

#include <chrono>
#include <thread>

namespace {

// While quitting, a call is given this long before the module is abandoned.
constexpr auto kQuitBound = std::chrono::milliseconds(500);

} // namespace

ModuleCallWaiter::ModuleCallWaiter(wxWindow& window) : loop(window)
{
}

void ModuleCallWaiter::Busy()
{
    BusyCursor::ShowWhenDue();
}

wxString ModuleCallWaiter::WaitingText(const char* function, long seconds)
{
    return wxString::Format("Waiting for %s... %ld s", function, seconds);
}

bool ModuleCallWaiter::Wait(const char* function, ModuleThread& thread)
{
    if (quitting || loop.Waiting())
    {
        // No events while the program ends (or inside another wait): a short
        // bounded wait, then the module is given up.
        const auto end = std::chrono::steady_clock::now() + kQuitBound;
        while (!thread.CallEnded() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return thread.CallEnded();
    }
    // The call's own record reaches the log window now, not after the call
    // (with those of the group of calls it is in).
    CCryptoki::SettleRunningGroup();
    if (CallRecordSink* sink = CallRecordSink::For(wxLog::GetActiveTarget()))
        sink->SettleCallRecords();
    WaitingLoop::Request request;
    request.ended = [&thread] { return thread.CallEnded(); };
    request.start = thread.CallStart();
    // Inside a group of calls, the function waited for is the one it is in now.
    request.text = [function, &thread](long seconds) {
        const char* now = thread.Function();
        return WaitingText(now ? now : function, seconds);
    };
    if (thread.WaitsForKeypad())
        request.note = "Enter the PIN on the reader's keypad.";
    request.button = "Abandon Module";
    request.presenter = presenter;
    // Inside a group, the call that holds the wait up is the one it is in now.
    request.function = thread.Function() ? thread.Function() : function;
    const WaitingLoop::Outcome outcome = loop.Run(request);
    if (outcome == WaitingLoop::Outcome::Quit)
        quitting = true;
    if (outcome == WaitingLoop::Outcome::Ended)
        return true;
    if (onAbandoned)
        onAbandoned();
    return false;
}
