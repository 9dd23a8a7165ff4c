// Fixture of the session tests: a frame with SoftHSM2 (or the test module in
// front of it) loaded and initialized, one or more initialized tokens, and
// helpers to select slots and read the session lists.
#pragma once

#include "core/SoftHsmEnv.h"
#include "gui/FrameFixture.h"

#include <p11-kit/pkcs11.h>
#include <wx/config.h>
#include <vector>

class CSessionsListItemData;

class SessionTest : public FrameTest
{
protected:
    // Creates `tokens` tokens (labels "Token1"...), SO PIN "12345678", user PIN
    // "1111", and loads `modulePath` without the slot-event monitor.
    void StartWith(const wxString& modulePath, int tokens = 1);

    // Selects the slot node of that slot in the slot tree.
    void SelectSlot(CK_SLOT_ID slot);
    // Selects the child of the slot node whose text starts with prefix.
    void SelectSlotLine(CK_SLOT_ID slot, const wxString& prefix);
    // Opens a session on the slot with the page button; returns its handle.
    CK_SESSION_HANDLE OpenOn(CK_SLOT_ID slot, bool readWrite);

    // Texts of the current-session choice's entries.
    std::vector<wxString> ChoiceEntries() const;
    // Texts of a mechanism choice's entries.
    static std::vector<wxString> Entries(const wxComboBox* choice);
    // Data of entry `index` of the current-session choice.
    CSessionsListItemData* EntryData(int index) const;
    // The session tree below its hidden root.
    wxString SessionTreeText() const;
    // Log records that start with prefix.
    std::vector<wxString> Calls(const wxString& prefix) const;

    SoftHsmEnv env;
    std::vector<CK_SLOT_ID> slots;
};

// The control functions of the test module once the frame has loaded it.
struct TestModuleControl
{
    TestModuleControl();
    void Reset() const { reset(); }

    void (*reset)() = nullptr;
    int (*fail)(const char*, CK_RV) = nullptr;
    long (*callCount)(const char*) = nullptr;
};
