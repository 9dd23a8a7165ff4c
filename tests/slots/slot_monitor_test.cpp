// The slot-event monitor with the test module: when it runs, how slot events
// change the slot tree, how it ends, and a burst of events.
#include "SlotFixture.h"

#include "slots/SlotThread.h"
#include "slots/SlotTree.h"
#include "common/Ids.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <wx/treectrl.h>

namespace {

const wxString kCalled = "C_WaitForSlotEvent called in blocking mode";

wxString Detected(CK_SLOT_ID slot)
{
    return wxString::Format("C_WaitForSlotEvent: Event detected on slot %lu", static_cast<unsigned long>(slot));
}

wxString Returned(const char* code)
{
    return wxString("C_WaitForSlotEvent returned error ") + code + "\n\tstopping slots listening thread";
}

// Waits for a state of the module without handling any event of the GUI, so
// that what the monitor posts stays queued.
bool PollModule(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

class SlotMonitorTest : public SlotTest
{
protected:
    // Starts with the monitor and waits until it blocks in the module.
    void StartMonitored(const std::vector<VirtualSlot>& slots)
    {
        StartTestModule(slots, true);
        ASSERT_NE(slotMonitor(), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return tm.waiting() == 1 && CountRecords(kCalled) == 1; }))
            << "the monitor does not wait";
    }

    wxString Root(size_t slots) const
    {
        return Line(0, 0, false, wxString::Format("%d slots found", static_cast<int>(slots)));
    }
};

TEST_F(SlotMonitorTest, StartsAfterInitializationUnlessDisabled)
{
    StartMonitored({{5, nullptr}});
    EXPECT_EQ(CountRecords(kCalled), 1u);
    EXPECT_EQ(tm.callCount("C_WaitForSlotEvent"), 1);

    Menu(ID_FINALIZE);
    EXPECT_EQ(slotMonitor(), nullptr);
    EXPECT_EQ(tm.waiting(), 0);

    // With "Disable WaitForSlotEvent calling thread" checked the next
    // initialization starts none, and slot events stay unseen.
    Menu(ID_DISABLE_WAIT_THREAD);
    Menu(ID_INITIALIZE);
    ASSERT_TRUE(moduleInitialized()) << prompts().Last();
    EXPECT_EQ(slotMonitor(), nullptr);
    tm.setTokenPresent(5, 1);
    ProcessPendingEvents();
    EXPECT_EQ(tm.callCount("C_WaitForSlotEvent"), 1);
    EXPECT_EQ(slotTree()->GetItemImage(SlotNode(5)), 1);

    // Unchecked again, the next initialization starts one.
    Menu(ID_FINALIZE);
    Menu(ID_DISABLE_WAIT_THREAD);
    Menu(ID_INITIALIZE);
    ASSERT_NE(slotMonitor(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return tm.waiting() == 1; }));
}

// A token inserted into a slot and removed again: the node follows without a
// refresh; the status bar's count does not change.
TEST_F(SlotMonitorTest, TokenInsertedAndRemoved)
{
    StartMonitored({{5, nullptr}, {9, "Nine"}});
    ASSERT_EQ(Dump(), Root(2) + VirtualSlotDump(5, nullptr) + VirtualSlotDump(9, "Nine"));
    log->Clear();

    tm.setTokenPresent(5, 1);
    ASSERT_TRUE(WaitForRecords(Detected(5)));
    EXPECT_EQ(Dump(), Root(2) + VirtualSlotDump(5, "Virtual token") + VirtualSlotDump(9, "Nine"));
    // The node is rebuilt before the event is logged.
    const std::vector<wxString> records = log->Records();
    const auto detected = std::find(records.begin(), records.end(), Detected(5));
    EXPECT_NE(std::find_if(records.begin(), detected, [](const wxString& r) { return r.StartsWith("C_GetTokenInfo("); }),
              detected);

    tm.setTokenPresent(5, 0);
    ASSERT_TRUE(WaitForRecords(Detected(5), 2));
    EXPECT_EQ(Dump(), Root(2) + VirtualSlotDump(5, nullptr) + VirtualSlotDump(9, "Nine"));
    EXPECT_EQ(slotTree()->GetChildrenCount(SlotNode(5), false), 5u);
    EXPECT_EQ(Status(1), "2 slots present");
    // The monitor's next wait is logged from its thread, after the event.
    EXPECT_TRUE(WaitUntil([&] { return CountRecords(kCalled) >= 2u; }));
    EXPECT_EQ(CountRecords(kCalled), 2u) << "one more wait after each event";
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

// Slots that appear take their place in identifier order; one the module no
// longer knows loses its node; an event for an unknown slot adds nothing. The
// root text is recounted, status field 1 is left alone.
TEST_F(SlotMonitorTest, SlotsAppearInOrderAndDisappear)
{
    StartMonitored({});
    ASSERT_EQ(Dump(), Line(0, 0, false, "No Slots"));

    enum Op { Add, Remove, Event };
    const struct
    {
        Op op;
        CK_SLOT_ID slot;
        const char* label;
        std::vector<CK_SLOT_ID> order;
    } steps[] = {
        {Add, 8, "Eight", {8}},        {Add, 2, nullptr, {2, 8}},  {Add, 5, "Five", {2, 5, 8}},
        {Remove, 5, nullptr, {2, 8}},  {Event, 77, nullptr, {2, 8}}, {Add, 1, "One", {1, 2, 8}},
        {Add, 12, nullptr, {1, 2, 8, 12}}, {Remove, 1, nullptr, {2, 8, 12}},
    };
    std::map<CK_SLOT_ID, size_t> events;
    std::map<CK_SLOT_ID, const char*> labels;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.slot);
        if (step.op == Add)
        {
            tm.addSlot(step.slot, step.label != nullptr, step.label);
            labels[step.slot] = step.label;
        }
        else if (step.op == Remove)
        {
            tm.removeSlot(step.slot);
            labels.erase(step.slot);
        }
        tm.pushEvent(step.slot);
        ASSERT_TRUE(WaitForRecords(Detected(step.slot), ++events[step.slot]));

        EXPECT_EQ(SlotOrder(), step.order);
        wxString expected = Root(step.order.size());
        for (CK_SLOT_ID slot : step.order)
            expected += VirtualSlotDump(slot, labels[slot]);
        EXPECT_EQ(Dump(), expected);
        EXPECT_EQ(Status(1), "No Slots");
    }
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

