// Fault sweep: every module function the program calls, failed with several
// return codes through every command that calls it. Each case checks that the
// command ends (no crash, no hang), that the user sees the failure by the
// code's name where it belongs, and that the views are left as they should be.
//
// One row per (function, command). Commands added later add rows to kRows:
// say where the frame starts, what to prepare, how to send the command and
// what the views show afterwards.
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "gui/FrameFixture.h"

#include "sessions/SessionData.h"
#include "sessions/SessionsPage.h"
#include "slots/SlotTree.h"
#include "slots/TokensPage.h"
#include "ui/Ids.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <functional>
#include <string>
#include <vector>

class FaultSweep;

namespace
{
struct Code
{
    CK_RV rv;
    const char* name;
};

// Where the frame is when a case starts.
enum class Start
{
    Empty,       // no module
    Loaded,      // the test module loaded, not initialized
    Initialized, // loaded and initialized, slot tree filled
};

struct FaultRow
{
    const char* function; // the module function made to fail
    unsigned long skip;   // calls to it that still go through first
    const char* command;  // the command, for the test's name
    Start start;
    bool monitor;              // slot-event monitor running
    std::vector<Code> codes;   // CKR_DEVICE_ERROR first, then codes of the function
    std::function<void(FaultSweep&)> prepare; // before the failure is set (may be empty)
    std::function<void(FaultSweep&)> act;     // sends the command
    std::function<void(FaultSweep&, const Code&)> expect;
    bool logged = true; // the log still holds the failure afterwards (the window lives on)
};

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.function << " through " << row.command;
}

// What the user sees of the main window.
struct Views
{
    bool loaded = false;
    bool initialized = false;
    wxString slots;    // slot tree, one node a line
    wxString sessions; // session tree
    wxString choice;   // current-session entries
    wxString status[3];

    bool operator==(const Views& o) const
    {
        return loaded == o.loaded && initialized == o.initialized && slots == o.slots && sessions == o.sessions &&
               choice == o.choice && status[0] == o.status[0] && status[1] == o.status[1] &&
               status[2] == o.status[2];
    }
};

void PrintTo(const Views& v, std::ostream* os)
{
    *os << "loaded=" << v.loaded << " initialized=" << v.initialized << "\nslots:\n"
        << v.slots.utf8_string() << "sessions:\n"
        << v.sessions.utf8_string() << "choice: " << v.choice.utf8_string() << "\nstatus: "
        << v.status[0].utf8_string() << " | " << v.status[1].utf8_string() << " | " << v.status[2].utf8_string();
}
} // namespace

static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_string() << '"';
}

class FaultSweep : public FrameTest, public ::testing::WithParamInterface<FaultRow>
{
public:
    // The rows drive the frame as the test itself does.
    using FrameTest::Click;
    using FrameTest::CreateFrame;
    using FrameTest::DestroyFrame;
    using FrameTest::frame;
    using FrameTest::LoadAndInitialize;
    using FrameTest::log;
    using FrameTest::Menu;
    using FrameTest::prompts;
    using FrameTest::Status;

    void SetUp() override
    {
        FrameTest::SetUp();
        std::string output;
        ASSERT_TRUE(env.InitToken("Token1", "12345678", "1111", &slot, &output)) << output;
    }

    // A new frame in the row's starting state, with nothing failing.
    void Fresh(const FaultRow& row)
    {
        DestroyFrame();
        tm.reset();
        // A case whose C_Finalize failed left the module behind the test
        // module initialized: finalize it for the next case.
        tm.List()->C_Finalize(nullptr);
        CreateFrame();
        prompts().Clear();
        if (!row.monitor)
            Menu(ID_DISABLE_WAIT_THREAD);
        if (row.start != Start::Empty)
        {
            frame->LoadModule(TestModulePath());
            ASSERT_TRUE(frame->IsModuleLoaded()) << prompts().Last();
        }
        if (row.start == Start::Initialized)
        {
            frame->InitializeModule(nullptr);
            ASSERT_TRUE(frame->moduleInitialized) << prompts().Last();
        }
        prompts().Clear();
        log->Clear();
    }

