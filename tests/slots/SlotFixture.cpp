/*
 * Prepares the test module's slots, then turns the slot tree into text so that a test can compare
 * it in one step. StartTestModule comes first, since the readers need the frame and module it sets
 * up. Dump writes the real tree and VirtualSlotDump the expected one, both through Line, so the
 * two share one format. The log readers scan all the records on each call, so their counts run
 * from the last time the log was cleared.
 */
#include "SlotFixture.h"

#include "slots/SlotTree.h"
#include "common/Ids.h"

#include <wx/treectrl.h>

// A failed ASSERT returns from this function alone and the calling test runs on, so callers check
// the state they depend on.
void SlotTest::StartTestModule(const std::vector<VirtualSlot>& slots, bool monitor, bool hideTarget)
{
    ASSERT_TRUE(tm.IsLoaded()) << tm.Error();
    ASSERT_NE(tm.addSlot, nullptr) << tm.Error();
    for (const VirtualSlot& slot : slots)
        tm.addSlot(slot.id, slot.label != nullptr, slot.label);
    tm.hideTargetSlots(hideTarget ? 1 : 0);
    // The menu item is a toggle that is read when the module is initialized, so it has to be
    // switched before the load below.
    if (!monitor)
        Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(TestModulePath());
}

// Line(2, 6, false, "ID = 5") gives four blanks, then "[6] ID = 5"; a bold node has "*" right
// after the bracket.
wxString SlotTest::Line(int depth, int image, bool bold, const wxString& text)
{
    return wxString(' ', 2 * depth) + "[" + wxString::Format("%d", image) + "]" + (bold ? "*" : "") + " " + text +
           "\n";
}

wxString SlotTest::Dump(const wxTreeItemId& item, int depth) const
{
    wxTreeCtrl* tree = slotTree();
    wxString text = Line(depth, tree->GetItemImage(item), tree->IsBold(item), tree->GetItemText(item));
    // Each level of the recursion has its own cookie, so walking a child's subtree does not
    // disturb the walk over its siblings.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
        text += Dump(child, depth + 1);
    return text;
}

wxString SlotTest::Dump() const
{
    const wxTreeItemId root = slotTree()->GetRootItem();
    return root.IsOk() ? Dump(root) : wxString();
}

wxTreeItemId SlotTest::SlotNode(CK_SLOT_ID slot) const
{
    // After a failed refresh the tree has no root, and its children must not be asked for.
    if (!slotRoot().IsOk())
        return wxTreeItemId();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = slotTree()->GetFirstChild(slotRoot(), cookie); node.IsOk();
         node = slotTree()->GetNextChild(slotRoot(), cookie))
        if (CSlotsListItemData* data = SlotData(node); data && data->slotID == slot)
            return node;
    return wxTreeItemId();
}

CSlotsListItemData* SlotTest::SlotData(const wxTreeItemId& node) const
{
    // Gives null for a node without item data or with data of another type, so callers test the
    // result.
    return dynamic_cast<CSlotsListItemData*>(slotTree()->GetItemData(node));
}

std::vector<CK_SLOT_ID> SlotTest::SlotOrder() const
{
    std::vector<CK_SLOT_ID> order;
    if (!slotRoot().IsOk())
        return order;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = slotTree()->GetFirstChild(slotRoot(), cookie); node.IsOk();
         node = slotTree()->GetNextChild(slotRoot(), cookie))
    {
        CSlotsListItemData* data = SlotData(node);
        // A child without slot data keeps its place under a marker value, so a comparison of
        // orders fails on it and does not pass it over.
        order.push_back(data ? data->slotID : CK_UNAVAILABLE_INFORMATION);
    }
    return order;
}

size_t SlotTest::CountRecords(const wxString& text) const
{
    size_t count = 0;
    for (const wxString& record : log->Records())
        count += record == text;
    return count;
}

std::vector<wxString> SlotTest::RecordsStartingWith(const wxString& prefix) const
{
    std::vector<wxString> found;
    for (const wxString& record : log->Records())
        if (record.StartsWith(prefix))
            found.push_back(record);
    return found;
}

bool SlotTest::WaitForRecords(const wxString& text, size_t count, int timeoutMs)
{
    // More records than asked for also end the wait, so a test that needs an exact number counts
    // again afterwards.
    return WaitUntil([&] { return CountRecords(text) >= count; }, timeoutMs);
}

wxString SlotTest::VirtualSlotDump(CK_SLOT_ID slot, const char* label, bool unavailableSizes)
{
    const wxString id = wxString::Format("%lu", static_cast<unsigned long>(slot));
    // The image depends on the token: 3 with one, 1 without. The manufacturer keeps its padding
    // here, 8 letters and 24 blanks filling the 32 characters of the PKCS#11 field, while the
    // token's manufacturer below is expected trimmed.
    wxString text = Line(1, label ? 3 : 1, true, "Keystead virtual slot") + Line(2, 6, false, "ID = " + id) +
                    Line(2, 6, false, "Manufacturer = Keystead" + wxString(' ', 24)) +
                    Line(2, 6, false, "Harware version = 1.02") + Line(2, 6, false, "Firmware version = 3.04") +
                    Line(2, 6, false, label ? "Flags = CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT "
                                            : "Flags = CKF_REMOVABLE_DEVICE ");
    if (!label)
        return text;
    const wxString tokenLabel = wxString::FromUTF8(label);
    // Unavailable session counts are shown as -1, but unavailable memory sizes in words, hence the
    // separate texts.
    const char* count = unavailableSizes ? "-1" : "0";
    auto memory = [&](const char* name) {
        return Line(3, 6, false,
                    wxString(name) + (unavailableSizes ? " = Unavailable Information" : " = 0 Bytes (0 KB)"));
    };
    // The order of these lines is part of the expectation, since the dumps are compared as whole
    // texts.
    text += Line(2, 7, true, "Token : " + tokenLabel) + Line(3, 6, false, "Label = " + tokenLabel) +
            Line(3, 6, false, "Manufacturer = Keystead") + Line(3, 6, false, "Model = Virtual") +
            Line(3, 6, false, "Serial nbre = 0001") + Line(3, 6, false, "Flags = CKF_TOKEN_INITIALIZED ") +
            Line(3, 6, false, wxString("Max Session Count = ") + count) +
            Line(3, 6, false, wxString("Session Count = ") + count) +
            Line(3, 6, false, wxString("Max RW Session Count = ") + count) +
            Line(3, 6, false, wxString("RW Session Count = ") + count) + Line(3, 6, false, "Max PIN Length = 32") +
            Line(3, 6, false, "Min PIN Length = 4") + memory("Total Public Memory") + memory("Free Public Memory") +
            memory("Total Private Memory") + memory("Free Private Memory") +
            Line(3, 6, false, "Hardware Version = 1.00") + Line(3, 6, false, "Firmware Version = 1.00") +
            Line(3, 10, true, "0 mechanisms supported");
    return text;
}