// A slot whose information cannot be read during an event shows the error; the
// next event that reads it shows the slot again with its description.
TEST_F(SlotMonitorTest, SlotInformationFailsThenRecovers)
{
    StartMonitored({{2, "Two"}, {3, nullptr}});
    tm.fail("C_GetSlotInfo", CKR_DEVICE_ERROR);
    tm.pushEvent(2);
    ASSERT_TRUE(WaitForRecords(Detected(2)));
    EXPECT_EQ(Dump(), Root(2) + Line(1, 2, true, "ID = 2. Error CKR_DEVICE_ERROR while getting slot information") +
                          VirtualSlotDump(3, nullptr));

    tm.fail("C_GetSlotInfo", CKR_OK);
    tm.pushEvent(2);
    ASSERT_TRUE(WaitForRecords(Detected(2), 2));
    EXPECT_EQ(Dump(), Root(2) + VirtualSlotDump(2, "Two") + VirtualSlotDump(3, nullptr));
}

// After a refresh whose first C_GetSlotList failed the tree has no root; slot
// events leave it empty until the next refresh succeeds.
TEST_F(SlotMonitorTest, EventsWithoutRootLeaveTheTreeEmpty)
{
    StartMonitored({{6, nullptr}});
    tm.fail("C_GetSlotList", CKR_DEVICE_ERROR);
    Click(ID_REFRESH_SLOTS);
    ASSERT_EQ(prompts().Last(), "Error: Error CKR_DEVICE_ERROR while getting slots");
    ASSERT_FALSE(slotRoot().IsOk());

    tm.setTokenPresent(6, 1);
    tm.pushEvent(40);
    ASSERT_TRUE(WaitForRecords(Detected(40)));
    EXPECT_EQ(CountRecords(Detected(6)), 1u);
    EXPECT_EQ(slotTree()->GetCount(), 0u);
    EXPECT_EQ(Dump(), "");

    tm.fail("C_GetSlotList", CKR_OK);
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(Dump(), Root(1) + VirtualSlotDump(6, "Virtual token"));
}

// ---- how the monitor ends ----

struct ImmediateEnd
{
    const char* name;
    void (*arrange)(TestModule&);
    long moduleCalls;   // calls of C_WaitForSlotEvent the module sees
};

std::ostream& operator<<(std::ostream& out, const ImmediateEnd& end)
{
    return out << end.name;
}

class SlotMonitorEndTest : public SlotMonitorTest, public ::testing::WithParamInterface<ImmediateEnd>
{
};

