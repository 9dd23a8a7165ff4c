// Opening, listing, closing and refreshing sessions; the current session and
// its guard.
#include "SessionFixture.h"

#include "sessions/SessionData.h"
#include "sessions/SessionInfoText.h"
#include "slots/SlotTree.h"
#include "common/Ids.h"

#include "sessions/SessionsPage.h"

#include <functional>
#include <wx/aui/auibook.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

namespace {

// Two blanks a level and a closing newline, so that whole nodes can be joined and compared as one
// text.
wxString Line(const wxString& text, int depth)
{
    return wxString(' ', 2 * depth) + text + "\n";
}

// The session node and its four information lines as they should read.
wxString ExpectedSessionNode(CK_SESSION_HANDLE session, CK_SLOT_ID slot, const char* state, const char* flags)
{
    // The handle is written in hexadecimal and the slot in decimal. The device error is fixed at
    // zero, so this text fits sessions that report none. Callers pass flags with a trailing blank,
    // because the line under test puts a blank after each flag name.
    return Line("Session " + HexText(session), 0) + Line("SlotID = " + DecText(slot), 1) +
           Line("Device Error = 0x00000000", 1) + Line(wxString("State = ") + state, 1) +
           Line(wxString("Flags = ") + flags, 1);
}

} // namespace

TEST_F(SessionTest, ReadOnlySessionAppearsInTreeChoiceAndStatus)
{
    StartWith(SoftHsmEnv::ModulePath());
    const CK_SLOT_ID slot = slots[0];
    SelectSlot(slot);
    Click(ID_OPEN_RO_SESSION);

    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u);
    const CK_SESSION_HANDLE session = EntryData(0)->sessionHandle;
    EXPECT_EQ(EntryData(0)->slotID, slot);

    EXPECT_EQ(SessionTreeText(), ExpectedSessionNode(session, slot, "CKS_RO_PUBLIC_SESSION", "CKF_SERIAL_SESSION "));
    EXPECT_EQ(ChoiceEntries(), std::vector<wxString>{"Session " + HexText(session) + " on Slot " + DecText(slot)});
    EXPECT_EQ(currentSessionChoice()->GetSelection(), 0);
    EXPECT_EQ(Status(2), "1 sessions opened");
    EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_SESSIONS);

    // Node image 1 and no selected-state image; its lines image 0. The node is
    // selected and expanded.
    wxTreeItemIdValue cookie;
    // The cookie is used again for the node's own lines below. That works because the walk over
    // the root's children ends with this first one.
    const wxTreeItemId node = sessionTree()->GetFirstChild(sessionRoot(), cookie);
    EXPECT_EQ(sessionTree()->GetItemImage(node), 1);
    EXPECT_EQ(sessionTree()->GetItemImage(node, wxTreeItemIcon_Selected), -1);
    for (wxTreeItemId line = sessionTree()->GetFirstChild(node, cookie); line.IsOk();
         line = sessionTree()->GetNextChild(node, cookie))
        EXPECT_EQ(sessionTree()->GetItemImage(line), 0);
    EXPECT_TRUE(sessionTree()->IsSelected(node));
    EXPECT_TRUE(sessionTree()->IsExpanded(node));

    // Both copies of the data carry the slot's mechanism table.
    auto* nodeData = dynamic_cast<CSessionsListItemData*>(sessionTree()->GetItemData(node));
    ASSERT_NE(nodeData, nullptr);
    // The tree control deletes its item data together with the node, so the choice entry needs an
    // object of its own. Sharing one would leave the entry with a dangling pointer once the node
    // goes.
    EXPECT_NE(nodeData, EntryData(0));
    EXPECT_EQ(nodeData->sessionHandle, session);
    EXPECT_FALSE(nodeData->mechanisms.empty());
    EXPECT_EQ(nodeData->mechanisms.size(), EntryData(0)->mechanisms.size());

    const std::vector<wxString> open = Calls("C_OpenSession(");
    ASSERT_EQ(open.size(), 1u);
    // The last argument is an address that differs from run to run, so it is copied from the
    // record itself and just the first four arguments are really checked. The flags value 4 is
    // CKF_SERIAL_SESSION, which PKCS#11 requires for every session.
    EXPECT_EQ(open[0], "C_OpenSession(" + DecText(slot) + ", 0x00000004, " + PointerText(nullptr) + ", " +
                           PointerText(nullptr) + ", " + open[0].AfterLast(' '));
}

