/*
 * Copies text from the slot, session and object trees to the clipboard. Connect routes both the
 * copy keys and the menu command to OnCopyNodeText, which takes the selected line. The URI command
 * runs through OnCopyTokenUri to TokenNodeUri, which finds the slot above the node and asks the
 * module about its token. Each failure is shown where it happens, so callers stop quietly on an
 * empty result.
 */
#include "ui/TreeCommands.h"

#include "cryptoki/CryptokiObject.h"
#include "slots/SlotCommands.h"
#include "slots/SlotTree.h"
#include "common/Clipboard.h"
#include "common/Ids.h"
#include "common/FrameServices.h"
#include "common/Prompts.h"
#include "vocab/Names.h"
#include "vocab/Pkcs11Uri.h"

#include <wx/menu.h>
#include <wx/treectrl.h>

// The handlers hold this object's address, so it must live as long as the trees can send events.
void TreeCommands::Connect()
{
    for (wxTreeCtrl* tree : {slots.Tree(), sessionTree, objectTree})
    {
        tree->Bind(wxEVT_TREE_KEY_DOWN, &TreeCommands::OnKeyDown, this);
        // The trees share one command ID, so each handler captures the tree it is bound to.
        tree->Bind(wxEVT_MENU, [this, tree](wxCommandEvent&) { OnCopyNodeText(tree); }, ID_COPY_NODE_TEXT);
    }
    slots.Tree()->Bind(wxEVT_TREE_ITEM_MENU, &TreeCommands::OnSlotContextMenu, this);
    slots.Tree()->Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnCopyTokenUri(); }, ID_COPY_TOKEN_URI);
}

void TreeCommands::OnKeyDown(wxTreeEvent& event)
{
    const wxKeyEvent& key = event.GetKeyEvent();
    auto* tree = dynamic_cast<wxTreeCtrl*>(event.GetEventObject());
    // The modifiers must equal Ctrl alone: Ctrl+Shift+C is passed on.
    if (tree && key.GetModifiers() == wxMOD_CONTROL && (key.GetKeyCode() == 'C' || key.GetKeyCode() == WXK_INSERT))
    {
        OnCopyNodeText(tree);
        return;
    }
    // Skipping hands other keys back to the tree, which needs them for navigation.
    event.Skip();
}

void TreeCommands::OnCopyNodeText(wxTreeCtrl* tree)
{
    const wxTreeItemId item = tree->GetSelection();
    if (!item.IsOk())
        return;
    if (!CopyToClipboard(tree->GetItemText(item)))
        ShowError(frame.Window(), "The clipboard could not be opened");
}

bool TreeCommands::IsTokenNode(const wxTreeItemId& item) const
{
    wxTreeCtrl* tree = slots.Tree();
    if (!item.IsOk() || item == slots.Root())
        return false;
    // A token node is known by its place and its picture: its parent carries slot data and it
    // shows the token image.
    const wxTreeItemId parent = tree->GetItemParent(item);
    return parent.IsOk() && dynamic_cast<CSlotsListItemData*>(tree->GetItemData(parent)) &&
           tree->GetItemImage(item) == SLOT_IMG_TOKEN_NODE;
}

std::unique_ptr<wxMenu> TreeCommands::SlotContextMenu(const wxTreeItemId& item) const
{
    auto menu = std::make_unique<wxMenu>();
    if (IsTokenNode(item))
    {
        menu->Append(ID_COPY_TOKEN_URI, "Copy PKCS#11 URI", "Copy the token's PKCS#11 URI to the clipboard");
        menu->AppendSeparator();
    }
    menu->Append(ID_COPY_NODE_TEXT, "Copy\tCtrl+C", "Copy the line's text to the clipboard");
    return menu;
}

void TreeCommands::OnSlotContextMenu(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    if (!item.IsOk())
        return;
    // The menu commands act on the selection, not on the clicked node, so the node is selected
    // first.
    slots.Tree()->SelectItem(item);
    std::unique_ptr<wxMenu> menu = SlotContextMenu(item);
    slots.Tree()->PopupMenu(menu.get(), event.GetPoint());
}

wxString TreeCommands::TokenNodeUri(const wxTreeItemId& item)
{
    // Held until return, so the node check and the later use of its slot data fall under one lock.
    wxMutexLocker lock(slots.TreeLock());
    if (!IsTokenNode(item))
    {
        ShowWarning(frame.Window(), "Select a token in the slot tree first");
        return wxString();
    }
    // IsTokenNode has just proved that the parent carries this data, so the cast cannot give null.
    const auto* slot = dynamic_cast<CSlotsListItemData*>(slots.Tree()->GetItemData(slots.Tree()->GetItemParent(item)));
    CK_TOKEN_INFO token;
    const CK_RV rv = frame.Cryptoki().C_GetTokenInfo(slot->slotID, &token);
    if (rv != CKR_OK)
    {
        ShowError(frame.Window(), "Error " + ReturnCodeText(rv) + " while getting token information");
        return wxString();
    }
    const std::string uri = TokenUri(token);
    if (uri.empty())
    {
        ShowError(frame.Window(), "The PKCS#11 URI of the token could not be formatted");
        return wxString();
    }
    return wxString::FromUTF8(uri.c_str());
}

void TreeCommands::OnCopyTokenUri()
{
    if (!frame.RequireModule())
        return;
    const wxString uri = TokenNodeUri(slots.Tree()->GetSelection());
    // An empty URI has already been explained to the user by TokenNodeUri.
    if (!uri.empty() && !CopyToClipboard(uri))
        ShowError(frame.Window(), "The clipboard could not be opened");
}