// A module that answers CKR_FUNCTION_NOT_SUPPORTED at once (or has no entry at
// all) gives exactly the two log lines and no further wait; the ended monitor
// is destroyed by the next finalization.
TEST_P(SlotMonitorEndTest, NotSupportedEndsAtOnce)
{
    GetParam().arrange(tm);
    StartTestModule({{1, "One"}}, true);
    ASSERT_NE(slotMonitor(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !slotMonitor()->IsAlive(); }));
    ProcessPendingEvents();

    EXPECT_EQ(RecordsStartingWith("C_WaitForSlotEvent"),
              (std::vector<wxString>{kCalled, Returned("CKR_FUNCTION_NOT_SUPPORTED")}));
    EXPECT_EQ(tm.callCount("C_WaitForSlotEvent"), GetParam().moduleCalls);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();

    Menu(ID_FINALIZE);
    EXPECT_EQ(slotMonitor(), nullptr);
    ProcessPendingEvents();
    EXPECT_EQ(RecordsStartingWith("C_WaitForSlotEvent").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Module, SlotMonitorEndTest,
    ::testing::Values(ImmediateEnd{"WaitNotSupported", [](TestModule& m) { m.waitNotSupported(1); }, 1},
                      ImmediateEnd{"EmptyEntry", [](TestModule& m) { m.setEmpty("C_WaitForSlotEvent", 1); }, 0}),
    [](const ::testing::TestParamInfo<ImmediateEnd>& info) { return info.param.name; });

class SlotMonitorStopTest : public SlotMonitorTest, public ::testing::WithParamInterface<int>
{
};

// Finalize and Unload end the blocked wait: the returned-error line with the
// module's code is logged by the time the command returns, the monitor is
// gone, and an event the monitor posted just before is dealt with then too,
// never afterwards against an emptied tree or a released module.
TEST_P(SlotMonitorStopTest, FinalizationEndsTheWait)
{
    StartMonitored({{1, "One"}, {3, nullptr}});
    tm.setTokenPresent(3, 1);
    // The event is posted once the monitor is back in the module; the GUI has
    // not handled it yet.
    ASSERT_TRUE(PollModule([&] { return tm.callCount("C_WaitForSlotEvent") == 2 && tm.waiting() == 1; }));

    Menu(GetParam());
    EXPECT_EQ(slotMonitor(), nullptr);
    EXPECT_EQ(tm.waiting(), 0);
    EXPECT_EQ(RecordsStartingWith("C_WaitForSlotEvent returned"),
              std::vector<wxString>{Returned("CKR_CRYPTOKI_NOT_INITIALIZED")});
    EXPECT_EQ(Dump(), Line(0, 0, false, "No Slots"));

    const size_t records = log->Records().size();
    ProcessPendingEvents();
    EXPECT_EQ(log->Records().size(), records) << log->Transcript();
    EXPECT_EQ(Dump(), Line(0, 0, false, "No Slots"));
    EXPECT_EQ(Status(1), "No Slots");
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

INSTANTIATE_TEST_SUITE_P(Command, SlotMonitorStopTest, ::testing::Values(ID_FINALIZE, ID_UNLOAD),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == ID_FINALIZE ? "Finalize" : "Unload";
                         });

// ---- many events ----

// 1,000 events, token toggles on four slots mixed with slots added and removed,
// pushed while the GUI handles the earlier ones: every event is handled once in
// the order pushed, and the tree ends as a fresh refresh builds it.
TEST_F(SlotMonitorTest, BurstOfEventsKeepsTheTreeTrue)
{
    StartMonitored({{1, "A"}, {2, nullptr}, {3, "C"}, {4, nullptr}});
    std::mt19937 random(20240611);
    std::map<CK_SLOT_ID, bool> present = {{1, true}, {2, false}, {3, true}, {4, false}};
    std::set<CK_SLOT_ID> added;
    std::vector<wxString> expected;
    for (int i = 0; i < 1000; ++i)
    {
        CK_SLOT_ID slot;
        if (random() % 3 != 0)
        {
            slot = 1 + random() % 4;
            present[slot] = !present[slot];
            tm.setTokenPresent(slot, present[slot]);
        }
        else
        {
            slot = 10 + random() % 3;
            if (added.erase(slot))
                tm.removeSlot(slot);
            else
            {
                added.insert(slot);
                tm.addSlot(slot, random() % 2, "Burst");
            }
            tm.pushEvent(slot);
        }
        expected.push_back(Detected(slot));
        if (i % 25 == 0)
            ProcessPendingEvents();
    }
    const wxString prefix = "C_WaitForSlotEvent: Event detected on slot ";
    ASSERT_TRUE(WaitUntil([&] { return RecordsStartingWith(prefix).size() >= expected.size(); }, 120000))
        << RecordsStartingWith(prefix).size();
    ASSERT_TRUE(WaitUntil([&] { return tm.waiting() == 1; }));
    ProcessPendingEvents();

    EXPECT_EQ(RecordsStartingWith(prefix), expected);
    EXPECT_EQ(CountRecords(kCalled), expected.size() + 1);
    EXPECT_EQ(Status(1), "4 slots present");

    std::vector<CK_SLOT_ID> moduleSlots = {1, 2, 3, 4};
    moduleSlots.insert(moduleSlots.end(), added.begin(), added.end());
    EXPECT_EQ(SlotOrder(), moduleSlots);
    const wxString afterEvents = Dump();
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(afterEvents, Dump());
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
}

