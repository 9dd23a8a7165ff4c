// Sessions: open, close, refresh, current session, login and PINs.
#include "sessions/SessionCommands.h"

#include "cryptoki/CryptokiObject.h"
#include "vocab/PinText.h"
#include "common/BusyCursor.h"
#include "common/PinFields.h"
#include "sessions/OpenSessions.h"
#include "sessions/SessionData.h"
#include "sessions/SessionInfoText.h"
#include "sessions/SessionsPage.h"
#include "slots/SlotCommands.h"
#include "slots/SlotTree.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "common/Prompts.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <vector>

namespace {

// Gives null for a node without data, such as the information lines under a session, so callers
// must test the result.
CSessionsListItemData* SessionNodeData(wxTreeCtrl* tree, const wxTreeItemId& node)
{
    return dynamic_cast<CSessionsListItemData*>(tree->GetItemData(node));
}

// Reads a PIN field; false, after the warning, when a hexadecimal PIN cannot be read.
bool ReadPinField(wxWindow* parent, const wxTextCtrl* field, bool hex, SecureBytes& pin)
{
    // This copy holds the PIN as plain text. It is wiped right after the conversion, before a
    // warning can keep the function waiting for the user.
    wxString text = field->GetValue();
    const PinTextStatus status = PinTextToBytes(text, hex, pin);
    WipeText(text);
    switch (status)
    {
    case PinTextStatus::Ok:
        return true;
    case PinTextStatus::OddDigits:
        ShowWarning(parent, "Invalid hex value for PIN (odd number of characters found)");
        return false;
    case PinTextStatus::BadDigits:
        ShowWarning(parent, "Invalid hexadecimal characters in PIN value");
        return false;
    }
    return false;
}

} // namespace

void SessionCommands::Connect(wxEvtHandler& handler)
{
    // A button and its menu entry share one handler, so both ways run the same guards. The
    // bindings point at this object, which must exist for as long as the handler can deliver these
    // events.
    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnOpenReadOnlySession, this, ID_OPEN_RO_SESSION);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnOpenReadOnlySession, this, ID_MENU_OPEN_RO_SESSION);
    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnOpenReadWriteSession, this, ID_OPEN_RW_SESSION);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnOpenReadWriteSession, this, ID_MENU_OPEN_RW_SESSION);
    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnCloseAllSessions, this, ID_CLOSE_ALL_SESSIONS);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnCloseAllSessions, this, ID_MENU_CLOSE_ALL_SESSIONS);

    handler.Bind(wxEVT_COMBOBOX, &SessionCommands::OnCurrentSessionChanged, this, ID_CURRENT_SESSION);
    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnCloseSession, this, ID_CLOSE_SESSION);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnCloseSession, this, ID_MENU_CLOSE_SESSION);
    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnRefreshSessions, this, ID_REFRESH_SESSIONS);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnRefreshSessions, this, ID_REFRESH_SESSIONS_LIST);

    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnLogin, this, ID_LOGIN);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnLogin, this, ID_MENU_LOGIN);
    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnLogout, this, ID_LOGOUT);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnLogout, this, ID_MENU_LOGOUT);
    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnChangePin, this, ID_CHANGE_PIN);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnChangePin, this, ID_MENU_CHANGE_PIN);
    handler.Bind(wxEVT_BUTTON, &SessionCommands::OnInitPin, this, ID_INIT_PIN);
    handler.Bind(wxEVT_MENU, &SessionCommands::OnInitPin, this, ID_MENU_INIT_PIN);
}

// ---- Current-session guard -------------------------------------------------

bool SessionCommands::RequireOpenedSession()
{
    if (!open.Empty())
        return true;
    ShowWarning(frame.Window(), "No session opened yet");
    return false;
}

// Reads the choice afresh, then tells two cases apart: nothing selected is the user's to mend and
// gives a warning, while a selected entry with no session behind it means that choice and list
// disagree and gives an error. Either way the caller gets null after the message and only has to
// return.
CSessionsListItemData* SessionCommands::RequireSelectedSession()
{
    TakeSelection();
    if (open.Selected() == OpenSessions::NoEntry)
    {
        ShowWarning(frame.Window(), "You must set the current session first");
        return nullptr;
    }
    CSessionsListItemData* data = open.Current();
    if (!data)
        ShowError(frame.Window(), "Internal error occured. NULL data found on ComboBox item");
    return data;
}

