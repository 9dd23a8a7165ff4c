// The one thread kept for a module: the calls that the window's thread makes
// run there, so that a call which takes a minute, or never returns, leaves the
// window's thread free to paint and to let the user give the module up. The
// module sees one caller, the same from C_Initialize on.
//
// A call is handed over without allocating: the caller spins briefly for the
// answer (most calls take microseconds), then sleeps for a short while, then
// hands the wait to a CallWaiter, which keeps the window alive until the call
// ends or the user abandons the module. An abandoned call is left running on
// its thread; whatever it returns later is dropped.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <type_traits>
#include <thread>

class ModuleThread;

class CallWaiter
{
public:
    virtual ~CallWaiter() = default;
    // `function` has been running for a while on `thread`. Returns once
    // thread.CallEnded() is true (answering true), or false when the module is
    // to be abandoned in the call.
    virtual bool Wait(const char* function, ModuleThread& thread) = 0;
    // Called on the module's thread when a call ends while Wait runs: wakes
    // the waiting thread's event loop.
    virtual void WakeUp() = 0;
    // Called on the calling thread when a call is handed over, and again when
    // it has run for a moment: the window may now show that it is busy.
    virtual void Busy() {}
};

class ModuleThread
{
public:
    ModuleThread();
    // Ends the thread, or leaves it when the module was abandoned in a call.
    ~ModuleThread();
    ModuleThread(const ModuleThread&) = delete;
    ModuleThread& operator=(const ModuleThread&) = delete;

    // Who waits for slow calls; null: the caller simply blocks.
    void SetWaiter(CallWaiter* callWaiter) { waiter = callWaiter; }

    // Runs call() on the module's thread when the caller is the thread that
    // made this object, directly otherwise (another thread's own calls). The
    // call's CK_RV, or CKR_FUNCTION_CANCELED when the module was abandoned in
    // it; once abandoned, every later call answers CKR_CRYPTOKI_NOT_INITIALIZED
    // without reaching the module.
    template <class Call>
    CK_RV Run(const char* function, Call& call)
    {
        if (std::this_thread::get_id() != owner)
            return call();
        // A small call (the call layer's: the function and its arguments) is
        // copied next to the hand-over flag, so that the module's thread
        // fetches it with the flag instead of from the caller's stack. Never
        // while a call may still run there.
        if constexpr (std::is_trivially_copyable_v<Call> && sizeof(Call) <= kRoom && alignof(Call) <= kRoomAlign)
        {
            if (!abandoned && !busy)
            {
                void* room = Room();
                new (room) Call(call);
                return Hand(function, &Invoke<Call>, room);
            }
        }
        return Hand(function, &Invoke<Call>, &call);
    }

    // Runs invoker(job.get()) on the module's thread as one hand-over: a job
    // of several calls. StartJob hands the job over and returns at once,
    // FinishJob waits for it and answers as Run. The module's thread holds
    // `job` while it runs it, so an abandoned job keeps its own state until it
    // ends. The caller makes no other call in between (it would be refused
    // with CKR_FUNCTION_FAILED).
    void StartJob(const char* name, std::shared_ptr<void> job, CK_RV (*invoker)(void*));
    CK_RV FinishJob();

    // On the module's thread, inside a job: the job was abandoned (its later
    // calls must not reach the module).
    static bool JobAbandoned();
    // On the module's thread, inside a job: the function now called (the one
    // a wait is for).
    static void NoteFunction(const char* function);
    // The function the call being waited for is in.
    const char* Function() const;

    // The next call waits for the user at the reader (a login with an empty
    // PIN: the PIN is entered on the reader's keypad).
    void NextCallWaitsForKeypad(bool keypad) { nextKeypad = keypad; }
    // The call being waited for waits for the reader's keypad.
    bool WaitsForKeypad() const { return keypad; }
    // A module was abandoned in a call since the program started.
    static bool AnyAbandoned() { return anyAbandoned.load(); }

    // True once the call being waited for has ended.
    bool CallEnded() const;
    // The module was abandoned in a call.
    bool Abandoned() const { return abandoned; }
    // A call is running on the module's thread (false once it was abandoned).
    bool Busy() const { return busy; }
    // When the call being waited for was handed over.
    std::chrono::steady_clock::time_point CallStart() const { return callStart; }

private:
    using Invoker = CK_RV (*)(void*);
    template <class Call>
    static CK_RV Invoke(void* call)
    {
        return (*static_cast<Call*>(call))();
    }

    CK_RV Hand(const char* name, Invoker invoker, void* call);
    // Hands a call, or a job held by `keep`, over (CKR_OK), or answers why it
    // cannot be.
    CK_RV Post(const char* name, Invoker invoker, void* call, std::shared_ptr<void> keep);
    // Waits for what was handed over; `job`: a job of many calls.
    CK_RV Await(const char* name, bool job);
    static constexpr size_t kRoom = 96;
    static constexpr size_t kRoomAlign = 16;
    void* Room();

    enum : int
    {
        kIdle,
        kPosted,
        kDone,
    };

    // What the thread shares with its owner; it outlives an abandoned owner.
    struct Shared;
    // What the module's thread serves (set once when it starts).
    static thread_local Shared* serving;
    static void Serve(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    std::thread thread;
    std::thread::id owner;
    CallWaiter* waiter = nullptr;
    bool abandoned = false;
    bool nextKeypad = false;
    bool keypad = false;
    static std::atomic<bool> anyAbandoned;
    bool busy = false;
    // A job started and not yet finished, or the answer of one that was not
    // handed over.
    bool started = false;
    const char* startedName = nullptr;
    CK_RV startedRv = CKR_OK;
    std::chrono::steady_clock::time_point callStart;
};
