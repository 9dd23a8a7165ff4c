// Fixture of the slot tree and slot-event monitor tests: a frame driving the
// test module (in front of a private SoftHSM2) or SoftHSM2 itself, the test
// module's controls, and readers of the slot tree with images and bold marks.
#pragma once

#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "gui/FrameFixture.h"

#include <p11-kit/pkcs11.h>
#include <wx/config.h>

#include <ostream>
#include <vector>

class CSlotsListItemData;

// Readable wxString values in failure messages.
static inline void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.ToStdString(wxConvUTF8) << '"';
}

// A virtual slot of the test module: its token label, or null for no token.
struct VirtualSlot
{
    CK_SLOT_ID id;
    const char* label;
};

class SlotTest : public FrameTest
{
protected:
    // Adds the virtual slots in the given order (the module lists them so),
    // hides SoftHSM2's own slots when asked, then loads and initializes the
    // test module, with or without the slot-event monitor.
    void StartTestModule(const std::vector<VirtualSlot>& slots, bool monitor, bool hideTarget = true);

    // The tree below item, one node a line: two blanks a level, "[image]", "*"
    // for a bold node, a blank and the text.
    wxString Dump(const wxTreeItemId& item, int depth = 0) const;
    // The whole slot tree ("" when it has no root).
    wxString Dump() const;

    // The slot node of that slot (invalid when none), its item data, and the
    // slot identifiers of the root's children in tree order.
    wxTreeItemId SlotNode(CK_SLOT_ID slot) const;
    CSlotsListItemData* SlotData(const wxTreeItemId& node) const;
    std::vector<CK_SLOT_ID> SlotOrder() const;

    // Log records equal to text / starting with prefix.
    size_t CountRecords(const wxString& text) const;
    std::vector<wxString> RecordsStartingWith(const wxString& prefix) const;
    // Waits, handling events, until `count` records equal text.
    bool WaitForRecords(const wxString& text, size_t count = 1, int timeoutMs = 10000);

public:
    // One dump line built from its parts.
    static wxString Line(int depth, int image, bool bold, const wxString& text);
    // The expected dump of a test-module virtual slot node at depth 1, with its
    // token subtree when label is not null.
    static wxString VirtualSlotDump(CK_SLOT_ID slot, const char* label, bool unavailableSizes = false);

protected:

    SoftHsmEnv env;
    TestModule tm;
};
