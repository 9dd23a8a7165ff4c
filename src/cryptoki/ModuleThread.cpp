#include "cryptoki/ModuleThread.h"

#include <condition_variable>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KS_PAUSE() _mm_pause()
#else
#define KS_PAUSE() std::atomic_signal_fence(std::memory_order_seq_cst)
#endif

namespace {

// The module's thread stays awake a moment after a call for the next one, as
// a command's calls come one after another, then sleeps.
constexpr auto kServeSpin = std::chrono::microseconds(50);
// The caller spins this long for the answer (a software token's read ends
// within it), then sleeps until the answer comes or the sleep's bound passes,
// then hands the wait to the waiter. Calls that end within the bound (also a
// software token's key generation) run as they always did, with no event
// handled in the middle of their command. The spins are short: the processor
// time they take is spent twice, once by each thread.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kCallerSleep = std::chrono::milliseconds(300);
// Within it, a call still running after this shows the window busy.
constexpr auto kBusySleep = std::chrono::milliseconds(30);
constexpr unsigned kBusySpins = 1024;

// Waits for done() without sleeping, for `spin` at most. The clock is read
// only now and then: most waits end before the first reading, which goes to
// *firstReading.
template <class Done>
bool Spin(Done done, std::chrono::steady_clock::duration spin,
          std::chrono::steady_clock::time_point* firstReading = nullptr)
{
    std::chrono::steady_clock::time_point spinEnd{};
    for (unsigned spins = 1; !done(); ++spins)
    {
        if (spins % 64 == 0)
        {
            const auto now = std::chrono::steady_clock::now();
            if (spinEnd == std::chrono::steady_clock::time_point{})
            {
                if (firstReading)
                    *firstReading = now;
                spinEnd = now + spin;
            }
            else if (now >= spinEnd)
            {
                return done();
            }
        }
        // Past the first spins the processor is offered to others between
        // looks: when the other thread waits for this processor (a busy
        // machine), it runs at once instead of after the spin.
        if (spins > kBusySpins)
            std::this_thread::yield();
        else if (spins > kBusySpins / 2)
            KS_PAUSE();
    }
    return true;
}

} // namespace

struct ModuleThread::Shared
{
    // What crosses between the two threads at each call shares one cache
    // line with the start of the call's room.
    alignas(64) std::atomic<int> state{kIdle};
    std::atomic<bool> stop{false};
    // Set by the module's thread before it sleeps, by the caller before it
    // sleeps or hands the wait over: the other side then wakes it.
    std::atomic<bool> serverSleeps{false};
    std::atomic<bool> callerSleeps{false};
    CK_RV rv = CKR_OK;
    Invoker invoker = nullptr;
    void* call = nullptr;
    // A job's own state, held by the module's thread while it runs the job.
    std::shared_ptr<void> keep;
    std::atomic<const char*> function{nullptr};
    std::atomic<CallWaiter*> wakeUp{nullptr};
    alignas(kRoomAlign) unsigned char room[kRoom];
    alignas(64) std::mutex lock;
    std::condition_variable serverWake;
    std::condition_variable callerWake;
};

thread_local ModuleThread::Shared* ModuleThread::serving = nullptr;

void* ModuleThread::Room()
{
    return shared->room;
}

ModuleThread::ModuleThread() : shared(std::make_shared<Shared>()), owner(std::this_thread::get_id())
{
    thread = std::thread(&ModuleThread::Serve, shared);
}

ModuleThread::~ModuleThread()
{
    if (abandoned)
    {
        // The thread is in the module's call; it ends by itself if the call
        // ever returns.
        thread.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->stop.store(true);
    }
    shared->serverWake.notify_one();
    thread.join();
}

void ModuleThread::Serve(std::shared_ptr<Shared> shared)
{
    Shared& s = *shared;
    serving = &s;
    bool sleepAtOnce = false;
    for (;;)
    {
        // After a job of many calls the caller has their answers to take in
        // before it calls again, and after a call that outlasted the caller's
        // spin the caller has to wake first: the thread sleeps at once. (Not
        // when the caller slept before the call began: it only waited for
        // this thread to wake, and its next call is as quick as ever.)
        if (!sleepAtOnce)
            Spin(
            [&] {
                return s.state.load(std::memory_order_acquire) == kPosted || s.stop.load(std::memory_order_relaxed);
            },
            kServeSpin);
        if (s.state.load(std::memory_order_acquire) != kPosted)
        {
            std::unique_lock<std::mutex> guard(s.lock);
            s.serverSleeps.store(true);
            s.serverWake.wait(guard, [&] { return s.state.load() == kPosted || s.stop.load(); });
            s.serverSleeps.store(false);
        }
        if (s.stop.load())
            return;
        std::shared_ptr<void> keep = std::move(s.keep);
        sleepAtOnce = keep != nullptr;
        const bool callerSleptBefore = s.callerSleeps.load();
        const CK_RV rv = s.invoker(s.call);
        keep.reset();
        s.rv = rv;
        s.state.store(kDone); // seq_cst: ordered before reading callerSleeps
        if (s.stop.load())
            return; // abandoned: nobody waits for this answer
        if (s.callerSleeps.load())
        {
            sleepAtOnce = sleepAtOnce || !callerSleptBefore;
            {
                std::lock_guard<std::mutex> guard(s.lock);
            }
            s.callerWake.notify_one();
            if (CallWaiter* waiter = s.wakeUp.load())
                waiter->WakeUp();
        }
    }
}

