// The project's test module and the fixture libraries: slot events, virtual
// slots, injected failures, and the loader's errors for libraries that are not
// loadable modules.
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Runs each test on an initialized test module whose list shows only the slots a test adds itself.
// Tests start a blocking C_WaitForSlotEvent on a second thread, change the module through its
// control functions and then read the answer from the future.
class TestModuleEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(tm.List(), nullptr) << tm.Error();
        tm.hideTargetSlots(1);
        ASSERT_EQ(tm.List()->C_Initialize(nullptr), CKR_OK);
    }
    // The result is ignored on purpose, because a test may already have finalized the module
    // itself.
    void TearDown() override { tm.List()->C_Finalize(nullptr); }

    // Starts a blocking wait on another thread and waits until it blocks.
    std::future<std::pair<CK_RV, CK_SLOT_ID>> StartWait()
    {
        auto list = tm.List();
        // launch::async forces a real second thread; a deferred call would not start until get.
        // The future's destructor waits for the call to return, so a test has to end the wait it
        // started.
        auto result = std::async(std::launch::async, [list] {
            CK_SLOT_ID slot = 0;
            CK_RV rv = list->C_WaitForSlotEvent(0, &slot, nullptr);
            return std::make_pair(rv, slot);
        });
        // Polls for at most about 500 * 2 ms = 1 s and then returns either way. Tests that depend
        // on a blocked call therefore check waiting() themselves. If an event is already queued,
        // the call may return without being seen here, and the loop then runs its full time.
        for (int i = 0; i < 500 && tm.waiting() == 0; ++i)
            std::this_thread::sleep_for(2ms);
        return result;
    }

    // Asks for the count first and then for the ids, the usual two-step use of C_GetSlotList. The
    // present argument selects between all slots and those with a token.
    std::vector<CK_SLOT_ID> Slots(CK_BBOOL present)
    {
        CK_ULONG n = 0;
        EXPECT_EQ(tm.List()->C_GetSlotList(present, nullptr, &n), CKR_OK);
        std::vector<CK_SLOT_ID> slots(n);
        EXPECT_EQ(tm.List()->C_GetSlotList(present, slots.data(), &n), CKR_OK);
        return slots;
    }

    // Constructed before the module and destroyed after it, because members are built in
    // declaration order and torn down in reverse.
    SoftHsmEnv env;
    TestModule tm;
};

