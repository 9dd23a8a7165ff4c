// The module's thread: calls of the owning thread run on one other thread, in
// order, with their answers; other threads call directly; an abandoned call
// is left behind and nothing later reaches the module.
#include "cryptoki/ModuleThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Waits for slow calls the simple way, or abandons them when told to.
class ScriptedWaiter : public CallWaiter
{
public:
    bool Wait(const char* function, ModuleThread& thread) override
    {
        ++waits;
        lastFunction = function;
        endedBeforeWait = thread.CallEnded();
        if (abandon)
            return false;
        while (!thread.CallEnded())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void WakeUp() override { ++wakeUps; }

    bool abandon = false;
    int waits = 0;
    bool endedBeforeWait = false;   // no wake-up is owed then
    std::atomic<int> wakeUps{0};
    std::string lastFunction;
};

} // namespace

TEST(ModuleThread, CallsRunInOrderOnOneOtherThread)
{
    ModuleThread thread;
    std::set<std::thread::id> callers;
    long sum = 0;
    for (long i = 1; i <= 10000; ++i)
    {
        auto call = [&] {
            callers.insert(std::this_thread::get_id());
            sum += i;
            return static_cast<CK_RV>(i);
        };
        ASSERT_EQ(thread.Run("C_GetInfo", call), static_cast<CK_RV>(i));
    }
    EXPECT_EQ(sum, 10000L * 10001 / 2);
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_NE(*callers.begin(), std::this_thread::get_id());

    // Another thread's calls run on that thread.
    std::thread other([&] {
        std::thread::id ran;
        auto call = [&] {
            ran = std::this_thread::get_id();
            return static_cast<CK_RV>(CKR_OK);
        };
        EXPECT_EQ(thread.Run("C_GetInfo", call), CKR_OK);
        EXPECT_EQ(ran, std::this_thread::get_id());
    });
    other.join();
}

TEST(ModuleThread, SlowCallsAreHandedToTheWaiter)
{
    ModuleThread thread;
    ScriptedWaiter waiter;
    thread.SetWaiter(&waiter);
    auto fast = [] { return static_cast<CK_RV>(CKR_OK); };
    EXPECT_EQ(thread.Run("C_GetInfo", fast), CKR_OK);
    EXPECT_EQ(waiter.waits, 0);

    auto slow = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return static_cast<CK_RV>(CKR_PIN_INCORRECT);
    };
    EXPECT_EQ(thread.Run("C_Login", slow), CKR_PIN_INCORRECT);
    EXPECT_EQ(waiter.waits, 1);
    EXPECT_EQ(waiter.lastFunction, "C_Login");
    // A call that ends while the waiter waits wakes it (on a busy machine the
    // call may have ended before the waiter took over).
    EXPECT_TRUE(waiter.wakeUps.load() >= 1 || waiter.endedBeforeWait);
    EXPECT_FALSE(thread.Busy());
    EXPECT_FALSE(thread.Abandoned());
}

TEST(ModuleThread, AbandonedCallIsLeftAndLaterCallsNeverRun)
{
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> returned{false};
    std::atomic<int> laterCalls{0};
    // Outlives the thread's object, as the module outlives an abandoned call.
    auto hung = [&] {
        {
            std::unique_lock<std::mutex> guard(lock);
            released.wait(guard, [&] { return release; });
        }
        returned = true;   // the last this test's frame sees of the call
        return static_cast<CK_RV>(CKR_OK);
    };
    {
        ModuleThread thread;
        ScriptedWaiter waiter;
        waiter.abandon = true;
        thread.SetWaiter(&waiter);
        EXPECT_EQ(thread.Run("C_GenerateKeyPair", hung), CKR_FUNCTION_CANCELED);
        EXPECT_TRUE(thread.Abandoned());
        EXPECT_TRUE(ModuleThread::AnyAbandoned());
        auto later = [&] {
            ++laterCalls;
            return static_cast<CK_RV>(CKR_OK);
        };
        EXPECT_EQ(thread.Run("C_Finalize", later), CKR_CRYPTOKI_NOT_INITIALIZED);
        EXPECT_FALSE(returned.load());
    }   // the object goes while its thread is still in the call
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    released.notify_all();
    for (int i = 0; i < 2000 && !returned.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(laterCalls.load(), 0);
}