TEST_F(SessionTest, ReadWriteSessionFromTheMenu)
{
    StartWith(SoftHsmEnv::ModulePath());
    SelectSlot(slots[0]);
    Menu(ID_MENU_OPEN_RW_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    const CK_SESSION_HANDLE session = EntryData(0)->sessionHandle;
    EXPECT_EQ(SessionTreeText(),
              ExpectedSessionNode(session, slots[0], "CKS_RW_PUBLIC_SESSION", "CKF_SERIAL_SESSION CKF_RW_SESSION "));
    ASSERT_EQ(Calls("C_OpenSession(").size(), 1u);
    // 6 is CKF_SERIAL_SESSION (4) plus CKF_RW_SESSION (2). The check stops before the pointer
    // arguments.
    EXPECT_TRUE(Calls("C_OpenSession(")[0].StartsWith("C_OpenSession(" + DecText(slots[0]) + ", 0x00000006, "));

    // The read-only menu item reaches the read-only handler.
    SelectSlot(slots[0]);
    Menu(ID_MENU_OPEN_RO_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 2u);
    EXPECT_TRUE(Calls("C_OpenSession(")[1].StartsWith("C_OpenSession(" + DecText(slots[0]) + ", 0x00000004, "));
    EXPECT_EQ(Status(2), "2 sessions opened");
    // The newer session becomes the current one.
    EXPECT_EQ(currentSessionChoice()->GetSelection(), 1);
}

TEST_F(SessionTest, OpeningNeedsASlotNode)
{
    StartWith(SoftHsmEnv::ModulePath());
    struct Case
    {
        const char* what;
        std::function<void()> select;
    };
    // Each lambda puts the selection somewhere that is not a slot node. Unlike closing all
    // sessions, opening one does not climb from a line to the slot above it, so even lines that
    // belong to a slot are refused.
    const Case cases[] = {
        {"nothing", [&] { slotTree()->UnselectAll(); }},
        {"root", [&] { slotTree()->SelectItem(slotRoot()); }},
        {"information line", [&] { SelectSlotLine(slots[0], "ID = "); }},
        {"token line", [&] { SelectSlotLine(slots[0], "Token : "); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clearing before each case makes the count of one below belong to this case alone.
        prompts().Clear();
        c.select();
        Click(ID_OPEN_RW_SESSION);
        ASSERT_EQ(prompts().messages.size(), 1u);
        EXPECT_EQ(prompts().Last(), "Warning: No slot selected");
    }
    // The selection is checked before the module is called, so none of the four cases leaves a
    // call in the log.
    EXPECT_TRUE(Calls("C_OpenSession(").empty());
    EXPECT_EQ(currentSessionChoice()->GetCount(), 0u);
}

// The frame is used without StartWith, so there is no module, no slot and no session. Several
// checks could complain here; the module check has to come first and end the command, which is why
// exactly one warning is expected.
TEST_F(SessionTest, NoModuleLoadedComesFirst)
{
    for (int id : {ID_OPEN_RO_SESSION, ID_OPEN_RW_SESSION, ID_CLOSE_ALL_SESSIONS, ID_CLOSE_SESSION, ID_LOGOUT,
                   ID_REFRESH_SESSIONS, ID_LOGIN, ID_CHANGE_PIN, ID_INIT_PIN})
    {
        SCOPED_TRACE(id);
        prompts().Clear();
        Click(id);
        EXPECT_EQ(prompts().Last(), "Warning: No pkcs#11 module loaded yet");
        EXPECT_EQ(prompts().messages.size(), 1u);
    }
}

TEST_F(SessionTest, OpenFailureReportsTheCodeAndListsNothing)
{
    StartWith(KEYSTEAD_TEST_MODULE);
    TestModuleControl control;
    // From here on the module answers C_OpenSession with this code. The slot was listed before, so
    // selecting it still works and the command gets as far as the module.
    control.fail("C_OpenSession", CKR_SESSION_COUNT);
    SelectSlot(slots[0]);
    Click(ID_OPEN_RO_SESSION);
    EXPECT_EQ(prompts().Last(),
              "Error: Error CKR_SESSION_COUNT while opening session on slot with ID = " + DecText(slots[0]));
    // The choice, the tree and the status field are filled separately, so each is checked for a
    // trace of the failed session.
    EXPECT_EQ(currentSessionChoice()->GetCount(), 0u);
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot()), 0u);
    EXPECT_EQ(Status(2), "No Sessions");
}

TEST_F(SessionTest, CloseAllSessionsWorksOnTheSlotOfAnyLine)
{
    StartWith(SoftHsmEnv::ModulePath(), 2);
    // The second argument of OpenOn asks for a read-write session. The opening order puts the
    // first slot's sessions at indices 0 and 2 with the other slot's at 1, so the removal has to
    // go by slot and cannot drop one run of entries.
    const CK_SESSION_HANDLE first = OpenOn(slots[0], false);
    const CK_SESSION_HANDLE other = OpenOn(slots[1], true);
    OpenOn(slots[0], true);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 3u);
    ASSERT_EQ(currentSessionChoice()->GetSelection(), 2);

    // A line deep inside the first slot's token names that slot.
    SelectSlotLine(slots[0], "Token : ");
    const wxTreeItemId token = slotTree()->GetSelection();
    slotTree()->SelectItem(FindChild(slotTree(), token, "Label = "));
    prompts().Clear();
    Menu(ID_MENU_CLOSE_ALL_SESSIONS);

    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(Calls("C_CloseAllSessions("), std::vector<wxString>{"C_CloseAllSessions(" + DecText(slots[0]) + ")"});
    EXPECT_EQ(ChoiceEntries(), std::vector<wxString>{"Session " + HexText(other) + " on Slot " + DecText(slots[1])});
    // The current entry was index 2, on the slot just closed. The other slot's session moves from
    // index 1 to 0 and becomes current.
    EXPECT_EQ(currentSessionChoice()->GetSelection(), 0);
    // The text shown in a combo box is kept apart from its selection, so a right index does not
    // prove that the text was updated.
    EXPECT_EQ(currentSessionChoice()->GetValue(), "Session " + HexText(other) + " on Slot " + DecText(slots[1]));
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot(), false), 1u);
    EXPECT_TRUE(FindChild(sessionTree(), sessionRoot(), "Session " + HexText(other)).IsOk());
    EXPECT_FALSE(FindChild(sessionTree(), sessionRoot(), "Session " + HexText(first)).IsOk());
    EXPECT_EQ(Status(2), "1 sessions opened");

    // Closing the other slot's sessions empties the choice.
    SelectSlot(slots[1]);
    Click(ID_CLOSE_ALL_SESSIONS);
    EXPECT_EQ(currentSessionChoice()->GetCount(), 0u);
    EXPECT_EQ(currentSessionChoice()->GetValue(), "");

    // The root names no slot.
    slotTree()->SelectItem(slotRoot());
    prompts().Clear();
    Click(ID_CLOSE_ALL_SESSIONS);
    EXPECT_EQ(prompts().Last(), "Warning: No slot selected");
    // The two calls are those for slots[0] and slots[1]; the attempt on the root stopped before
    // the module.
    EXPECT_EQ(Calls("C_CloseAllSessions(").size(), 2u);
}

