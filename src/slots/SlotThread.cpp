#include "slots/SlotThread.h"

#include "cryptoki/CryptokiObject.h"
#include "common/Events.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <wx/event.h>

namespace {

// How long the monitor's end waits for the thread when its owner goes.
const std::chrono::milliseconds kStopBound(1500);

} // namespace

// What the thread and its owner share; it outlives whichever ends last.
struct CSlotThread::Shared
{
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    bool abandoned = false;   // the owner stopped waiting: post nothing more
    wxEvtHandler* target = nullptr;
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
        wxQueueEvent(target, event);
    }
};

CSlotThread::CSlotThread() : shared(std::make_shared<Shared>()) {}

CSlotThread::~CSlotThread()
{
    if (started)
        Stop(kStopBound);
}

bool CSlotThread::Start(CK_FUNCTION_LIST_PTR functions, wxEvtHandler* target)
{
    shared->target = target;
    shared->functions = functions;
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