// ---- a module whose wait does not end ----

struct StuckWait
{
    const char* name;
    void (*arrange)(TestModule&);
};

std::ostream& operator<<(std::ostream& out, const StuckWait& stuck)
{
    return out << stuck.name;
}

const wxString kAbandoned = "C_WaitForSlotEvent did not return after C_Finalize\n\tslots listening thread "
                            "abandoned; the module stays in memory until Keystead exits";

class SlotMonitorStuckTest : public SlotMonitorTest, public ::testing::WithParamInterface<StuckWait>
{
protected:
    // Lets the abandoned wait end and checks that it reaches no window.
    void ReleaseAbandonedWait()
    {
        tm.fail("C_Finalize", CKR_OK);
        tm.setEmpty("C_Finalize", 0);
        tm.waitIgnoresFinalize(0);
        tm.releaseWaits();
        ASSERT_TRUE(PollModule([&] { return tm.waiting() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ProcessPendingEvents();
    }
};

// Unload with the fault left in place: the command returns within the bound,
// says once in the log that the monitor was abandoned, forgets the module
// without unmapping it, and the wait ending later changes nothing.
TEST_P(SlotMonitorStuckTest, UnloadDoesNotHang)
{
    StartMonitored({{1, "One"}});
    GetParam().arrange(tm);

    const auto start = std::chrono::steady_clock::now();
    Menu(ID_UNLOAD);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(slotMonitor(), nullptr);
    EXPECT_FALSE(IsModuleLoaded());
    EXPECT_EQ(Status(0), "No Pkcs#11 module loaded");
    EXPECT_EQ(CountRecords(kAbandoned), 1u) << log->Transcript();
    EXPECT_EQ(tm.waiting(), 1);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();

    const size_t records = log->Records().size();
    ReleaseAbandonedWait();
    EXPECT_EQ(log->Records().size(), records) << log->Transcript();
    EXPECT_EQ(Dump(), Line(0, 0, false, "No Slots"));

    // The module can be loaded and used again once it is finalized.
    tm.List()->C_Finalize(nullptr);
    LoadAndInitialize(TestModulePath());
    EXPECT_TRUE(WaitUntil([&] { return tm.waiting() == 1; }));
    Menu(ID_UNLOAD);
    EXPECT_EQ(tm.waiting(), 0);
    EXPECT_EQ(CountRecords(kAbandoned), 1u);
}

// Quit (the window closing) with the fault in place ends at once too, and the
// wait that ends later reaches nothing.
TEST_P(SlotMonitorStuckTest, QuitDoesNotHang)
{
    StartMonitored({{1, "One"}});
    GetParam().arrange(tm);

    const auto start = std::chrono::steady_clock::now();
    DestroyFrame();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(tm.waiting(), 1);
    ReleaseAbandonedWait();
    CreateFrame();
}

INSTANTIATE_TEST_SUITE_P(
    Module, SlotMonitorStuckTest,
    ::testing::Values(StuckWait{"FinalizeFails", [](TestModule& m) { m.fail("C_Finalize", CKR_DEVICE_ERROR); }},
                      StuckWait{"FinalizeEmpty", [](TestModule& m) { m.setEmpty("C_Finalize", 1); }},
                      StuckWait{"WaitIgnoresFinalize", [](TestModule& m) { m.waitIgnoresFinalize(1); }}),
    [](const ::testing::TestParamInfo<StuckWait>& info) { return info.param.name; });

// Each finished monitor is joined: thirty Initialize/Finalize cycles leave no
// thread stacks behind (an unjoined thread keeps its 8 MB stack mapped).
TEST_F(SlotMonitorTest, FinishedMonitorsAreJoined)
{
    auto mappedKb = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                return std::stol(line.substr(7));
        return -1L;
    };
    StartMonitored({{1, "One"}});
    Menu(ID_FINALIZE);
    const long before = mappedKb();
    for (int i = 0; i < 30; ++i)
    {
        Menu(ID_INITIALIZE);
        ASSERT_TRUE(WaitUntil([&] { return tm.waiting() == 1; }));
        Menu(ID_FINALIZE);
        ASSERT_EQ(slotMonitor(), nullptr);
    }
    EXPECT_LT(mappedKb() - before, 32 * 1024) << "kB of address space added by 30 cycles";
}