TEST_F(SessionTest, CloseAllSessionsFailureKeepsTheLists)
{
    StartWith(KEYSTEAD_TEST_MODULE);
    TestModuleControl control;
    OpenOn(slots[0], false);
    // The session is opened first, so that there is something in both lists that a failed close
    // could wrongly remove.
    control.fail("C_CloseAllSessions", CKR_DEVICE_REMOVED);
    SelectSlot(slots[0]);
    Click(ID_CLOSE_ALL_SESSIONS);
    EXPECT_EQ(prompts().Last(),
              "Error: Error CKR_DEVICE_REMOVED while closing all session on slot nbre " + DecText(slots[0]));
    EXPECT_EQ(currentSessionChoice()->GetCount(), 1u);
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot(), false), 1u);
}

TEST_F(SessionTest, ClosingTheNewerSessionMakesTheOlderCurrent)
{
    StartWith(SoftHsmEnv::ModulePath());
    const CK_SESSION_HANDLE older = OpenOn(slots[0], false);
    const CK_SESSION_HANDLE newer = OpenOn(slots[0], true);
    ASSERT_EQ(currentSessionChoice()->GetSelection(), 1);
    // Leaves the sessions page, so that the page check further down shows that closing brings it
    // back.
    ShowPage(PAGE_SLOTS);
    prompts().Clear();

    Click(ID_CLOSE_SESSION);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    // The handle in the call proves that the current session was closed, and not the first in the
    // list.
    EXPECT_EQ(Calls("C_CloseSession("), std::vector<wxString>{"C_CloseSession(" + HexText(newer) + ")"});
    EXPECT_EQ(ChoiceEntries(), std::vector<wxString>{"Session " + HexText(older) + " on Slot " + DecText(slots[0])});
    EXPECT_EQ(currentSessionChoice()->GetSelection(), 0);
    EXPECT_EQ(SessionTreeText(), ExpectedSessionNode(older, slots[0], "CKS_RO_PUBLIC_SESSION", "CKF_SERIAL_SESSION "));
    EXPECT_EQ(Status(2), "1 sessions opened");
    EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_SESSIONS);

    EXPECT_EQ(currentSessionChoice()->GetValue(), "Session " + HexText(older) + " on Slot " + DecText(slots[0]));

    // The menu item closes the last one: the choice shows nothing.
    Menu(ID_MENU_CLOSE_SESSION);
    EXPECT_EQ(currentSessionChoice()->GetCount(), 0u);
    EXPECT_EQ(currentSessionChoice()->GetValue(), "");
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot()), 0u);
    EXPECT_EQ(Status(2), "No Sessions");
}