    void Inject(const FaultRow& row, CK_RV rv)
    {
        if (std::string(row.function) == "C_GetFunctionList")
            tm.refuseFunctionList(rv);
        else
            ASSERT_TRUE(tm.failAfter(row.function, row.skip, rv)) << row.function;
    }

    Views Snapshot()
    {
        Views v;
        v.loaded = frame->IsModuleLoaded();
        v.initialized = frame->moduleInitialized;
        if (frame->slotRoot.IsOk())
            v.slots = TreeText(frame->slotTree, frame->slotRoot);
        if (frame->sessionRoot.IsOk())
            v.sessions = TreeText(frame->sessionTree, frame->sessionRoot);
        for (unsigned i = 0; i < frame->currentSessionChoice->GetCount(); ++i)
            v.choice += frame->currentSessionChoice->GetString(i) + "\n";
        for (int field = 0; field < 3; ++field)
            v.status[field] = Status(field);
        return v;
    }

    // The one message shown, as "Caption: text".
    wxString OnlyMessage()
    {
        EXPECT_EQ(prompts().messages.size(), 1u) << prompts().Last();
        return prompts().Last();
    }

    void ExpectNoMessage()
    {
        EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
        EXPECT_TRUE(prompts().questions.empty());
    }

    bool HasRecord(const wxString& prefix)
    {
        for (const wxString& record : log->Records())
            if (record.StartsWith(prefix))
                return true;
        return false;
    }

    bool WaitForRecord(const wxString& prefix)
    {
        return WaitUntil([&] { return HasRecord(prefix); }, 10000);
    }

    wxTreeItemId SlotNode()
    {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = frame->slotTree->GetFirstChild(frame->slotRoot, cookie); node.IsOk();
             node = frame->slotTree->GetNextChild(frame->slotRoot, cookie))
        {
            auto* data = dynamic_cast<CSlotsListItemData*>(frame->slotTree->GetItemData(node));
            if (data && data->slotID == slot)
                return node;
        }
        return wxTreeItemId();
    }

    wxString SlotNodeText()
    {
        const wxTreeItemId node = SlotNode();
        return node.IsOk() ? TreeText(frame->slotTree, node) : wxString();
    }

    void SelectSlot()
    {
        const wxTreeItemId node = SlotNode();
        ASSERT_TRUE(node.IsOk()) << Snapshot().slots;
        frame->slotTree->SelectItem(node);
    }

    void OpenSession(bool readWrite)
    {
        SelectSlot();
        Click(readWrite ? ID_OPEN_RW_SESSION : ID_OPEN_RO_SESSION);
        ASSERT_EQ(frame->currentSessionChoice->GetCount(), 1u) << prompts().Last();
        prompts().Clear();
    }

    void Login(int userType, const wxString& pin)
    {
        frame->sessionsPage->userTypeChoice->SetSelection(userType);
        frame->sessionsPage->pinText->SetValue(pin);
        frame->sessionsPage->pinIsHexCheck->SetValue(false);
        Click(ID_LOGIN);
        ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    }

    wxString SlotText() { return std::to_string(slot); }

    SoftHsmEnv env;
    TestModule tm;
    CK_SLOT_ID slot = 0;
    Views before;
};

