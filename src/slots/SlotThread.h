// The slot-event monitor: a thread that waits in the module's C_WaitForSlotEvent
// and posts what it learns to the main window as command events.
#pragma once

#include <wx/thread.h>

class MyFrame;

class CSlotThread : public wxThread
{
public:
    CSlotThread() : wxThread(wxTHREAD_JOINABLE) {}

    // Stores the window that receives the events and creates the system thread
    // (stackSize 0: the platform's default).
    wxThreadError CreateForFrame(MyFrame* frame, unsigned int stackSize);

protected:
    ExitCode Entry() override;

private:
    MyFrame* frame = nullptr;
};