// The empty list is tested first, so a user without sessions is told to open one rather than to
// select one.
CSessionsListItemData* SessionCommands::RequireCurrentSession()
{
    if (!RequireOpenedSession())
        return nullptr;
    return RequireSelectedSession();
}

// ---- Session list ----------------------------------------------------------

void SessionCommands::OnOpenReadOnlySession(wxCommandEvent&)
{
    OpenSession(false);
}

void SessionCommands::OnOpenReadWriteSession(wxCommandEvent&)
{
    OpenSession(true);
}

void SessionCommands::OnCloseAllSessions(wxCommandEvent&)
{
    CloseAllSessions();
}

void SessionCommands::OnCloseSession(wxCommandEvent&)
{
    CloseCurrentSession();
}

void SessionCommands::OnRefreshSessions(wxCommandEvent&)
{
    RefreshSessions();
}

// Opens a session on the selected slot and enters it in three places that must agree: the session
// tree, the list of open sessions and the current-session choice. Nothing is entered unless the
// module call succeeds.
void SessionCommands::OpenSession(bool readWrite)
{
    if (!frame.RequireModule())
        return;
    // Held to the end, because slotData points into the slot tree and its mechanisms are still
    // read after the module call. Where both locks are needed, this one is taken before treeLock;
    // keep that order, or two threads could block each other.
    wxMutexLocker slotLock(slots.TreeLock());

    // Only a slot node (a child of the root) names a slot.
    const wxTreeItemId item = slots.Tree()->GetSelection();
    CSlotsListItemData* slotData = nullptr;
    if (item.IsOk() && slots.Root().IsOk() && item != slots.Root() && slots.Tree()->GetItemParent(item) == slots.Root())
        slotData = dynamic_cast<CSlotsListItemData*>(slots.Tree()->GetItemData(item));
    if (!slotData)
    {
        ShowWarning(frame.Window(), "No slot selected");
        return;
    }

    BusyCursor busy;
    const CK_SLOT_ID slotID = slotData->slotID;
    const CK_FLAGS flags = readWrite ? (CKF_SERIAL_SESSION | CKF_RW_SESSION) : CKF_SERIAL_SESSION;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    const CK_RV rv = frame.Cryptoki().C_OpenSession(slotID, flags, nullptr, nullptr, &session);
    if (rv != CKR_OK)
    {
        ShowError(frame.Window(), "Error " + ReturnCodeText(rv) + " while opening session on slot with ID = " + SignedDec(slotID));
        return;
    }

    wxMutexLocker sessionLock(treeLock);
    const wxTreeItemId node =
        Tree()->AppendItem(root, "Session " + Hex8(session), SESSION_IMG_SESSION, -1,
                                new CSessionsListItemData(slotID, session, slotData->mechanisms));
    // The choice is read before Add(), which decides by it whether the new session becomes
    // current. With entries 0 and 1 and the first selected, the new session gets index 2 in the
    // list, Append() gives it the same position in the choice, and ShowSelection() selects it.
    TakeSelection();
    // The list stores a copy of its own, apart from the data object given to the tree node, so
    // deleting the node leaves the list entry valid.
    open.Add(CSessionsListItemData(slotID, session, slotData->mechanisms));
    page.currentSessionChoice->Append("Session " + Hex8(session) + " on Slot " + SignedDec(slotID));
    ShowSelection();
    frame.UpdateStatusCounts();
    // The lines are added before Expand() below, which would have nothing to open on a node
    // without children.
    FillSessionInfo(session, node);
    frame.ShowPage(PAGE_SESSIONS);
    Tree()->SelectItem(node);
    Tree()->Expand(node);
    // Setting a combo box's selection from code sends no event, so the listeners have to be told
    // here.
    CurrentSessionChanged();
}