namespace
{
const Code kDeviceError = {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"};
#define CODE(name) Code{name, #name}

const wxString kModule = "libkeystead_testmodule.so";

// An error box naming the code, the views as they were before the command.
std::function<void(FaultSweep&, const Code&)> ErrorBox(const wxString& before, const wxString& after)
{
    return [=](FaultSweep& t, const Code& code) {
        EXPECT_EQ(t.OnlyMessage(), "Error: " + before + code.name + after);
        EXPECT_EQ(t.Snapshot(), t.before);
    };
}

std::function<void(FaultSweep&)> Do(int id, bool menu = false)
{
    return [=](FaultSweep& t) {
        if (menu)
            t.Menu(id);
        else
            t.Click(id);
    };
}

// The slot tree after a refresh: no message, the failure shown in the slot's
// subtree (indented from the slot node) where the failing part would be.
void ExpectSlotTreeHas(FaultSweep& t, const wxString& line)
{
    t.ExpectNoMessage();
    EXPECT_TRUE(t.SlotNodeText().Contains(line)) << t.SlotNodeText();
    EXPECT_TRUE(t.frame->moduleInitialized);
}

const std::vector<FaultRow> kRows = {
    // ---- Module commands ----
    {"C_GetFunctionList", 0, "Load", Start::Empty, false,
     {kDeviceError, CODE(CKR_HOST_MEMORY), CODE(CKR_ARGUMENTS_BAD), CODE(CKR_FUNCTION_FAILED)},
     nullptr,
     [](FaultSweep& t) {
         t.prompts().fileAnswers.push_back({true, TestModulePath()});
         t.Menu(ID_LOAD);
     },
     [](FaultSweep& t, const Code& code) {
         EXPECT_EQ(t.OnlyMessage(), wxString("Error: C_GetFunctionList failed with error ") + code.name);
         EXPECT_FALSE(t.frame->IsModuleLoaded());
         EXPECT_EQ(t.Snapshot(), t.before);
     }},
    {"C_Initialize", 0, "Initialize", Start::Loaded, false,
     {kDeviceError, CODE(CKR_CANT_LOCK), CODE(CKR_ARGUMENTS_BAD), CODE(CKR_NEED_TO_CREATE_THREADS)},
     nullptr, Do(ID_INITIALIZE, true),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while initilizing Pkcs#11 module.")(t, code);
         EXPECT_FALSE(t.frame->moduleInitialized);
         EXPECT_FALSE(t.HasRecord("C_GetSlotList")) << "nothing else is asked of the module";
     }},
    {"C_Initialize", 0, "InitializeWithArguments", Start::Loaded, false,
     {kDeviceError, CODE(CKR_CANT_LOCK), CODE(CKR_ARGUMENTS_BAD)},
     [](FaultSweep& t) {
         t.prompts().dialogScripts.push_back([](wxDialog&) { return wxID_OK; });
     },
     Do(ID_INITIALIZE_WITH_ARGUMENTS, true),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while initilizing Pkcs#11 module.")(t, code);
         EXPECT_FALSE(t.frame->moduleInitialized);
     }},
    {"C_GetInfo", 0, "Initialize", Start::Loaded, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD), CODE(CKR_HOST_MEMORY)},
     nullptr, Do(ID_INITIALIZE, true),
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         EXPECT_TRUE(t.frame->moduleInitialized);
         EXPECT_EQ(t.Status(0), "Module " + kModule + " loaded (Error " + code.name + " while getting description) ");
         EXPECT_TRUE(t.SlotNode().IsOk()) << "the slot tree is filled all the same";
     }},
    {"C_GetInfo", 0, "ModuleInformation", Start::Initialized, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD)},
     nullptr, Do(ID_MODULE_INFORMATION, true), ErrorBox("Error ", " while Getting module information.")},
    {"C_Finalize", 0, "Finalize", Start::Initialized, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD)},
     nullptr, Do(ID_FINALIZE, true),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while finalizing Pkcs#11 module.")(t, code);
         EXPECT_TRUE(t.frame->moduleInitialized) << "the module is still initialized";
     }},
    {"C_Finalize", 0, "Unload", Start::Initialized, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD)},
     nullptr, Do(ID_UNLOAD, true),
     [](FaultSweep& t, const Code& code) {
         // Unloading goes on whatever finalization answers; the log tells.
         t.ExpectNoMessage();
         EXPECT_TRUE(t.HasRecord(wxString("C_Finalize returned ") + code.name)) << t.log->Transcript();
         EXPECT_FALSE(t.frame->IsModuleLoaded());
         EXPECT_FALSE(t.frame->moduleInitialized);
         EXPECT_EQ(t.Status(0), "No Pkcs#11 module loaded");
         EXPECT_EQ(t.Snapshot().slots, "No Slots\n");
     }},
    {"C_Finalize", 0, "UnloadWithMonitor", Start::Initialized, true,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD)},
     [](FaultSweep& t) { ASSERT_TRUE(WaitUntil([&] { return t.tm.waiting() == 1; }, 10000)); },
     Do(ID_UNLOAD, true),
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         EXPECT_TRUE(t.HasRecord(wxString("C_Finalize returned ") + code.name)) << t.log->Transcript();
         EXPECT_FALSE(t.frame->IsModuleLoaded());
         EXPECT_EQ(t.Status(0), "No Pkcs#11 module loaded");
     }},

    {"C_Finalize", 0, "CloseWindowWithMonitor", Start::Initialized, true,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_GENERAL_ERROR)},
     [](FaultSweep& t) { ASSERT_TRUE(WaitUntil([&] { return t.tm.waiting() == 1; }, 10000)); },
     [](FaultSweep& t) {
         t.DestroyFrame();
         t.CreateFrame();
     },
     [](FaultSweep& t, const Code&) {
         // The window closed although finalization failed and the monitor's
         // wait never returned; a new window loads the module again.
         EXPECT_FALSE(t.frame->IsModuleLoaded());
         t.tm.releaseWaits();
         t.tm.fail("C_Finalize", CKR_OK);
         t.tm.List()->C_Finalize(nullptr);
         t.Menu(ID_DISABLE_WAIT_THREAD);
         t.LoadAndInitialize(TestModulePath());
     },
     false},

    // ---- Slot tree ----
    {"C_GetSlotList", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD), CODE(CKR_HOST_MEMORY)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         EXPECT_EQ(t.OnlyMessage(), wxString("Error: Error ") + code.name + " while getting slots");
         EXPECT_EQ(t.Snapshot().slots, "") << "no slot tree without a slot list";
     }},
    {"C_GetSlotList", 1, "RefreshSlotsSecondCall", Start::Initialized, false,
     {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_CRYPTOKI_NOT_INITIALIZED)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         const wxString text = wxString("Error ") + code.name + " while getting slots";
         EXPECT_EQ(t.Snapshot().slots, text + "\n");
         EXPECT_EQ(t.Status(1), text);
     }},
    {"C_GetSlotInfo", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SLOT_ID_INVALID), CODE(CKR_HOST_MEMORY), CODE(CKR_FUNCTION_FAILED)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         if (code.rv == CKR_SLOT_ID_INVALID)
         {
             EXPECT_FALSE(t.SlotNode().IsOk()) << "a slot that is not there has no node";
             return;
         }
         EXPECT_EQ(t.SlotNodeText(), "ID = " + t.SlotText() + ". Error " + code.name +
                                         " while getting slot information\n");
     }},
    {"C_GetSlotInfo", 0, "SlotEvent", Start::Initialized, true,
     {kDeviceError, CODE(CKR_SLOT_ID_INVALID), CODE(CKR_HOST_MEMORY)},
     [](FaultSweep& t) { ASSERT_TRUE(WaitUntil([&] { return t.tm.waiting() == 1; }, 10000)); },
     [](FaultSweep& t) {
         t.tm.pushEvent(t.slot);
         EXPECT_TRUE(t.WaitForRecord("C_WaitForSlotEvent: Event detected on slot " + t.SlotText()));
     },
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         if (code.rv == CKR_SLOT_ID_INVALID)
         {
             EXPECT_FALSE(t.SlotNode().IsOk()) << "a slot that went away loses its node";
             return;
         }
         EXPECT_EQ(t.SlotNodeText(), "ID = " + t.SlotText() + ". Error " + code.name +
                                         " while getting slot information\n");
     }},
    {"C_GetTokenInfo", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TOKEN_NOT_RECOGNIZED), CODE(CKR_TOKEN_NOT_PRESENT), CODE(CKR_SLOT_ID_INVALID)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         ExpectSlotTreeHas(t, wxString("  Token : Error ") + code.name + " while getting token information\n");
         EXPECT_FALSE(t.SlotNodeText().Contains("mechanisms supported"));
     }},
    {"C_GetMechanismList", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TOKEN_NOT_PRESENT), CODE(CKR_SLOT_ID_INVALID)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         ExpectSlotTreeHas(t, wxString("    Error ") + code.name + " while retreiving mechanisms supported by the token\n");
         EXPECT_FALSE(t.SlotNodeText().Contains("mechanisms supported\n"));
     }},
    {"C_GetMechanismList", 1, "RefreshSlotsSecondCall", Start::Initialized, false,
     {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_TOKEN_NOT_PRESENT)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         ExpectSlotTreeHas(t, wxString("    Error ") + code.name + " while retreiving mechanisms supported by the token\n");
     }},
    {"C_GetMechanismInfo", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_MECHANISM_INVALID), CODE(CKR_TOKEN_NOT_PRESENT)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         const wxString line = wxString("Error ") + code.name + " while reading mechanism information\n";
         ExpectSlotTreeHas(t, line);
         // Every mechanism shows it, none shows key sizes.
         const wxString node = t.SlotNodeText();
         EXPECT_FALSE(node.Contains("Min Key Size"));
         EXPECT_GT(node.Freq('\n'), 30u);
     }},

    // ---- Token initialization ----
    {"C_InitToken", 0, "InitializeToken", Start::Initialized, false,
     {kDeviceError, CODE(CKR_PIN_INCORRECT), CODE(CKR_SESSION_EXISTS), CODE(CKR_TOKEN_WRITE_PROTECTED)},
     [](FaultSweep& t) {
         t.frame->tokensPage->slotIdText->SetValue(t.SlotText());
         t.frame->tokensPage->soPinText->SetValue("12345678");
         t.frame->tokensPage->soPinIsHexCheck->SetValue(false);
         t.frame->tokensPage->tokenLabelText->SetValue("Renamed");
     },
     Do(ID_INITIALIZE_TOKEN),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " occured while initializing the token on slot " + t.SlotText())(t, code);
     }},

    // ---- Sessions ----
    {"C_OpenSession", 0, "OpenReadOnlySession", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TOKEN_NOT_PRESENT), CODE(CKR_SESSION_COUNT), CODE(CKR_SESSION_PARALLEL_NOT_SUPPORTED)},
     [](FaultSweep& t) { t.SelectSlot(); },
     Do(ID_OPEN_RO_SESSION),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while opening session on slot with ID = " + t.SlotText())(t, code);
     }},
    {"C_OpenSession", 0, "OpenReadWriteSessionMenu", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_READ_WRITE_SO_EXISTS), CODE(CKR_TOKEN_WRITE_PROTECTED)},
     [](FaultSweep& t) { t.SelectSlot(); },
     Do(ID_MENU_OPEN_RW_SESSION, true),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while opening session on slot with ID = " + t.SlotText())(t, code);
     }},
    {"C_GetSessionInfo", 0, "OpenSession", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_SESSION_CLOSED)},
     [](FaultSweep& t) { t.SelectSlot(); },
     Do(ID_OPEN_RW_SESSION),
     [](FaultSweep& t, const Code& code) {
         // The session is open and listed; its information line tells why it has no details.
         t.ExpectNoMessage();
         EXPECT_EQ(t.frame->currentSessionChoice->GetCount(), 1u);
         const wxString sessions = t.Snapshot().sessions;
         EXPECT_TRUE(sessions.Contains(wxString("\n    Error ") + code.name + " while getting session's information\n"))
             << sessions;
         EXPECT_FALSE(sessions.Contains("SlotID = "));
     }},
    {"C_GetSessionInfo", 0, "RefreshSessions", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_SESSION_CLOSED)},
     [](FaultSweep& t) { t.OpenSession(false); },
     Do(ID_REFRESH_SESSIONS),
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         const Views now = t.Snapshot();
         EXPECT_EQ(now.choice, t.before.choice);
         EXPECT_TRUE(now.sessions.Contains(wxString("Error ") + code.name + " while getting session's information"))
             << now.sessions;
         EXPECT_FALSE(now.sessions.Contains("SlotID = "));
     }},
    {"C_CloseSession", 0, "CloseSessionKept", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_CLOSED), CODE(CKR_FUNCTION_FAILED)},
     [](FaultSweep& t) {
         t.OpenSession(false);
         t.prompts().yesNoAnswers.push_back(false);
     },
     Do(ID_CLOSE_SESSION),
     [](FaultSweep& t, const Code& code) {
         ASSERT_EQ(t.prompts().questions.size(), 1u);
         EXPECT_EQ(t.prompts().questions[0].text,
                   wxString("Error ") + code.name +
                       " occured while closing the current session.\nDo you want to remove this session from the lists?");
         EXPECT_TRUE(t.prompts().messages.empty());
         EXPECT_EQ(t.Snapshot(), t.before) << "answered No: the session stays";
     }},
    {"C_CloseSession", 0, "CloseSessionRemoved", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_SESSION_CLOSED)},
     [](FaultSweep& t) {
         t.OpenSession(false);
         t.prompts().yesNoAnswers.push_back(true);
     },
     Do(ID_MENU_CLOSE_SESSION, true),
     [](FaultSweep& t, const Code& code) {
         if (code.rv == CKR_SESSION_HANDLE_INVALID)
         {
             EXPECT_EQ(t.OnlyMessage(), "Warning: The current session's handle is invalid. This means the session no "
                                        "more exists.\nIt will be removed");
             EXPECT_TRUE(t.HasRecord(wxString("C_CloseSession returned ") + code.name));
         }
         else
         {
             ASSERT_EQ(t.prompts().questions.size(), 1u);
             EXPECT_TRUE(t.prompts().questions[0].text.StartsWith(wxString("Error ") + code.name + " occured"));
         }
         EXPECT_EQ(t.Snapshot().choice, "");
         EXPECT_EQ(t.frame->sessionTree->GetChildrenCount(t.frame->sessionRoot, false), 0u);
         EXPECT_EQ(t.Status(2), "No Sessions");
     }},
    {"C_CloseAllSessions", 0, "CloseAllSessions", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SLOT_ID_INVALID), CODE(CKR_TOKEN_NOT_PRESENT)},
     [](FaultSweep& t) {
         t.OpenSession(false);
         t.SelectSlot();
     },
     Do(ID_CLOSE_ALL_SESSIONS),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while closing all session on slot nbre " + t.SlotText())(t, code);
     }},

    // ---- Login and PINs ----
    {"C_Login", 0, "Login", Start::Initialized, false,
     {kDeviceError, CODE(CKR_PIN_INCORRECT), CODE(CKR_PIN_LOCKED), CODE(CKR_USER_ALREADY_LOGGED_IN)},
     [](FaultSweep& t) {
         t.OpenSession(false);
         t.frame->sessionsPage->pinText->SetValue("1111");
     },
     Do(ID_LOGIN),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while loggin in on the current session")(t, code);
     }},
    {"C_Logout", 0, "Logout", Start::Initialized, false,
     {kDeviceError, CODE(CKR_USER_NOT_LOGGED_IN), CODE(CKR_SESSION_HANDLE_INVALID)},
     [](FaultSweep& t) {
         t.OpenSession(false);
         t.Login(0, "1111");
     },
     Do(ID_LOGOUT),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while loggin out from the current session")(t, code);
     }},
    {"C_SetPIN", 0, "ChangePin", Start::Initialized, false,
     {kDeviceError, CODE(CKR_PIN_INCORRECT), CODE(CKR_PIN_LEN_RANGE), CODE(CKR_SESSION_READ_ONLY)},
     [](FaultSweep& t) {
         t.OpenSession(true);
         t.Login(0, "1111");
         t.frame->sessionsPage->oldPinText->SetValue("1111");
         t.frame->sessionsPage->newPinText->SetValue("2222");
     },
     Do(ID_CHANGE_PIN),
     [](FaultSweep& t, const Code& code) { ErrorBox("Error ", " while changing PIN")(t, code); }},
    {"C_InitPIN", 0, "InitPin", Start::Initialized, false,
     {kDeviceError, CODE(CKR_USER_NOT_LOGGED_IN), CODE(CKR_PIN_INVALID), CODE(CKR_PIN_LEN_RANGE)},
     [](FaultSweep& t) {
         t.OpenSession(true);
         t.Login(1, "12345678");
         t.frame->sessionsPage->initPinText->SetValue("5555");
     },
     Do(ID_INIT_PIN),
     [](FaultSweep& t, const Code& code) { ErrorBox("Error ", " while initializing user PIN")(t, code); }},

    // ---- Slot-event monitor ----
    {"C_WaitForSlotEvent", 0, "SlotMonitor", Start::Loaded, true,
     {kDeviceError, CODE(CKR_FUNCTION_NOT_SUPPORTED), CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_NO_EVENT)},
     nullptr,
     [](FaultSweep& t) {
         t.Menu(ID_INITIALIZE);
         EXPECT_TRUE(t.WaitForRecord("C_WaitForSlotEvent returned error "));
     },
     [](FaultSweep& t, const Code& code) {
         // The monitor stops and says why; the tree and the module are untouched,
         // and finalization afterwards does not wait for it.
         t.ExpectNoMessage();
         EXPECT_TRUE(t.HasRecord(wxString("C_WaitForSlotEvent returned error ") + code.name +
                                 "\n\tstopping slots listening thread"))
             << t.log->Transcript();
         EXPECT_TRUE(t.frame->moduleInitialized);
         EXPECT_TRUE(t.SlotNode().IsOk());
         t.tm.fail("C_WaitForSlotEvent", CKR_OK);
         t.Menu(ID_FINALIZE);
         t.ExpectNoMessage();
         EXPECT_FALSE(t.frame->moduleInitialized);
     }},
};