TEST_F(TestModuleEvents, BlockedWaitReturnsQueuedEventsOneByOne)
{
    auto first = StartWait();
    ASSERT_EQ(tm.waiting(), 1);
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout); // really blocked
    tm.pushEvent(5);
    // Pushed while one wait is pending, which takes only event 5. Event 6 stays queued, the next
    // wait gets it, and the last call then finds the queue empty.
    tm.pushEvent(6);
    EXPECT_EQ(first.get(), std::make_pair(CKR_OK, CK_SLOT_ID(5)));
    EXPECT_EQ(StartWait().get(), std::make_pair(CKR_OK, CK_SLOT_ID(6)));
    CK_SLOT_ID slot;
    EXPECT_EQ(tm.List()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(TestModuleEvents, FinalizeEndsABlockedWait)
{
    auto wait = StartWait();
    ASSERT_EQ(tm.waiting(), 1);
    ASSERT_EQ(tm.List()->C_Finalize(nullptr), CKR_OK);
    // The time limit turns a wait that finalizing does not end into a failed check here, before
    // get would block on it.
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(wait.get().first, CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_SLOT_ID slot;
    EXPECT_EQ(tm.List()->C_WaitForSlotEvent(0, &slot, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(TestModuleEvents, WaitNotSupported)
{
    auto wait = StartWait();
    tm.waitNotSupported(1); // also releases the blocked wait
    EXPECT_EQ(wait.get().first, CKR_FUNCTION_NOT_SUPPORTED);
    CK_SLOT_ID slot;
    EXPECT_EQ(tm.List()->C_WaitForSlotEvent(0, &slot, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(TestModuleEvents, VirtualSlotsAndTokens)
{
    EXPECT_TRUE(Slots(CK_FALSE).empty());
    tm.addSlot(100, 0, "Card");
    tm.addSlot(200, 1, "Other");
    EXPECT_EQ(Slots(CK_FALSE), (std::vector<CK_SLOT_ID>{100, 200}));
    // Slot 100 was added without a token and slot 200 with one, so only 200 is listed when a token
    // is required.
    EXPECT_EQ(Slots(CK_TRUE), (std::vector<CK_SLOT_ID>{200}));
    CK_TOKEN_INFO token;
    EXPECT_EQ(tm.List()->C_GetTokenInfo(100, &token), CKR_TOKEN_NOT_PRESENT);

    auto wait = StartWait();
    tm.setTokenPresent(100, 1); // token inserted: presence changes and an event arrives
    EXPECT_EQ(wait.get(), std::make_pair(CKR_OK, CK_SLOT_ID(100)));
    CK_SLOT_INFO info;
    ASSERT_EQ(tm.List()->C_GetSlotInfo(100, &info), CKR_OK);
    // Compares the whole flag word, so the slot must report these two flags and no others.
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
    ASSERT_EQ(tm.List()->C_GetTokenInfo(100, &token), CKR_OK);
    // Token labels are padded with blanks and have no terminating null. The fifth character checks
    // that padding after the four letters of Card.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(token.label), 5), "Card ");

    tm.removeSlot(200);
    EXPECT_EQ(Slots(CK_TRUE), (std::vector<CK_SLOT_ID>{100}));
    CK_SLOT_ID one;
    CK_ULONG n = 0;
    tm.addSlot(300, 1, "Third");
    // Slots 100 and 300 exist now, but n says there is room for none. The call has to refuse and
    // put the needed number, 2, into n.
    EXPECT_EQ(tm.List()->C_GetSlotList(CK_FALSE, &one, &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 2u);
}

TEST(TestModuleControl, FailuresEmptyEntriesAndCounts)
{
    SoftHsmEnv env;
    TestModule tm;
    ASSERT_NE(tm.List(), nullptr) << tm.Error();
    CK_FUNCTION_LIST_PTR f = tm.List();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_INFO info;
    // The number is how many calls still succeed: with 1, the first call answers normally and the
    // second and third fail. Failed calls are counted too, hence the 3 below.
    EXPECT_TRUE(tm.failAfter("C_GetInfo", 1, CKR_HOST_MEMORY));
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(f->C_GetInfo(&info), CKR_HOST_MEMORY);
    EXPECT_EQ(f->C_GetInfo(&info), CKR_HOST_MEMORY);
    EXPECT_EQ(tm.callCount("C_GetInfo"), 3);
    EXPECT_FALSE(tm.fail("C_NoSuchFunction", CKR_HOST_MEMORY));

    EXPECT_TRUE(tm.setEmpty("C_Sign", 1));
    // The entry changes in the list that f already points to, so a caller sees it without fetching
    // the list again.
    EXPECT_EQ(f->C_Sign, nullptr);
    EXPECT_TRUE(tm.setEmpty("C_Sign", 0));
    EXPECT_NE(f->C_Sign, nullptr);

    tm.reset();
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
    // The count is 1 and not 4, so the reset cleared the counters along with the injected failure.
    EXPECT_EQ(tm.callCount("C_GetInfo"), 1);

    // Wrong lengths from C_GetAttributeValue.
    CK_SLOT_ID slot;
    ASSERT_TRUE(env.InitToken("Lengths", "12345678", "1234", &slot));
    // The token was made while the module was already initialized. Starting the module again lets
    // the session open on the new slot in a fresh state.
    f->C_Finalize(nullptr);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h;
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    // Describes a session object that is not private, so it can be created without a login and
    // does not stay on the token.
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_TOKEN, &no, sizeof no},
                           {CKA_PRIVATE, &no, sizeof no}};
    CK_OBJECT_HANDLE obj;
    ASSERT_EQ(f->C_CreateObject(h, tmpl, 3, &obj), CKR_OK);
    // Changes the answer for CKA_LABEL alone. The query below has null value pointers and so asks
    // for lengths only: the label reports the injected length and error, while CKA_CLASS keeps its
    // true size.
    tm.attributeLength(CKA_LABEL, CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_SENSITIVE);
    CK_ATTRIBUTE query[] = {{CKA_LABEL, nullptr, 0}, {CKA_CLASS, nullptr, 0}};
    EXPECT_EQ(f->C_GetAttributeValue(h, obj, query, 2), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(query[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(query[1].ulValueLen, sizeof cls);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

namespace
{
// Seconds one call takes.
template <typename Call>
double Seconds(Call call)
{
    // The steady clock is not moved by changes of the system time, which could otherwise make a
    // delay look too short.
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts a call of C_GetInfo on another thread.
std::future<CK_RV> StartGetInfo(CK_FUNCTION_LIST_PTR f)
{
    // The info buffer belongs to the new thread, so the call can outlast the function that started
    // it. A real thread is needed for wait_for to report a timeout while the call sleeps.
    return std::async(std::launch::async, [f] {
        CK_INFO info;
        return f->C_GetInfo(&info);
    });
}

// A delay so long that a call waiting it is taken as delayed when it has not
// returned after a few seconds; ended by clearing the delay.
constexpr double kLong = 60;

// Clears a function's delay when the scope ends, so that a failed check does not
// leave a call sleeping (declared after the call's future, it runs before its wait).
struct ClearDelay
{
    TestModule& tm;
    const char* function;
    ~ClearDelay() { tm.delay(function, 0); }
};
} // namespace

// Every kind of entry waits its delay before it answers as it would without one:
// the plain forwarded ones, those with behaviour of their own, and an injected failure.
TEST(TestModuleDelay, DelayedCallsTakeAtLeastTheirDelayAndAnswerAsUsual)
{
    SoftHsmEnv env;
    TestModule tm;
    // Checked against null before use, because the control function is called through this member.
    ASSERT_NE(tm.delay, nullptr) << tm.Error();
    CK_FUNCTION_LIST_PTR f = tm.List();
    constexpr double kDelay = 0.3;
    struct Case
    {
        const char* function;
        CK_RV expected;
        std::function<CK_RV()> call;
    };
    // These buffers are captured by reference in the cases below and must outlive them.
    CK_INFO info;
    CK_ULONG count = 0;
    CK_OBJECT_HANDLE found[4];
    CK_BYTE pin[] = {'1', '2', '3', '4'};
    // The order matters: C_Initialize comes first and C_Finalize last, as the entries between need
    // an initialized module. The handle 0x7777 belongs to no open session, so those calls give a
    // fixed error without any token set up.
    const Case cases[] = {
        {"C_Initialize", CKR_OK, [&] { return f->C_Initialize(nullptr); }},
        {"C_GetInfo", CKR_OK, [&] { return f->C_GetInfo(&info); }},
        {"C_GetSlotList", CKR_OK, [&] { return f->C_GetSlotList(CK_FALSE, nullptr, &count); }},
        {"C_Login", CKR_SESSION_HANDLE_INVALID, [&] { return f->C_Login(0x7777, CKU_USER, pin, sizeof pin); }},
        {"C_FindObjects", CKR_SESSION_HANDLE_INVALID, [&] { return f->C_FindObjects(0x7777, found, 4, &count); }},
        {"C_Sign", CKR_SESSION_HANDLE_INVALID,
         [&] { return f->C_Sign(0x7777, pin, sizeof pin, nullptr, &count); }},
        {"C_Finalize", CKR_OK, [&] { return f->C_Finalize(nullptr); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        ASSERT_TRUE(tm.delay(c.function, kDelay));
        const long before = tm.callCount(c.function);
        CK_RV rv = CKR_GENERAL_ERROR;
        // Only a lower limit is checked, since a busy machine can make a call longer but not
        // shorter than its delay. The starting value of rv differs from each expected answer, so
        // an unset result would be noticed.
        EXPECT_GE(Seconds([&] { rv = c.call(); }), kDelay);
        EXPECT_EQ(rv, c.expected);
        EXPECT_EQ(tm.callCount(c.function), before + 1);
        // Zero removes the delay, so it cannot slow down later calls of the same function.
        EXPECT_TRUE(tm.delay(c.function, 0));
    }
    EXPECT_FALSE(tm.delay("C_NoSuchFunction", kDelay));

    // A delayed failure waits too, then fails.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    tm.fail("C_GetInfo", CKR_DEVICE_ERROR);
    tm.delay("C_GetInfo", kDelay);
    // Starts as CKR_OK so that the expected error can only come from the call.
    CK_RV rv = CKR_OK;
    EXPECT_GE(Seconds([&] { rv = f->C_GetInfo(&info); }), kDelay);
    EXPECT_EQ(rv, CKR_DEVICE_ERROR);
    tm.reset();
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

// "/N": the first N calls answer at once, the later ones wait; a delay for ever
// is ended by clearing it.
TEST(TestModuleDelay, AfterNCallsAndForever)
{
    SoftHsmEnv env;
    TestModule tm;
    ASSERT_NE(tm.delayAfter, nullptr) << tm.Error();
    CK_FUNCTION_LIST_PTR f = tm.List();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);

    // With 2, calls one and two return at once and the third sleeps for kLong, which is 60 s,
    // unless the delay is cleared first.
    ASSERT_TRUE(tm.delayAfter("C_GetInfo", 2, kLong));
    for (int i = 0; i < 2; ++i)
    {
        auto call = StartGetInfo(f); // when wrongly delayed, this fails after kLong
        // Ten seconds is generous for a call without delay and far below the 60 of kLong, so a
        // slow machine is not mistaken for a delayed call.
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "call " << i + 1 << " was delayed";
        EXPECT_EQ(call.get(), CKR_OK);
    }
    auto third = StartGetInfo(f);
    ClearDelay clearThird{tm, "C_GetInfo"};
    EXPECT_EQ(third.wait_for(500ms), std::future_status::timeout) << "the third call is delayed";
    EXPECT_EQ(tm.callCount("C_GetInfo"), 3) << "counted before its wait";
    tm.delay("C_GetInfo", 0);
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready) << "clearing the delay ends it";
    EXPECT_EQ(third.get(), CKR_OK);

    tm.delay("C_GetInfo", KTM_DELAY_FOREVER);
    auto forever = StartGetInfo(f);
    ClearDelay clearForever{tm, "C_GetInfo"};
    EXPECT_EQ(forever.wait_for(500ms), std::future_status::timeout);
    tm.reset(); // a reset ends it too
    ASSERT_EQ(forever.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(forever.get(), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

// The same through the control file (read while a call sleeps) and the environment.
TEST(TestModuleDelay, ControlFileAndEnvironment)
{
    SoftHsmEnv env;
    const std::string control = env.Dir() + "/control";
    // Creates the control file empty before the module is loaded, so the module starts with a file
    // that exists and holds no commands.
    std::ofstream(control).close();
    setenv("KEYSTEAD_TM_CONTROL", control.c_str(), 1);
    // Entries are separated by commas, each a function, its delay in seconds and optionally /N.
    // Here the first C_GetSlotList returns at once and later ones take 0.3 s, while
    // C_GetMechanismList sleeps until it is cleared.
    setenv("KEYSTEAD_TM_DELAY", "C_GetSlotList=0.3/1,C_GetMechanismList=forever", 1);
    TestModule tm;
    // The variables are needed only while the module object is constructed. Removing them straight
    // away keeps them from modules loaded by later tests.
    unsetenv("KEYSTEAD_TM_CONTROL");
    unsetenv("KEYSTEAD_TM_DELAY");
    ASSERT_NE(tm.List(), nullptr) << tm.Error();
    CK_FUNCTION_LIST_PTR f = tm.List();
    // The temporary stream is closed at the end of the statement, so the whole line is in the file
    // before the test goes on. Appending keeps the earlier commands.
    auto write = [&](const std::string& line) { std::ofstream(control, std::ios::app) << line << "\n"; };

    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    CK_RV rv = CKR_GENERAL_ERROR;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK) << "the first call is not delayed";
    EXPECT_GE(Seconds([&] { rv = f->C_GetSlotList(CK_FALSE, nullptr, &count); }), 0.3);
    EXPECT_EQ(rv, CKR_OK);
    auto mechanisms = std::async(std::launch::async, [f] {
        CK_ULONG n = 0;
        return f->C_GetMechanismList(0x7777, nullptr, &n);
    });
    ClearDelay clearMechanisms{tm, "C_GetMechanismList"};
    EXPECT_EQ(mechanisms.wait_for(500ms), std::future_status::timeout) << "delayed for ever";

    // Both forms of N: a third word or after a slash.
    write("delay C_GetInfo " + std::to_string(kLong) + " 1");
    write("delay C_GetTokenInfo 0.3/1");
    auto first = StartGetInfo(f);
    ClearDelay clearFirst{tm, "C_GetInfo"};
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "the first call is not delayed";
    auto second = StartGetInfo(f);
    ClearDelay clearSecond{tm, "C_GetInfo"};
    EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout) << "the second call is delayed";
    // Nothing is called in the module here. The change reaches the sleeping call only because that
    // call looks at the file again during its delay.
    write("delay C_GetInfo 0");
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "the sleeping call reads the file";
    EXPECT_EQ(second.get(), CKR_OK);
    CK_TOKEN_INFO token;
    EXPECT_EQ(f->C_GetTokenInfo(0x7777, &token), CKR_SLOT_ID_INVALID);
    // The second call is the first to wait under 0.3/1. The unknown slot 0x7777 gives the same
    // error as before, so the delay changes the time and not the answer.
    EXPECT_GE(Seconds([&] { rv = f->C_GetTokenInfo(0x7777, &token); }), 0.3);
    EXPECT_EQ(rv, CKR_SLOT_ID_INVALID);

    // A line in the control file also ends a delay that came from the environment. The call then
    // answers as it would for any unknown slot.
    write("delay C_GetMechanismList 0");
    ASSERT_EQ(mechanisms.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(mechanisms.get(), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

// Loading one path twice in a process gives the same library with the same state, so the refusal
// set through the first object meets the second. The library still counts as loaded; only its
// function list is missing.
TEST(TestModuleControl, RefusesTheFunctionList)
{
    TestModule control; // loaded first so its control functions reach the same instance
    control.refuseFunctionList(CKR_GENERAL_ERROR);
    LoadedModule second(TestModulePath());
    EXPECT_TRUE(second.IsLoaded());
    EXPECT_EQ(second.FunctionListResult(), CKR_GENERAL_ERROR);
    EXPECT_EQ(second.List(), nullptr);
}

// What the system's loader meets for libraries that are not loadable modules.
TEST(FixtureLibraries, LoadFailures)
{
    // The rows separate two kinds of failure. Three libraries cannot be loaded at all, while the
    // one without C_GetFunctionList loads and fails only when the symbol is looked up.
    const struct
    {
        const char* file;
        bool loads;
        const char* errorPart;
    } cases[] = {
        {"libkeystead_elf32.so", false, "wrong ELF class"},
        {"libkeystead_missingdep.so", false,
         "libkeystead_stubdep.so: cannot open shared object file"},
        {"libkeystead_nofunctionlist.so", true, "undefined symbol: C_GetFunctionList"},
        {"libkeystead_no_such_file.so", false, "cannot open shared object file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        LoadedModule module(FixturePath(c.file));
        EXPECT_EQ(module.IsLoaded(), c.loads);
        EXPECT_EQ(module.List(), nullptr);
        // Searches for a part of the message, because the loader's full text also contains things
        // such as the path, which differ between machines.
        EXPECT_NE(module.Error().find(c.errorPart), std::string::npos) << module.Error();
    }
}
} // namespace