TEST_F(SessionTest, CloseSessionFailuresWarnOrAsk)
{
    // The test module is needed here because the failures are chosen by the test.
    StartWith(KEYSTEAD_TEST_MODULE);
    TestModuleControl control;
    OpenOn(slots[0], false);
    OpenOn(slots[0], false);

    // A handle the module no longer knows: warned and removed.
    control.fail("C_CloseSession", CKR_SESSION_HANDLE_INVALID);
    Click(ID_CLOSE_SESSION);
    EXPECT_EQ(prompts().Last(), "Warning: The current session's handle is invalid. This means the session no more "
                                "exists.\nIt will be removed");
    EXPECT_EQ(currentSessionChoice()->GetCount(), 1u);
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot(), false), 1u);

    // Another code: the user decides. No keeps the session in both lists.
    control.fail("C_CloseSession", CKR_DEVICE_ERROR);
    prompts().Clear();
    // The answer must be set before the click, because the question is asked and answered while
    // the command runs. False stands for No.
    prompts().yesNoAnswers = {false};
    Click(ID_CLOSE_SESSION);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "Warning");
    EXPECT_EQ(prompts().questions[0].text, "Error CKR_DEVICE_ERROR occured while closing the current session.\n"
                                           "Do you want to remove this session from the lists?");
    EXPECT_EQ(prompts().questions[0].icon, wxICON_EXCLAMATION);
    EXPECT_TRUE(prompts().messages.empty());
    EXPECT_EQ(currentSessionChoice()->GetCount(), 1u);
    EXPECT_EQ(currentSessionChoice()->GetSelection(), 0);
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot(), false), 1u);
    EXPECT_EQ(Status(2), "1 sessions opened");

    // Yes removes it.
    prompts().yesNoAnswers = {true};
    Click(ID_CLOSE_SESSION);
    EXPECT_EQ(currentSessionChoice()->GetCount(), 0u);
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot()), 0u);
    EXPECT_EQ(Status(2), "No Sessions");
}

