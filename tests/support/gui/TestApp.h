// A toolkit application for the GUI tests: initialised on the display before the
// tests run, cleaned up after. Tests create frames and send events on this thread.
#pragma once

#include <functional>
#include <wx/app.h>

class TestAppSession
{
public:
    TestAppSession(int& argc, char** argv);
    ~TestAppSession();
    bool IsOk() const { return ok; }

private:
    bool ok = false;
};

// Processes pending events (posted events, idle handlers) until none remain.
void ProcessPendingEvents();

// Processes events until `done` returns true or `timeoutMs` passes; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