// Only appends, so a node that already has lines must be emptied first. Both callers hold treeLock
// when they come here, so the same thread locks it a second time and the mutex has to allow that.
void SessionCommands::FillSessionInfo(CK_SESSION_HANDLE session, const wxTreeItemId& node)
{
    wxMutexLocker lock(treeLock);
    CK_SESSION_INFO info;
    const CK_RV rv = frame.Cryptoki().C_GetSessionInfo(session, &info);
    // A failure becomes a line under the session instead of a message box, so a refresh goes on to
    // the remaining sessions.
    if (rv != CKR_OK)
    {
        Tree()->AppendItem(node, "Error " + ReturnCodeText(rv) + " while getting session's information",
                                SESSION_IMG_INFO);
        return;
    }
    Tree()->AppendItem(node, "SlotID = " + SignedDec(info.slotID), SESSION_IMG_INFO);
    Tree()->AppendItem(node, "Device Error = " + Hex8(info.ulDeviceError), SESSION_IMG_INFO);
    Tree()->AppendItem(node, SessionStateLine(info.state), SESSION_IMG_INFO);
    Tree()->AppendItem(node, SessionFlagsLine(info.flags), SESSION_IMG_INFO);
}

void SessionCommands::CloseAllSessions()
{
    if (!frame.RequireModule())
        return;
    wxMutexLocker slotLock(slots.TreeLock());

    wxTreeItemId item = slots.Tree()->GetSelection();
    if (!item.IsOk() || item == slots.Root())
    {
        ShowWarning(frame.Window(), "No slot selected");
        return;
    }
    BusyCursor busy;

    // Any line inside a slot's subtree stands for that slot.
    CSlotsListItemData* slotData = nullptr;
    // Climbs from the selected line towards the root and stops at the first node with slot data.
    // The parent of the root is not a valid item, which ends the loop when no slot is found.
    for (; item.IsOk() && !slotData; item = slots.Tree()->GetItemParent(item))
        slotData = dynamic_cast<CSlotsListItemData*>(slots.Tree()->GetItemData(item));
    if (!slotData)
    {
        ShowWarning(frame.Window(), "No slot selected");
        return;
    }
    const CK_SLOT_ID slotID = slotData->slotID;

    // The lists are touched only after this succeeds; on an error they still show the sessions as
    // they were.
    const CK_RV rv = frame.Cryptoki().C_CloseAllSessions(slotID);
    if (rv != CKR_OK)
    {
        ShowError(frame.Window(), "Error " + ReturnCodeText(rv) + " while closing all session on slot nbre " + SignedDec(slotID));
        return;
    }

    wxMutexLocker sessionLock(treeLock);
    // The nodes are collected first and deleted afterwards, because deleting one during the walk
    // would upset the cookie that finds the next.
    std::vector<wxTreeItemId> closed;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = Tree()->GetFirstChild(root, cookie); node.IsOk();
         node = Tree()->GetNextChild(root, cookie))
    {
        const CSessionsListItemData* data = SessionNodeData(Tree(), node);
        if (data && data->slotID == slotID)
            closed.push_back(node);
    }
    for (const wxTreeItemId& node : closed)
        Tree()->Delete(node);

    // Taken before any entry is deleted, since the combo box may change or lose its selection on a
    // deletion.
    TakeSelection();
    // Goes from the last entry to the first, so a deletion does not shift the entries still to be
    // visited: with matches at 1 and 3, entry 3 goes first and 1 keeps its place. The list itself
    // must stay whole until the loop ends, because its positions say which entries to delete.
    for (size_t entry = open.Count(); entry-- > 0;)
    {
        if (open.At(static_cast<int>(entry))->slotID == slotID)
            page.currentSessionChoice->Delete(static_cast<unsigned int>(entry));
    }
    // Keeps the current session current at its new position if it was on another slot; otherwise
    // the first one left takes over.
    open.RemoveSlot(slotID);
    ShowSelection();
    frame.UpdateStatusCounts();
}

void SessionCommands::TakeSelection()
{
    // The combo box answers -1 when nothing is selected, which Select() stores as NoEntry.
    open.Select(page.currentSessionChoice->GetSelection());
}

void SessionCommands::ShowSelection()
{
    // GTK's read-only combo keeps showing the text of a deleted entry: with no
    // session left it is emptied.
    if (open.Empty())
        page.currentSessionChoice->Clear();
    else
        page.currentSessionChoice->SetSelection(open.Selected());
}