// Takes the guard through its states in order: no session at all, sessions but none selected, a
// selected entry without data, and at last a proper entry. Each state builds on the one before, so
// the blocks cannot be reordered.
TEST_F(SessionTest, CurrentSessionGuard)
{
    StartWith(SoftHsmEnv::ModulePath());
    // Every command that works on the current session is listed with both its button and its menu
    // identifier, so each way in is proven to pass the guard.
    const int commands[] = {ID_CLOSE_SESSION, ID_MENU_CLOSE_SESSION, ID_LOGIN,       ID_MENU_LOGIN,
                            ID_LOGOUT,        ID_MENU_LOGOUT,        ID_CHANGE_PIN,  ID_MENU_CHANGE_PIN,
                            ID_INIT_PIN,      ID_MENU_INIT_PIN};
    // Runs one command from the slots page with no earlier prompts, so each loop below sees what
    // that command alone caused. Menu identifiers of the list are smaller than ID_OPEN_RO_SESSION
    // and button identifiers are not; an identifier added to the list has to keep to that split or
    // it is sent the wrong way.
    auto run = [&](int id) {
        prompts().Clear();
        ShowPage(PAGE_SLOTS);
        if (id < ID_OPEN_RO_SESSION)
            Menu(id);
        else
            Click(id);
    };

    for (int id : commands)
    {
        SCOPED_TRACE(id);
        run(id);
        EXPECT_EQ(prompts().Last(), "Warning: No session opened yet");
        EXPECT_EQ(prompts().messages.size(), 1u);
    }

    OpenOn(slots[0], true);
    // The selection is cleared in the control itself, which leaves the session open and listed.
    // That is what separates this warning from the one above.
    currentSessionChoice()->SetSelection(wxNOT_FOUND);
    ASSERT_EQ(currentSessionChoice()->GetSelection(), wxNOT_FOUND);
    for (int id : commands)
    {
        SCOPED_TRACE(id);
        run(id);
        EXPECT_EQ(prompts().Last(), "Warning: You must set the current session first");
        EXPECT_EQ(prompts().messages.size(), 1u);
        // The guard shows the sessions page, where the user can pick the session that the warning
        // asks for.
        EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_SESSIONS);
    }
    EXPECT_EQ(RequireCurrentSession(), nullptr);

    // An entry without data.
    currentSessionChoice()->Append("stray entry");
    currentSessionChoice()->SetSelection(1);
    for (int id : commands)
    {
        SCOPED_TRACE(id);
        run(id);
        EXPECT_EQ(prompts().Last(), "Error: Internal error occured. NULL data found on ComboBox item");
        EXPECT_EQ(prompts().messages.size(), 1u);
    }
    // Across all three loops no command went past the guard to the module.
    for (const char* call : {"C_CloseSession(", "C_Login(", "C_Logout(", "C_SetPIN(", "C_InitPIN("})
        EXPECT_TRUE(Calls(call).empty()) << call;

    currentSessionChoice()->SetSelection(0);
    prompts().Clear();
    // With a proper entry the guard is silent and returns the entry's own object, not a copy, so a
    // caller must not keep the pointer after the entry is removed.
    CSessionsListItemData* current = RequireCurrentSession();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, EntryData(0));
    EXPECT_TRUE(prompts().messages.empty());
}

