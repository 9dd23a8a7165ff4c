/*
 * Starts and stops a wxWidgets application inside a test program and pumps its events on demand,
 * since no main loop runs here. The session's constructor brings the toolkit up, and its
 * destructor takes it down only if startup completed. WaitUntil polls a condition and calls
 * ProcessPendingEvents between checks, so handlers run on the calling thread.
 */
#include "gui/TestApp.h"

#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <chrono>
#include <thread>

namespace {

class TestApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        return true;
    }
};

} // namespace

TestAppSession::TestAppSession(int& argc, char** argv)
{
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv))
        return;
    if (!wxTheApp->CallOnInit())
    {
        wxEntryCleanup();
        return;
    }
    ok = true;
}

TestAppSession::~TestAppSession()
{
    if (!ok)
        return;
    ProcessPendingEvents();
    wxTheApp->OnExit();
    wxEntryCleanup();
}

void ProcessPendingEvents()
{
    // A temporary loop makes the toolkit dispatch GTK events and idle handlers.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoop> loop;
    if (!active)
    {
        loop = std::make_unique<wxEventLoop>();
        wxEventLoopBase::SetActive(loop.get());
        active = loop.get();
    }
    // The limit of 50 rounds ends the call even when idle handlers keep asking for more.
    for (int i = 0; i < 50; ++i)
    {
        bool any = false;
        while (active->Pending())
        {
            active->Dispatch();
            any = true;
        }
        if (wxTheApp->HasPendingEvents())
        {
            wxTheApp->ProcessPendingEvents();
            any = true;
        }
        if (!any && !wxTheApp->ProcessIdle())
            break;
    }
    if (loop)
        wxEventLoopBase::SetActive(nullptr);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    wxStopWatch watch;
    while (!done())
    {
        // A last check past the deadline catches a condition that the final round of events made
        // true.
        if (watch.Time() > timeoutMs)
            return done();
        ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
