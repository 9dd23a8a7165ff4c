// The module's thread: calls of the owning thread run on one other thread, in
// order, with their answers; other threads call directly; an abandoned call
// is left behind and nothing later reaches the module.
#include "cryptoki/ModuleThread.h"

#include "core/LogCapture.h"
#include "cryptoki/CryptokiObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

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

// A module of two functions: each call notes its thread; C_GetSlotList can be
// made to hang until released.
struct FakeModule
{
    static inline std::mutex lock;
    static inline std::condition_variable released;
    static inline bool hang = false;
    static inline bool release = false;
    static inline std::atomic<int> calls{0};
    static inline std::vector<std::thread::id> threads;   // under lock

    static void Note()
    {
        ++calls;
        std::lock_guard<std::mutex> guard(lock);
        threads.push_back(std::this_thread::get_id());
    }
    static CK_RV GetInfo(CK_INFO_PTR info)
    {
        Note();
        *info = CK_INFO{};
        info->cryptokiVersion = {2, 40};
        std::memcpy(info->manufacturerID, "Fake", 4);
        return CKR_OK;
    }
    static CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
    {
        Note();
        {
            std::unique_lock<std::mutex> guard(lock);
            released.wait(guard, [] { return !hang || release; });
        }
        if (list)
            list[0] = 7;
        *count = 1;
        return CKR_OK;
    }
    static CK_FUNCTION_LIST* List()
    {
        static CK_FUNCTION_LIST list = [] {
            CK_FUNCTION_LIST l{};
            l.C_GetInfo = &GetInfo;
            l.C_GetSlotList = &GetSlotList;
            return l;
        }();
        return &list;
    }
};

// Three calls as one group; what each answered is kept in the group.
class ThreeCalls : public CallGroup
{
public:
    CK_RV Run(CCryptoki& direct) override
    {
        CK_ULONG count = 0;
        rvs.push_back(direct.C_GetSlotList(CK_FALSE, nullptr, &count));
        rvs.push_back(direct.C_GetInfo(&info));
        CK_SLOT_ID slot = 0;
        rvs.push_back(direct.C_GetSlotList(CK_FALSE, &slot, &count));
        return CKR_OK;
    }
    CK_INFO info{};
    std::vector<CK_RV> rvs;
};

// A call, a group of three, a call: the records of the calls as made, their
// pointers (buffers on one thread's stack or another's) left out.
std::vector<wxString> CallsAroundAGroup(CCryptoki& ck, LogCapture& log, std::vector<CK_RV>& rvs)
{
    log.Clear();
    CK_INFO info;
    ck.C_GetInfo(&info);
    auto group = std::make_shared<ThreeCalls>();
    EXPECT_EQ(ck.RunGroup("C_GetSlotList", group), CKR_OK);
    rvs = group->rvs;
    ck.C_GetInfo(&info);
    std::vector<wxString> records;
    const std::regex pointer("0x[0-9A-F]{16}");
    for (const wxString& record : log.Records())
        records.push_back(wxString::FromUTF8(std::regex_replace(record.utf8_string(), pointer, "0x(pointer)")));
    return records;
}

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

// A group's calls all run on the module's thread with one hand-over, and the
// log holds exactly the records that the same calls made one by one give.
TEST(ModuleThread, GroupRunsOnTheModuleThreadAndLogsAsCallsMadeOneByOne)
{
    LogCapture log;
    FakeModule::hang = false;
    CCryptoki direct;
    direct.SetFunctionList(FakeModule::List());
    std::vector<CK_RV> directRvs;
    const std::vector<wxString> expected = CallsAroundAGroup(direct, log, directRvs);
    // Each call's line, its output record when it has one, and its end.
    ASSERT_EQ(expected.size(), 13u);
    EXPECT_TRUE(expected[3].StartsWith("C_GetSlotList(")) << expected[3];
    EXPECT_TRUE(expected[12].StartsWith("C_GetInfo returned ")) << expected[12];

    ModuleThread thread;
    CCryptoki ck;
    ck.SetFunctionList(FakeModule::List());
    ck.SetModuleThread(&thread);
    {
        std::lock_guard<std::mutex> guard(FakeModule::lock);
        FakeModule::threads.clear();
    }
    std::vector<CK_RV> rvs;
    EXPECT_EQ(CallsAroundAGroup(ck, log, rvs), expected);
    EXPECT_EQ(rvs, directRvs);
    EXPECT_EQ(rvs, std::vector<CK_RV>(3, CKR_OK));
    std::lock_guard<std::mutex> guard(FakeModule::lock);
    ASSERT_EQ(FakeModule::threads.size(), 5u);
    for (const std::thread::id& id : FakeModule::threads)
        EXPECT_EQ(id, FakeModule::threads[0]);
    EXPECT_NE(FakeModule::threads[0], std::this_thread::get_id());
}

// Abandoned in its second call, a group answers CKR_FUNCTION_CANCELED at once;
// the log has the records made until then and the abandonment; released
// later, the group runs on with its own state, and its third call never
// reaches the module nor the log.
TEST(ModuleThread, AbandonedGroupEndsItsWaitAndMakesNoFurtherCall)
{
    LogCapture log;
    auto group = std::make_shared<ThreeCalls>();
    std::weak_ptr<ThreeCalls> left = group;
    FakeModule::calls = 0;
    {
        std::lock_guard<std::mutex> guard(FakeModule::lock);
        FakeModule::hang = false;
        FakeModule::release = false;
    }
    {
        ModuleThread thread;
        ScriptedWaiter waiter;
        waiter.abandon = true;
        thread.SetWaiter(&waiter);
        CCryptoki ck;
        ck.SetFunctionList(FakeModule::List());
        ck.SetModuleThread(&thread);

        // The group hangs in its first C_GetSlotList once made to.
        class HangSecond : public ThreeCalls
        {
        public:
            CK_RV Run(CCryptoki& direct) override
            {
                CK_INFO first;
                rvs.push_back(direct.C_GetInfo(&first));
                {
                    std::lock_guard<std::mutex> guard(FakeModule::lock);
                    FakeModule::hang = true;
                }
                return ThreeCalls::Run(direct);
            }
        };
        auto hanging = std::make_shared<HangSecond>();
        left = hanging;
        log.Clear();
        EXPECT_EQ(ck.RunGroup("C_GetInfo", hanging), CKR_FUNCTION_CANCELED);
        EXPECT_TRUE(thread.Abandoned());
        EXPECT_EQ(waiter.lastFunction, "C_GetInfo");
        EXPECT_STREQ(thread.Function(), "C_GetSlotList");
        const std::vector<wxString> records = log.Records();
        ASSERT_EQ(records.size(), 5u);
        EXPECT_TRUE(records[0].StartsWith("C_GetInfo("));
        EXPECT_TRUE(records[3].StartsWith("C_GetSlotList("));
        EXPECT_TRUE(records[4].StartsWith("C_GetSlotList abandoned: ")) << records[4];
        EXPECT_EQ(FakeModule::calls.load(), 2);
    }   // the module's thread is left in the call
    EXPECT_FALSE(left.expired());   // held by the module's thread
    {
        std::lock_guard<std::mutex> guard(FakeModule::lock);
        FakeModule::release = true;
    }
    FakeModule::released.notify_all();
    for (int i = 0; i < 2000 && !left.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(left.expired());   // the group ran to its end and was let go
    EXPECT_EQ(FakeModule::calls.load(), 2);
    EXPECT_EQ(log.Records().size(), 5u);
    std::lock_guard<std::mutex> guard(FakeModule::lock);
    FakeModule::hang = false;
}