std::string RowName(const ::testing::TestParamInfo<FaultRow>& info)
{
    return std::string(info.param.function) + "_" + info.param.command;
}
} // namespace

TEST_P(FaultSweep, FailureIsNamedAndViewsStayTrue)
{
    const FaultRow& row = GetParam();
    ASSERT_GE(row.codes.size(), 3u) << "at least three codes";
    ASSERT_EQ(row.codes[0].rv, CKR_DEVICE_ERROR);
    for (const Code& code : row.codes)
    {
        SCOPED_TRACE(code.name);
        Fresh(row);
        if (HasFatalFailure())
            return;
        if (row.prepare)
            row.prepare(*this);
        if (HasFatalFailure())
            return;
        before = Snapshot();
        log->Clear();
        const long calls = tm.callCount(row.function);
        Inject(row, code.rv);
        row.act(*this);
        EXPECT_GT(tm.callCount(row.function), calls) << "the command did not call " << row.function;
        row.expect(*this, code);
        // Calls through the call layer show the failure in the log by its name as well.
        if (row.logged && std::string(row.function) != "C_GetFunctionList")
        {
            EXPECT_TRUE(log->Transcript().Contains(code.name)) << log->Transcript();
        }
        Inject(row, CKR_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultSweep, ::testing::ValuesIn(kRows), RowName);
