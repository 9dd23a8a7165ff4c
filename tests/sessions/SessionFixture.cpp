/*
 * Builds the state that session tests start from and reads back what the frame then shows.
 * StartWith creates tokens and records their slot IDs in slots, which tests pass to SelectSlot,
 * SelectSlotLine and OpenOn; these work through the slot tree's selection and the page's buttons.
 * The readers turn the current-session choice, the session tree and the call log into plain values
 * to compare. TestModuleControl looks up control functions in a module the frame has already
 * loaded, so it must be constructed after that load.
 */
#include "SessionFixture.h"

#include "sessions/SessionData.h"
#include "slots/SlotTree.h"
#include "common/Ids.h"

#include <dlfcn.h>
#include <wx/combobox.h>
#include <wx/treectrl.h>

void SessionTest::StartWith(const wxString& modulePath, int tokens)
{
    for (int i = 1; i <= tokens; ++i)
    {
        CK_SLOT_ID slot = 0;
        std::string output;
        ASSERT_TRUE(env.InitToken("Token" + std::to_string(i), "12345678", "1111", &slot, &output)) << output;
        slots.push_back(slot);
    }
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(modulePath);
    // Drops the records of loading and initializing, so that a test's log starts with its own
    // calls.
    log->Clear();
}

void SessionTest::SelectSlot(CK_SLOT_ID slot)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = slotTree()->GetFirstChild(slotRoot(), cookie); node.IsOk();
         node = slotTree()->GetNextChild(slotRoot(), cookie))
    {
        auto* data = dynamic_cast<CSlotsListItemData*>(slotTree()->GetItemData(node));
        if (data && data->slotID == slot)
        {
            slotTree()->SelectItem(node);
            return;
        }
    }
    ADD_FAILURE() << "no slot node for slot " << slot;
}

void SessionTest::SelectSlotLine(CK_SLOT_ID slot, const wxString& prefix)
{
    SelectSlot(slot);
    const wxTreeItemId line = FindChild(slotTree(), slotTree()->GetSelection(), prefix);
    ASSERT_TRUE(line.IsOk()) << prefix;
    slotTree()->SelectItem(line);
}

CK_SESSION_HANDLE SessionTest::OpenOn(CK_SLOT_ID slot, bool readWrite)
{
    SelectSlot(slot);
    Click(readWrite ? ID_OPEN_RW_SESSION : ID_OPEN_RO_SESSION);
    // The new session is read from the last entry: with two entries that is index 1. The cast
    // comes before the subtraction so that an empty choice gives -1 instead of wrapping around.
    const int last = static_cast<int>(currentSessionChoice()->GetCount()) - 1;
    if (last < 0)
    {
        ADD_FAILURE() << "no session opened: " << prompts().Last();
        return CK_INVALID_HANDLE;
    }
    return EntryData(last)->sessionHandle;
}

std::vector<wxString> SessionTest::Entries(const wxComboBox* choice)
{
    std::vector<wxString> texts;
    for (unsigned int i = 0; i < choice->GetCount(); ++i)
        texts.push_back(choice->GetString(i));
    return texts;
}

std::vector<wxString> SessionTest::ChoiceEntries() const
{
    return Entries(currentSessionChoice());
}

CSessionsListItemData* SessionTest::EntryData(int index) const
{
    return SessionEntry(index);
}

wxString SessionTest::SessionTreeText() const
{
    wxString text;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = sessionTree()->GetFirstChild(sessionRoot(), cookie); node.IsOk();
         node = sessionTree()->GetNextChild(sessionRoot(), cookie))
        text += TreeText(sessionTree(), node);
    return text;
}

std::vector<wxString> SessionTest::Calls(const wxString& prefix) const
{
    // The prefix decides which records match: "C_Login(" finds the calls, "C_Login returned "
    // their results.
    std::vector<wxString> found;
    for (const wxString& record : log->Records())
        if (record.StartsWith(prefix))
            found.push_back(record);
    return found;
}

TestModuleControl::TestModuleControl()
{
    // RTLD_NOLOAD yields a handle only if the module is already in the process; otherwise the
    // three pointers stay null.
    void* module = dlopen(KEYSTEAD_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!module)
    {
        ADD_FAILURE() << "test module not loaded";
        return;
    }
    reset = reinterpret_cast<void (*)()>(dlsym(module, "ktm_reset"));
    fail = reinterpret_cast<int (*)(const char*, CK_RV)>(dlsym(module, "ktm_fail"));
    callCount = reinterpret_cast<long (*)(const char*)>(dlsym(module, "ktm_call_count"));
    dlclose(module);   // the frame keeps its own reference
    if (!reset || !fail || !callCount)
        ADD_FAILURE() << "test module control functions missing";
}
