// The slot-event monitor: a thread that waits in the module's C_WaitForSlotEvent
// and posts what it learns to an event handler (the main window) as command events.
//
// A module's wait is only expected to return once C_Finalize succeeded; a faulty
// module may never return. The monitor is therefore a plain system thread rather
// than the toolkit's: Stop waits a bounded time and, when the wait has not
// returned, detaches the thread, which then never reaches the window again. (The
// toolkit joins every thread of its own at exit, which would hang the program on
// such a module.)
#pragma once

#include <chrono>
#include <memory>
#include <pthread.h>
#include <p11-kit/pkcs11.h>

class wxEvtHandler;

class CSlotThread
{
public:
    CSlotThread();
    ~CSlotThread();
    CSlotThread(const CSlotThread&) = delete;
    CSlotThread& operator=(const CSlotThread&) = delete;

    // Starts the thread with the platform's default stack: it waits in the
    // module's function list and posts EVT_WAIT_CALLED, EVT_SLOT_CHANGE and
    // EVT_WAIT_RETURNED to the target.
    bool Start(CK_FUNCTION_LIST_PTR functions, wxEvtHandler* target);
    // True until the thread has left the module's wait for good.
    bool IsAlive() const;
    // Waits at most `bound` for the thread to end and joins it (true). When it
    // has not ended, detaches it instead (false): the thread posts nothing more
    // and the module's code must stay mapped while it may still run.
    bool Stop(std::chrono::milliseconds bound);

private:
    struct Shared;
    static void* Run(void* shared);

    std::shared_ptr<Shared> shared;
    pthread_t thread{};
    bool started = false;
};
