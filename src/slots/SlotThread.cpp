#include "slots/SlotThread.h"

#include "cryptoki/CryptokiObject.h"
#include "slots/SlotTree.h"
#include "ui/Events.h"
#include "ui/Ids.h"
#include "ui/MyFrame.h"
#include "vocab/Names.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/utils.h>

namespace {

// How long Finalize, Unload and Quit wait for the monitor after C_Finalize. A
// module that honours finalization returns from its wait at once.
const std::chrono::milliseconds kStopBound(1500);
// The same after a failed C_Finalize: the wait goes on unless the module ends it.
const std::chrono::milliseconds kShortStopBound(250);

CK_ULONG Payload(const wxCommandEvent& event)
{
    return static_cast<CK_ULONG>(event.GetExtraLong());
}

} // namespace

// What the thread and its owner share; it outlives whichever ends last.
struct CSlotThread::Shared
{
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    bool abandoned = false;   // the owner stopped waiting: post nothing more
    MyFrame* frame = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;

    // The event's identifier carries the payload (32 bits); the extra long
    // carries the full CK_ULONG so that wider slot identifiers arrive intact.
    void Post(wxEventType type, CK_ULONG payload)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (abandoned)
            return;
        auto* event = new wxCommandEvent(type, static_cast<int>(static_cast<uint32_t>(payload)));
        event->SetExtraLong(static_cast<long>(payload));
        wxQueueEvent(frame, event);
    }
};

CSlotThread::CSlotThread() : shared(std::make_shared<Shared>()) {}

CSlotThread::~CSlotThread()
{
    if (started)
        Stop(kStopBound);
}

bool CSlotThread::Start(MyFrame* frame)
{
    shared->frame = frame;
    shared->functions = frame->Cryptoki().GetFunctionList();
    // The thread holds its own reference to the shared state.
    auto* ref = new std::shared_ptr<Shared>(shared);
    if (pthread_create(&thread, nullptr, &CSlotThread::Run, ref) != 0)
    {
        delete ref;
        shared->finished = true;
        return false;
    }
    started = true;
    return true;
}

void* CSlotThread::Run(void* arg)
{
    std::unique_ptr<std::shared_ptr<Shared>> ref(static_cast<std::shared_ptr<Shared>*>(arg));
    Shared& s = **ref;
    CK_RV rv = CKR_OK;
    if (s.functions)
    {
        for (;;)
        {
            s.Post(EVT_WAIT_CALLED, 0);
            CK_SLOT_ID slot = 0;
            // A module without the function answers like the call layer does
            // for an empty entry.
            rv = s.functions->C_WaitForSlotEvent ? s.functions->C_WaitForSlotEvent(0, &slot, nullptr)
                                                 : static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED);
            if (rv != CKR_OK)
                break;
            s.Post(EVT_SLOT_CHANGE, slot);
        }
        s.Post(EVT_WAIT_RETURNED, rv);
    }
    std::lock_guard<std::mutex> guard(s.lock);
    s.finished = true;
    s.ended.notify_all();
    return nullptr;
}

bool CSlotThread::IsAlive() const
{
    std::lock_guard<std::mutex> guard(shared->lock);
    return started && !shared->finished;
}

bool CSlotThread::Stop(std::chrono::milliseconds bound)
{
    if (!started)
        return true;
    started = false;
    {
        std::unique_lock<std::mutex> guard(shared->lock);
        if (!shared->ended.wait_for(guard, bound, [&] { return shared->finished; }))
        {
            shared->abandoned = true;
            guard.unlock();
            pthread_detach(thread);
            return false;
        }
    }
    pthread_join(thread, nullptr);
    return true;
}

void MyFrame::StartSlotMonitor()
{
    if (GetMenuBar()->IsChecked(ID_DISABLE_WAIT_THREAD))
        return;
    StopSlotMonitor(); // a monitor left from an earlier initialization has ended
    slotMonitor = new CSlotThread;
    if (!slotMonitor->Start(this))
    {
        delete slotMonitor;
        slotMonitor = nullptr;
    }
}

void MyFrame::StopSlotMonitor(bool finalized)
{
    if (!slotMonitor)
        return;
    // C_Finalize has been called: the blocked wait returns and the thread ends,
    // unless the module ignores finalization.
    if (!slotMonitor->Stop(finalized ? kStopBound : kShortStopBound))
    {
        moduleStaysMapped = true;
        wxLogVerbose("%s", "C_WaitForSlotEvent did not return after C_Finalize\n\tslots listening thread "
                           "abandoned; the module stays in memory until Keystead exits");
    }
    delete slotMonitor;
    slotMonitor = nullptr;
    // Here the wait does not dispatch events: handle what the monitor posted
    // now, while the module is still loaded, so that no slot event reaches the
    // trees after they are reset or calls a released module.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

void MyFrame::OnWaitCalledEvent(wxCommandEvent&)
{
    wxLogVerbose("%s", "C_WaitForSlotEvent called in blocking mode");
}

void MyFrame::OnSlotChangeEvent(wxCommandEvent& event)
{
    wxBusyCursor busy;
    const CK_SLOT_ID slot = Payload(event);
    UpdateSlotNode(slot);
    wxLogVerbose("%s", "C_WaitForSlotEvent: Event detected on slot " + SignedDec(slot));
}

void MyFrame::OnWaitReturnedEvent(wxCommandEvent& event)
{
    wxLogVerbose("%s", "C_WaitForSlotEvent returned error " + ReturnCodeText(Payload(event)) +
                           "\n\tstopping slots listening thread");
}