std::atomic<bool> ModuleThread::anyAbandoned{false};

bool ModuleThread::CallEnded() const
{
    return shared->state.load(std::memory_order_acquire) != kPosted;
}

bool ModuleThread::JobAbandoned()
{
    return serving != nullptr && serving->stop.load(std::memory_order_relaxed);
}

void ModuleThread::NoteFunction(const char* function)
{
    if (serving)
        serving->function.store(function, std::memory_order_relaxed);
}

const char* ModuleThread::Function() const
{
    return shared->function.load(std::memory_order_relaxed);
}

void ModuleThread::StartJob(const char* name, std::shared_ptr<void> job, CK_RV (*invoker)(void*))
{
    void* call = job.get();
    if (std::this_thread::get_id() != owner)
    {
        startedRv = invoker(call);
        return;
    }
    startedRv = Post(name, invoker, call, std::move(job));
    if (startedRv == CKR_OK)
    {
        started = true;
        startedName = name;
    }
}

CK_RV ModuleThread::FinishJob()
{
    if (!started)
        return startedRv;
    started = false;
    return Await(startedName, true);
}

CK_RV ModuleThread::Hand(const char* name, Invoker invoker, void* call)
{
    const CK_RV refused = Post(name, invoker, call, nullptr);
    if (refused != CKR_OK)
        return refused;
    return Await(name, false);
}

CK_RV ModuleThread::Post(const char* name, Invoker invoker, void* call, std::shared_ptr<void> keep)
{
    keypad = nextKeypad;
    nextKeypad = false;
    if (abandoned)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    // A call started from inside the wait for another (an event handled while
    // waiting) cannot run before it: the waiter keeps such events back, so this
    // only answers a caller that slipped through. Nor can a call run while a
    // started job has not been finished.
    if (busy || started)
        return CKR_FUNCTION_FAILED;
    if (waiter)
        waiter->Busy();
    Shared& s = *shared;
    s.invoker = invoker;
    s.call = call;
    if (keep)
    {
        s.keep = std::move(keep);
        callStart = std::chrono::steady_clock::now();
    }
    s.function.store(name, std::memory_order_relaxed);
    s.state.store(kPosted); // seq_cst: ordered before reading serverSleeps
    if (s.serverSleeps.load())
    {
        {
            std::lock_guard<std::mutex> guard(s.lock);
        }
        s.serverWake.notify_one();
    }
    return CKR_OK;
}

CK_RV ModuleThread::Await(const char* name, bool job)
{
    Shared& s = *shared;
    // A wait that outlasts the spin has had its start read (for the waiter);
    // a job's was read when it was handed over, and it is waited for without
    // spinning.
    if (job ? s.state.load(std::memory_order_acquire) == kPosted
            : !Spin([&] { return s.state.load(std::memory_order_acquire) != kPosted; }, kCallerSpin, &callStart))
    {
        busy = true;
        {
            std::unique_lock<std::mutex> guard(s.lock);
            s.callerSleeps.store(true);
            s.callerWake.wait_for(guard, kBusySleep, [&] { return s.state.load() != kPosted; });
        }
        if (waiter && s.state.load(std::memory_order_acquire) == kPosted)
            waiter->Busy();
        {
            std::unique_lock<std::mutex> guard(s.lock);
            s.callerWake.wait_for(guard, kCallerSleep - kBusySleep, [&] { return s.state.load() != kPosted; });
        }
        bool ended = s.state.load(std::memory_order_acquire) != kPosted;
        if (!ended && waiter)
        {
            s.wakeUp.store(waiter);
            ended = waiter->Wait(name, *this);
            s.wakeUp.store(nullptr);
        }
        else if (!ended)
        {
            std::unique_lock<std::mutex> guard(s.lock);
            s.callerWake.wait(guard, [&] { return s.state.load() != kPosted; });
            ended = true;
        }
        s.callerSleeps.store(false);
        busy = false;
        if (!ended)
        {
            // The thread stays in the module's call; it stops when that returns.
            abandoned = true;
            anyAbandoned.store(true);
            s.stop.store(true);
            return CKR_FUNCTION_CANCELED;
        }
    }
    const CK_RV rv = s.rv;
    s.state.store(kIdle, std::memory_order_relaxed);
    return rv;
}
