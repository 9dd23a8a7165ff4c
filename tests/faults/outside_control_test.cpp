// The test module driven from outside, as a user drives it under Keystead:
// faults set through environment variables when the module loads, and slot
// events, token insertion and removal and failures raised at run time through
// the control file.
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "gui/FrameFixture.h"

#include "common/Ids.h"

#include <wx/config.h>
#include <wx/treectrl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Sets environment variables for one scope and removes them afterwards.
class ScopedEnvironment
{
public:
    // Sets the variables as soon as the object exists, so it has to be declared before whatever
    // reads them.
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> variables)
        : m_variables(std::move(variables))
    {
        // The last argument, 1, replaces a value that is already set. The destructor unsets each
        // name and brings no earlier value back.
        for (const auto& [name, value] : m_variables)
            setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        for (const auto& variable : m_variables)
            unsetenv(variable.first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::string>> m_variables;
};

// Cryptoki text fields are padded with blanks and have no terminator, so the caller's size bounds
// the read and must not exceed the field's width. Asking for one byte more than the text also
// checks the first padding blank.
std::string Text(const CK_UTF8CHAR* field, size_t size)
{
    return std::string(reinterpret_cast<const char*>(field), size);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold no spaces or punctuation. The check runs after C_Initialize has succeeded, so the variables
// must not make that call fail.
struct EnvironmentCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    std::function<void(TestModule&, CK_FUNCTION_LIST_PTR)> check;
};

// A check must leave the library initialized, because the test body finalizes it afterwards.
const std::vector<EnvironmentCase> kEnvironmentCases = {
    {"FailuresByNameAndNumberAfterCalls",
     {{"KEYSTEAD_TM_FAIL", "C_GetInfo=CKR_DEVICE_ERROR,C_GetSlotList=0x5/1"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         CK_INFO info;
         EXPECT_EQ(f->C_GetInfo(&info), CKR_DEVICE_ERROR);
         // In "0x5/1" the 0x5 is the number of CKR_GENERAL_ERROR and the 1 is how many calls pass
         // first: call one returns CKR_OK, call two fails.
         CK_ULONG count = 0;
         EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK) << "the first call goes through";
         EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_GENERAL_ERROR);
     }},
    {"EmptyEntries",
     {{"KEYSTEAD_TM_EMPTY", "C_Sign,C_WaitForSlotEvent"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         EXPECT_EQ(f->C_Sign, nullptr);
         EXPECT_EQ(f->C_WaitForSlotEvent, nullptr);
         // C_Verify isn't in the list, so it shows that the other entries keep their functions.
         EXPECT_NE(f->C_Verify, nullptr);
     }},
    {"RefusedFunctionList",
     {{"KEYSTEAD_TM_GETFUNCTIONLIST_RV", "CKR_HOST_MEMORY"}},
     [](TestModule& tm, CK_FUNCTION_LIST_PTR) {
         // The test body has already lifted the refusal to get its list and then reset the module,
         // so a new request is refused again here.
         auto get = reinterpret_cast<CK_C_GetFunctionList>(tm.Symbol("C_GetFunctionList"));
         ASSERT_NE(get, nullptr);
         CK_FUNCTION_LIST_PTR list = nullptr;
         EXPECT_EQ(get(&list), CKR_HOST_MEMORY);
         EXPECT_EQ(list, nullptr);
     }},
    {"OddTextSurrogate",
     {{"KEYSTEAD_TM_ODD_TEXT", "surrogate"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         CK_INFO info;
         ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
         // The bytes ED A0 80 would encode U+D800, a surrogate, which UTF-8 forbids. The literal
         // is split because B is a hex digit and would otherwise join the \x80 escape. The size is
         // 1 + 3 + 1 + 1 padding blank = 6.
         EXPECT_EQ(Text(info.manufacturerID, 6), std::string("A\xED\xA0\x80" "B "));
     }},
    {"OddTextBeyondUnicode",
     {{"KEYSTEAD_TM_ODD_TEXT", "beyond"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         CK_INFO info;
         ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
         // F4 90 80 80 would encode U+110000, one past the last Unicode code point. The size is 1
         // + 4 + 1 + 1 = 7.
         EXPECT_EQ(Text(info.libraryDescription, 7), std::string("A\xF4\x90\x80\x80" "B "));
     }},
    {"OddTextInvalid",
     {{"KEYSTEAD_TM_ODD_TEXT", "invalid"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         CK_INFO info;
         ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
         // FF and FE occur nowhere in valid UTF-8. The A stands in its own literal so that it
         // isn't read as part of the escape.
         EXPECT_EQ(Text(info.manufacturerID, 3), std::string("\xFF\xFE" "A"));
     }},
    {"Manufacturer",
     {{"KEYSTEAD_TM_MANUFACTURER", "Thales Group"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         CK_INFO info;
         ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
         // Twelve characters of text and one padding blank make 13.
         EXPECT_EQ(Text(info.manufacturerID, 13), "Thales Group ");
     }},
    {"VirtualSlotsAloneWithWrongCountsAndUnavailableSizes",
     {{"KEYSTEAD_TM_SLOTS", "40=Env token,41"},
      {"KEYSTEAD_TM_HIDE_TARGET_SLOTS", "1"},
      {"KEYSTEAD_TM_UNAVAILABLE_SIZES", "1"},
      {"KEYSTEAD_TM_QUERY_COUNT", "1099511627776"},
      {"KEYSTEAD_TM_FILLED_COUNT", "7"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         CK_ULONG count = 0;
         ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
         // 1099511627776 is 2 to the power 40, so this case needs a 64-bit CK_ULONG.
         EXPECT_EQ(count, CK_ULONG(1) << 40);
         CK_SLOT_ID slots[4] = {};
         count = 4;
         ASSERT_EQ(f->C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
         // The module reports 7 although the array holds 4, so the count can't be used as a bound
         // here; the checks read just the two slots that were configured.
         EXPECT_EQ(count, 7u);
         EXPECT_EQ(slots[0], 40u);
         EXPECT_EQ(slots[1], 41u);
         CK_TOKEN_INFO token;
         ASSERT_EQ(f->C_GetTokenInfo(40, &token), CKR_OK);
         EXPECT_EQ(Text(token.label, 10), "Env token ");
         EXPECT_EQ(token.ulMaxSessionCount, CK_UNAVAILABLE_INFORMATION);
         // Slot 41 was given without "=label", so it exists but holds no token.
         EXPECT_EQ(f->C_GetTokenInfo(41, &token), CKR_TOKEN_NOT_PRESENT);
     }},
    {"AttributeLength",
     {{"KEYSTEAD_TM_ATTRIBUTE_LENGTH", "0x3=77/CKR_DEVICE_ERROR"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         // 0x3 is CKA_LABEL. The length 77 is expected even though the call returns an error, and
         // session 1 and object 1 were never opened or created by this check.
         CK_ATTRIBUTE attribute = {CKA_LABEL, nullptr, 0};
         EXPECT_EQ(f->C_GetAttributeValue(1, 1, &attribute, 1), CKR_DEVICE_ERROR);
         EXPECT_EQ(attribute.ulValueLen, 77u);
     }},
    {"WaitNotSupported",
     {{"KEYSTEAD_TM_WAIT_NOT_SUPPORTED", "1"}},
     [](TestModule&, CK_FUNCTION_LIST_PTR f) {
         CK_SLOT_ID slot = 0;
         EXPECT_EQ(f->C_WaitForSlotEvent(0, &slot, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
     }},
    {"WaitIgnoresFinalize",
     {{"KEYSTEAD_TM_WAIT_IGNORES_FINALIZE", "1"}},
     [](TestModule& tm, CK_FUNCTION_LIST_PTR f) {
         // Both values are written by the waiting thread and read by this one, hence the atomics.
         std::atomic<CK_RV> waited{CKR_OK};
         std::atomic<bool> ended{false};
         std::thread waiter([&] {
             CK_SLOT_ID slot = 0;
             waited = f->C_WaitForSlotEvent(0, &slot, nullptr);
             ended = true;
         });
         // The module must count the waiter before C_Finalize runs; otherwise the wait might start
         // after finalization and prove nothing.
         while (tm.waiting() == 0)
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
         EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
         // The pause gives a wait that did react to finalization time to return and set the flag.
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         EXPECT_FALSE(ended) << "the wait ignores finalization";
         // The blocked call has to be released before join, which would otherwise never return.
         tm.releaseWaits();
         waiter.join();
         EXPECT_EQ(waited, CKR_CRYPTOKI_NOT_INITIALIZED);
         // Restores the initialized state that the test body's own C_Finalize expects.
         EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
     }},
};

// The SoftHsmEnv member is built before the test body loads the module and is destroyed after the
// body's locals are gone.
class EnvironmentFaults : public ::testing::TestWithParam<EnvironmentCase>
{
protected:
    SoftHsmEnv env;
};

std::string CaseName(const ::testing::TestParamInfo<EnvironmentCase>& info)
{
    return info.param.name;
}

// GoogleTest finds this by argument lookup and prints the case's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const EnvironmentCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

// The module reads the variables when it loads and when it is reset.
TEST_P(EnvironmentFaults, SetWhenTheModuleLoads)
{
    const EnvironmentCase& c = GetParam();
    // Declared before the module so that the variables are in place for both the load and the
    // reset, and are removed after the module object is destroyed.
    ScopedEnvironment variables(c.variables);
    TestModule tm;
    ASSERT_NE(tm.reset, nullptr) << tm.Error();
    tm.reset(); // as a fresh load: the environment applies
    auto get = reinterpret_cast<CK_C_GetFunctionList>(tm.Symbol("C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = tm.List();
    // The list is null when the case refuses it. The refusal is lifted just long enough to fetch
    // the list, then the reset applies the environment again so that the check still meets the
    // refusal.
    if (f == nullptr)
    {
        tm.refuseFunctionList(CKR_OK);
        ASSERT_EQ(get(&f), CKR_OK);
        tm.reset();
    }
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    c.check(tm, f);
    // CKR_OK after 0 calls lets C_Finalize through, and waits are released first so that none is
    // left blocking.
    tm.failAfter("C_Finalize", 0, CKR_OK);
    tm.releaseWaits();
    f->C_Finalize(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Variables, EnvironmentFaults, ::testing::ValuesIn(kEnvironmentCases), CaseName);

// Keystead with the test module loaded and its slot-event monitor running; a
// script appends commands to the control file while it runs.
class ControlFile : public FrameTest
{
protected:
    // The control file is created empty, so no command is pending when the module is pointed at
    // it.
    void SetUp() override
    {
        FrameTest::SetUp();
        controlPath = env.Dir() + "/control";
        std::ofstream(controlPath).close();
    }

    // The stream closes on return, so the whole line has reached the file before the caller starts
    // waiting for its effect. Earlier commands stay in the file.
    void Write(const std::string& line)
    {
        std::ofstream out(controlPath, std::ios::app);
        out << line << "\n";
    }

    wxString SlotTree()
    {
        return slotRoot().IsOk() ? TreeText(slotTree(), slotRoot()) : wxString();
    }

    // Polls until the text appears or, with present false, until it is gone. A tree without a root
    // reads as empty text and so counts as gone.
    bool WaitForSlotTree(const wxString& part, bool present = true)
    {
        return WaitUntil([&] { return SlotTree().Contains(part) == present; }, 10000);
    }

    SoftHsmEnv env;
    std::string controlPath;
};

TEST_F(ControlFile, TokenInsertedRemovedAndFailuresRaisedAtRunTime)
{
    // Slot 50 has no label and the target's slots are hidden, so the tree starts with exactly one
    // empty slot.
    ScopedEnvironment variables({{"KEYSTEAD_TM_CONTROL", controlPath},
                                 {"KEYSTEAD_TM_SLOTS", "50"},
                                 {"KEYSTEAD_TM_HIDE_TARGET_SLOTS", "1"}});
    TestModule tm;
    // The reset makes the module read the variables now, even if it was already loaded.
    tm.reset();
    LoadAndInitialize(TestModulePath());
    ASSERT_TRUE(WaitUntil([&] { return tm.waiting() == 1; }, 10000)) << "the monitor waits for events";
    EXPECT_TRUE(SlotTree().StartsWith("1 slots found\n  Keystead virtual slot\n")) << SlotTree();
    EXPECT_FALSE(SlotTree().Contains("Token : ")) << "slot 50 starts empty";

    Write("insert 50 Outside token");
    EXPECT_TRUE(WaitForSlotTree("Token : Outside token")) << SlotTree();

    Write("remove 50");
    EXPECT_TRUE(WaitForSlotTree("Token : ", false)) << SlotTree();

    // Slot 51 wasn't configured, so the insertion also adds a slot and the root's count goes from
    // 1 to 2.
    Write("insert 51 Second");
    EXPECT_TRUE(WaitForSlotTree("Token : Second")) << SlotTree();
    EXPECT_TRUE(WaitUntil([&] { return slotRoot().IsOk() &&
                                       slotTree()->GetItemText(slotRoot()) == "2 slots found"; }, 10000))
        << SlotTree();

    // A failure written to the file applies to the next call.
    Write("fail C_GetSlotList CKR_DEVICE_ERROR");
    // Cleared first so that the message checked comes from this refresh.
    prompts().Clear();
    Click(ID_REFRESH_SLOTS);
    EXPECT_EQ(prompts().Last(), "Error: Error CKR_DEVICE_ERROR while getting slots");
    // Setting the result to CKR_OK ends the failure, and the next refresh must show the tokens
    // again without a message.
    Write("fail C_GetSlotList CKR_OK");
    prompts().Clear();
    Click(ID_REFRESH_SLOTS);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_TRUE(SlotTree().Contains("Token : Second")) << SlotTree();
}