void SessionCommands::CloseCurrentSession()
{
    if (!frame.RequireModule())
        return;
    if (!RequireOpenedSession())
        return;
    wxMutexLocker lock(treeLock);
    frame.ShowPage(PAGE_SESSIONS);
    BusyCursor busy;
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;
    // Copied out because RemoveCurrent() destroys the object data points to, while the handle is
    // still needed to find the tree node.
    const CK_SESSION_HANDLE session = data->sessionHandle;

    const CK_RV rv = frame.Cryptoki().C_CloseSession(session);
    // The module no longer knows this session, so there is nothing left to close and the entry is
    // removed after the warning. Any other error leaves the choice to the user, and answering no
    // keeps all three lists unchanged.
    if (rv == CKR_SESSION_HANDLE_INVALID)
    {
        ShowWarning(frame.Window(), "The current session's handle is invalid. This means the session no more exists.\n"
                          "It will be removed");
    }
    else if (rv != CKR_OK)
    {
        const wxString question = "Error " + ReturnCodeText(rv) +
                                  " occured while closing the current session.\n"
                                  "Do you want to remove this session from the lists?";
        if (!CurrentPrompts().AskYesNo(frame.Window(), question, "Warning", wxICON_EXCLAMATION))
            return;
    }

    // The choice goes first, because RemoveCurrent() moves the selected index: closing entry 2 of
    // three sets it to 0, and the wrong entry would then be deleted.
    page.currentSessionChoice->Delete(static_cast<unsigned int>(open.Selected()));
    open.RemoveCurrent();
    ShowSelection();

    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = Tree()->GetFirstChild(root, cookie); node.IsOk();
         node = Tree()->GetNextChild(root, cookie))
    {
        const CSessionsListItemData* nodeData = SessionNodeData(Tree(), node);
        if (nodeData && nodeData->sessionHandle == session)
        {
            // The walk must stop here, as its cookie is not to be used after a deletion. The
            // handle names one session, so there is no second node to look for.
            Tree()->Delete(node);
            break;
        }
    }
    frame.UpdateStatusCounts();
}

void SessionCommands::RefreshSessions()
{
    if (!frame.RequireModule())
        return;
    wxMutexLocker lock(treeLock);
    BusyCursor busy;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = Tree()->GetFirstChild(root, cookie); node.IsOk();
         node = Tree()->GetNextChild(root, cookie))
    {
        const CSessionsListItemData* data = SessionNodeData(Tree(), node);
        if (!data)
            continue;
        // Only the lines below the session node are replaced. The node and its data stay, so the
        // walk over the root's children can go on and data is still valid for the next call.
        Tree()->DeleteChildren(node);
        FillSessionInfo(data->sessionHandle, node);
    }
    frame.ShowPage(PAGE_SESSIONS);
}

// ---- Login, logout and PINs --------------------------------------------------

namespace {

// Maps positions to user types, so the entries of the choice must keep this order. Everything but
// 1 and 2, including -1 for no selection, means the normal user.
CK_USER_TYPE SelectedUserType(const wxComboBox* choice)
{
    switch (choice->GetSelection())
    {
    case 1: return CKU_SO;
    case 2: return CKU_CONTEXT_SPECIFIC;
    default: return CKU_USER;
    }
}

} // namespace

void SessionCommands::OnLogin(wxCommandEvent&)
{
    if (!frame.RequireModule() || !RequireOpenedSession())
        return;
    frame.ShowPage(PAGE_SESSIONS);
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;

    const CK_USER_TYPE userType = SelectedUserType(page.userTypeChoice);
    // Set up before the field is read, so it is in place for the return after an unreadable PIN as
    // well as for the one after the module call.
    const EmptyPinFieldsOnReturn emptied{page.pinText};
    SecureBytes pin;
    if (!ReadPinField(frame.Window(), page.pinText, page.pinIsHexCheck->IsChecked(), pin))
        return;
    CK_RV rv;
    {
        // The inner block ends the busy cursor before an error message can open. The same pattern
        // is used for the two PIN changes below.
        BusyCursor busy;
        // In PKCS#11 the login state belongs to the token, so a normal or security officer login
        // on this session counts for all the application's sessions on it.
        rv = frame.Cryptoki().C_Login(data->sessionHandle, userType, PinPointer(pin), PinLength(pin));
    }
    if (rv != CKR_OK)
        ShowError(frame.Window(), "Error " + ReturnCodeText(rv) + " while loggin in on the current session");
}

void SessionCommands::OnLogout(wxCommandEvent&)
{
    if (!frame.RequireModule())
        return;
    wxMutexLocker lock(treeLock);
    if (!RequireOpenedSession())
        return;
    frame.ShowPage(PAGE_SESSIONS);
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;
    // This logs the user out of all the application's sessions on the token, not just the current
    // one.
    const CK_RV rv = frame.Cryptoki().C_Logout(data->sessionHandle);
    if (rv != CKR_OK)
        ShowError(frame.Window(), "Error " + ReturnCodeText(rv) + " while loggin out from the current session");
}

