// Copying from the three trees: Ctrl+C (and "Copy" in a context menu) puts the
// selected node's text on the clipboard; the slot tree's token nodes also
// offer "Copy PKCS#11 URI".
#pragma once

#include <wx/string.h>
#include <wx/treebase.h>

#include <memory>

class FrameServices;
class SlotCommands;
class wxMenu;
class wxTreeCtrl;
class wxTreeEvent;

class TreeCommands
{
public:
    TreeCommands(FrameServices& frame, SlotCommands& slots, wxTreeCtrl* sessionTree, wxTreeCtrl* objectTree)
        : frame(frame), slots(slots), sessionTree(sessionTree), objectTree(objectTree)
    {
    }

    // Binds the keys and context menus of the slot, session and object trees
    // (the object tree's context menu belongs to its export commands).
    void Connect();

    // The slot tree's context menu of a node.
    std::unique_ptr<wxMenu> SlotContextMenu(const wxTreeItemId& item) const;
    // True when the node is the token node of a slot node.
    bool IsTokenNode(const wxTreeItemId& item) const;
    // The PKCS#11 URI of a token node's token; empty after telling the user why.
    wxString TokenNodeUri(const wxTreeItemId& item);

    void OnKeyDown(wxTreeEvent& event);
    void OnCopyNodeText(wxTreeCtrl* tree);
    void OnCopyTokenUri();
    void OnSlotContextMenu(wxTreeEvent& event);

private:
    FrameServices& frame;
    SlotCommands& slots;
    wxTreeCtrl* sessionTree;
    wxTreeCtrl* objectTree;
};