TEST_F(SessionTest, RefreshRereadsEverySession)
{
    StartWith(KEYSTEAD_TEST_MODULE);
    TestModuleControl control;
    // One session of each kind, because a login changes their states differently.
    const CK_SESSION_HANDLE first = OpenOn(slots[0], true);
    const CK_SESSION_HANDLE second = OpenOn(slots[0], false);

    // Logged in as the user, both sessions change state; the lists show it after a refresh.
    sessionsPage()->pinText->SetValue("1111");
    // A PKCS#11 login holds for all of the application's sessions with the token. One login on the
    // current session therefore moves the read-write session to CKS_RW_USER_FUNCTIONS and the
    // read-only one to CKS_RO_USER_FUNCTIONS.
    Click(ID_LOGIN);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    ShowPage(PAGE_SLOTS);
    // Drops the calls logged while opening and logging in, so the two C_GetSessionInfo calls
    // counted below are the refresh's own, one for each session.
    log->Clear();
    Menu(ID_REFRESH_SESSIONS_LIST);
    EXPECT_EQ(SessionTreeText(),
              ExpectedSessionNode(first, slots[0], "CKS_RW_USER_FUNCTIONS", "CKF_SERIAL_SESSION CKF_RW_SESSION ") +
                  ExpectedSessionNode(second, slots[0], "CKS_RO_USER_FUNCTIONS", "CKF_SERIAL_SESSION "));
    EXPECT_EQ(Calls("C_GetSessionInfo(").size(), 2u);
    EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_SESSIONS);

    // A failure becomes the node's only line.
    control.fail("C_GetSessionInfo", CKR_DEVICE_ERROR);
    // The button is used this time and the menu item above, so both ways to refresh are covered.
    Click(ID_REFRESH_SESSIONS);
    EXPECT_EQ(SessionTreeText(), "Session " + HexText(first) +
                                     "\n  Error CKR_DEVICE_ERROR while getting session's information\n"
                                     "Session " + HexText(second) +
                                     "\n  Error CKR_DEVICE_ERROR while getting session's information\n");
    // A refresh may fail for many sessions at once, so the error is shown in each node and no
    // message box appears.
    EXPECT_TRUE(prompts().messages.empty());
}

TEST(SessionInfoText, StateAndFlagsLines)
{
    // States above 4 have no name and are printed in hexadecimal with at least eight digits: 5 is
    // padded to 0x00000005, while 0x123456789A keeps all ten digits. That last value needs a
    // 64-bit CK_STATE.
    const std::pair<CK_STATE, const char*> states[] = {
        {0, "State = CKS_RO_PUBLIC_SESSION"}, {1, "State = CKS_RO_USER_FUNCTIONS"},
        {2, "State = CKS_RW_PUBLIC_SESSION"}, {3, "State = CKS_RW_USER_FUNCTIONS"},
        {4, "State = CKS_RW_SO_FUNCTIONS"},   {5, "State = Unknown (0x00000005)"},
        {0x123456789AUL, "State = Unknown (0x123456789A)"},
    };
    for (const auto& [state, text] : states)
        EXPECT_EQ(SessionStateLine(state), text) << state;

    // Known flags are named in a fixed order, serial before read-write, each followed by a blank.
    // Bits left over are joined in one Unknown value: 7 is 4 + 2 + 1, so both names appear and
    // 0x00000001 remains. With no bit set the line ends after the equals sign.
    const std::pair<CK_FLAGS, const char*> flags[] = {
        {0, "Flags = "},
        {4, "Flags = CKF_SERIAL_SESSION "},
        {6, "Flags = CKF_SERIAL_SESSION CKF_RW_SESSION "},
        {2, "Flags = CKF_RW_SESSION "},
        {7, "Flags = CKF_SERIAL_SESSION CKF_RW_SESSION Unknown (0x00000001)"},
        {0x80000004UL, "Flags = CKF_SERIAL_SESSION Unknown (0x80000000)"},
    };
    for (const auto& [value, text] : flags)
        EXPECT_EQ(SessionFlagsLine(value), text) << value;
}