void SessionCommands::OnChangePin(wxCommandEvent&)
{
    if (!frame.RequireModule() || !RequireOpenedSession())
        return;
    frame.ShowPage(PAGE_SESSIONS);
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;

    const EmptyPinFieldsOnReturn emptied{page.oldPinText, page.newPinText};
    SecureBytes oldPin;
    SecureBytes newPin;
    // Both PINs are taken as typed text, never as hexadecimal. The || stops at the first field
    // that cannot be read, so there is at most one warning and the module is not called.
    if (!ReadPinField(frame.Window(), page.oldPinText, false, oldPin) ||
        !ReadPinField(frame.Window(), page.newPinText, false, newPin))
        return;
    CK_RV rv;
    {
        BusyCursor busy;
        // The module decides whose PIN changes, by who is logged in on the token. A read-only
        // session is refused there, not here, and the refusal reaches the user as the error below.
        rv = frame.Cryptoki().C_SetPIN(data->sessionHandle, PinPointer(oldPin), PinLength(oldPin), PinPointer(newPin),
                                PinLength(newPin));
    }
    if (rv != CKR_OK)
        ShowError(frame.Window(), "Error " + ReturnCodeText(rv) + " while changing PIN");
}

void SessionCommands::OnInitPin(wxCommandEvent&)
{
    if (!frame.RequireModule() || !RequireOpenedSession())
        return;
    frame.ShowPage(PAGE_SESSIONS);
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;

    const EmptyPinFieldsOnReturn emptied{page.initPinText};
    SecureBytes pin;
    if (!ReadPinField(frame.Window(), page.initPinText, false, pin))
        return;
    CK_RV rv;
    {
        BusyCursor busy;
        // PKCS#11 allows this only in a read/write session with the security officer logged in.
        // Neither is checked beforehand; the module's return code reports it.
        rv = frame.Cryptoki().C_InitPIN(data->sessionHandle, PinPointer(pin), PinLength(pin));
    }
    if (rv != CKR_OK)
        ShowError(frame.Window(), "Error " + ReturnCodeText(rv) + " while initializing user PIN");
}

// ---- Current session and its followers ------------------------------------------

SessionCommands::SessionCommands(FrameServices& frame, SessionsPage& page, SlotCommands& slots)
    : frame(frame), page(page), slots(slots)
{
    // The other methods hang session nodes under this root, so it has to exist before any of them
    // runs. Tree() reads the page, whose tree control must therefore have been created already.
    root = Tree()->AddRoot("No Sessions");
}

wxTreeCtrl* SessionCommands::Tree() const
{
    return page.sessionTree;
}

wxComboBox* SessionCommands::Choice() const
{
    return page.currentSessionChoice;
}

size_t SessionCommands::SessionCount() const
{
    // Counts direct children only: two sessions with four information lines each give 2, not 10.
    return Tree()->GetChildrenCount(root, false);
}

// Empties tree, list and choice together so that their positions still match. The module is not
// called, so sessions it still has open are merely forgotten here.
void SessionCommands::Reset()
{
    wxMutexLocker lock(treeLock);
    Tree()->DeleteChildren(root);
    open.Clear();
    page.currentSessionChoice->Clear();
}

// Unlike the Require methods this shows no message, so it suits callers for which having no
// session is normal. The pointer is valid only until that session is removed from the list.
CSessionsListItemData* SessionCommands::CurrentSessionData()
{
    TakeSelection();
    return open.Current();
}

bool SessionCommands::IsSessionOpen(CK_SESSION_HANDLE session) const
{
    return open.IsOpen(session);
}

void SessionCommands::OnCurrentSessionChanged(wxCommandEvent&)
{
    CurrentSessionChanged();
}

void SessionCommands::CurrentSessionChanged()
{
    // The list must take over the new selection before the listeners run, as they may ask for the
    // current session. They are told only whether an entry is selected, not which one.
    TakeSelection();
    const bool selected = open.Selected() != OpenSessions::NoEntry;
    for (CurrentSessionListener* listener : listeners)
        listener->CurrentSessionChanged(selected);
}
