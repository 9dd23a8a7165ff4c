// Sessions: open, close, refresh, current session, login and PINs.
#include "ui/MyFrame.h"

#include "cryptoki/CryptokiObject.h"
#include "vocab/PinText.h"
#include "ui/PinFields.h"
#include "sessions/SessionData.h"
#include "sessions/SessionInfoText.h"
#include "sessions/SessionsPage.h"
#include "slots/SlotTree.h"
#include "ui/Ids.h"
#include "ui/Prompts.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <vector>

namespace {

CSessionsListItemData* SessionNodeData(wxTreeCtrl* tree, const wxTreeItemId& node)
{
    return dynamic_cast<CSessionsListItemData*>(tree->GetItemData(node));
}

// Reads a PIN field; false, after the warning, when a hexadecimal PIN cannot be read.
bool ReadPinField(wxWindow* parent, const wxTextCtrl* field, bool hex, SecureBytes& pin)
{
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

void MyFrame::ConnectSessionCommands()
{
    Bind(wxEVT_BUTTON, &MyFrame::OnOpenReadOnlySession, this, ID_OPEN_RO_SESSION);
    Bind(wxEVT_MENU, &MyFrame::OnOpenReadOnlySession, this, ID_MENU_OPEN_RO_SESSION);
    Bind(wxEVT_BUTTON, &MyFrame::OnOpenReadWriteSession, this, ID_OPEN_RW_SESSION);
    Bind(wxEVT_MENU, &MyFrame::OnOpenReadWriteSession, this, ID_MENU_OPEN_RW_SESSION);
    Bind(wxEVT_BUTTON, &MyFrame::OnCloseAllSessions, this, ID_CLOSE_ALL_SESSIONS);
    Bind(wxEVT_MENU, &MyFrame::OnCloseAllSessions, this, ID_MENU_CLOSE_ALL_SESSIONS);

    Bind(wxEVT_COMBOBOX, &MyFrame::OnCurrentSessionChanged, this, ID_CURRENT_SESSION);
    Bind(wxEVT_BUTTON, &MyFrame::OnCloseSession, this, ID_CLOSE_SESSION);
    Bind(wxEVT_MENU, &MyFrame::OnCloseSession, this, ID_MENU_CLOSE_SESSION);
    Bind(wxEVT_BUTTON, &MyFrame::OnRefreshSessions, this, ID_REFRESH_SESSIONS);
    Bind(wxEVT_MENU, &MyFrame::OnRefreshSessions, this, ID_REFRESH_SESSIONS_LIST);

    Bind(wxEVT_BUTTON, &MyFrame::OnLogin, this, ID_LOGIN);
    Bind(wxEVT_MENU, &MyFrame::OnLogin, this, ID_MENU_LOGIN);
    Bind(wxEVT_BUTTON, &MyFrame::OnLogout, this, ID_LOGOUT);
    Bind(wxEVT_MENU, &MyFrame::OnLogout, this, ID_MENU_LOGOUT);
    Bind(wxEVT_BUTTON, &MyFrame::OnChangePin, this, ID_CHANGE_PIN);
    Bind(wxEVT_MENU, &MyFrame::OnChangePin, this, ID_MENU_CHANGE_PIN);
    Bind(wxEVT_BUTTON, &MyFrame::OnInitPin, this, ID_INIT_PIN);
    Bind(wxEVT_MENU, &MyFrame::OnInitPin, this, ID_MENU_INIT_PIN);

    Bind(wxEVT_COMBOBOX, &MyFrame::OnKeyOperationSelected, this, ID_KEY_OPERATION);
    Bind(wxEVT_COMBOBOX, &MyFrame::OnSecretKeyMechanismSelected, this, ID_SECRET_KEY_MECHANISM);
}

// ---- Current-session guard -------------------------------------------------

bool MyFrame::RequireOpenedSession()
{
    if (currentSessionChoice->GetCount() != 0)
        return true;
    ShowWarning(this, "No session opened yet");
    return false;
}

CSessionsListItemData* MyFrame::RequireSelectedSession()
{
    const int selection = currentSessionChoice->GetSelection();
    if (selection == wxNOT_FOUND)
    {
        ShowWarning(this, "You must set the current session first");
        return nullptr;
    }
    auto* data = dynamic_cast<CSessionsListItemData*>(currentSessionChoice->GetClientObject(selection));
    if (!data)
        ShowError(this, "Internal error occured. NULL data found on ComboBox item");
    return data;
}

CSessionsListItemData* MyFrame::RequireCurrentSession()
{
    if (!RequireOpenedSession())
        return nullptr;
    return RequireSelectedSession();
}

// ---- Session list ----------------------------------------------------------

void MyFrame::OnOpenReadOnlySession(wxCommandEvent&)
{
    OpenSession(false);
}

void MyFrame::OnOpenReadWriteSession(wxCommandEvent&)
{
    OpenSession(true);
}

void MyFrame::OnCloseAllSessions(wxCommandEvent&)
{
    CloseAllSessions();
}

void MyFrame::OnCloseSession(wxCommandEvent&)
{
    CloseCurrentSession();
}

void MyFrame::OnRefreshSessions(wxCommandEvent&)
{
    RefreshSessions();
}

void MyFrame::OpenSession(bool readWrite)
{
    if (!RequireModule())
        return;
    wxMutexLocker slotLock(slotTreeLock);

    // Only a slot node (a child of the root) names a slot.
    const wxTreeItemId item = slotTree->GetSelection();
    CSlotsListItemData* slotData = nullptr;
    if (item.IsOk() && slotRoot.IsOk() && item != slotRoot && slotTree->GetItemParent(item) == slotRoot)
        slotData = dynamic_cast<CSlotsListItemData*>(slotTree->GetItemData(item));
    if (!slotData)
    {
        ShowWarning(this, "No slot selected");
        return;
    }

    wxBusyCursor busy;
    const CK_SLOT_ID slotID = slotData->slotID;
    const CK_FLAGS flags = readWrite ? (CKF_SERIAL_SESSION | CKF_RW_SESSION) : CKF_SERIAL_SESSION;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    const CK_RV rv = cryptoki->C_OpenSession(slotID, flags, nullptr, nullptr, &session);
    if (rv != CKR_OK)
    {
        ShowError(this, "Error " + ReturnCodeText(rv) + " while opening session on slot with ID = " + SignedDec(slotID));
        return;
    }

    wxMutexLocker sessionLock(sessionTreeLock);
    const wxTreeItemId node =
        sessionTree->AppendItem(sessionRoot, "Session " + Hex8(session), SESSION_IMG_SESSION, -1,
                                new CSessionsListItemData(slotID, session, slotData->mechanisms));
    const bool hadSelection = currentSessionChoice->GetSelection() != wxNOT_FOUND;
    const int entry = currentSessionChoice->Append("Session " + Hex8(session) + " on Slot " + SignedDec(slotID),
                                                   new CSessionsListItemData(slotID, session, slotData->mechanisms));
    currentSessionChoice->SetSelection(hadSelection ? entry : 0);
    UpdateStatusCounts();
    FillSessionInfo(session, node);
    ShowPage(PAGE_SESSIONS);
    sessionTree->SelectItem(node);
    sessionTree->Expand(node);
    RefillMechanismChoices();
}

void MyFrame::FillSessionInfo(CK_SESSION_HANDLE session, const wxTreeItemId& node)
{
    wxMutexLocker lock(sessionTreeLock);
    CK_SESSION_INFO info;
    const CK_RV rv = cryptoki->C_GetSessionInfo(session, &info);
    if (rv != CKR_OK)
    {
        sessionTree->AppendItem(node, "Error " + ReturnCodeText(rv) + " while getting session's information",
                                SESSION_IMG_INFO);
        return;
    }
    sessionTree->AppendItem(node, "SlotID = " + SignedDec(info.slotID), SESSION_IMG_INFO);
    sessionTree->AppendItem(node, "Device Error = " + Hex8(info.ulDeviceError), SESSION_IMG_INFO);
    sessionTree->AppendItem(node, SessionStateLine(info.state), SESSION_IMG_INFO);
    sessionTree->AppendItem(node, SessionFlagsLine(info.flags), SESSION_IMG_INFO);
}

void MyFrame::CloseAllSessions()
{
    if (!RequireModule())
        return;
    wxMutexLocker slotLock(slotTreeLock);

    wxTreeItemId item = slotTree->GetSelection();
    if (!item.IsOk() || item == slotRoot)
    {
        ShowWarning(this, "No slot selected");
        return;
    }
    wxBusyCursor busy;

    // Any line inside a slot's subtree stands for that slot.
    CSlotsListItemData* slotData = nullptr;
    for (; item.IsOk() && !slotData; item = slotTree->GetItemParent(item))
        slotData = dynamic_cast<CSlotsListItemData*>(slotTree->GetItemData(item));
    if (!slotData)
    {
        ShowWarning(this, "No slot selected");
        return;
    }
    const CK_SLOT_ID slotID = slotData->slotID;

    const CK_RV rv = cryptoki->C_CloseAllSessions(slotID);
    if (rv != CKR_OK)
    {
        ShowError(this, "Error " + ReturnCodeText(rv) + " while closing all session on slot nbre " + SignedDec(slotID));
        return;
    }

    wxMutexLocker sessionLock(sessionTreeLock);
    std::vector<wxTreeItemId> closed;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = sessionTree->GetFirstChild(sessionRoot, cookie); node.IsOk();
         node = sessionTree->GetNextChild(sessionRoot, cookie))
    {
        const CSessionsListItemData* data = SessionNodeData(sessionTree, node);
        if (data && data->slotID == slotID)
            closed.push_back(node);
    }
    for (const wxTreeItemId& node : closed)
        sessionTree->Delete(node);

    for (unsigned int entry = currentSessionChoice->GetCount(); entry-- > 0;)
    {
        const auto* data = dynamic_cast<CSessionsListItemData*>(currentSessionChoice->GetClientObject(entry));
        if (data && data->slotID == slotID)
            currentSessionChoice->Delete(entry);
    }
    KeepCurrentSessionShown();
    UpdateStatusCounts();
}

void MyFrame::KeepCurrentSessionShown()
{
    // GTK's read-only combo keeps showing the text of a deleted entry: with no
    // entry left it is emptied, otherwise the first entry becomes current.
    if (currentSessionChoice->GetCount() == 0)
        currentSessionChoice->Clear();
    else if (currentSessionChoice->GetSelection() == wxNOT_FOUND)
        currentSessionChoice->SetSelection(0);
}

void MyFrame::CloseCurrentSession()
{
    if (!RequireModule())
        return;
    if (!RequireOpenedSession())
        return;
    wxMutexLocker lock(sessionTreeLock);
    ShowPage(PAGE_SESSIONS);
    wxBusyCursor busy;
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;
    const CK_SESSION_HANDLE session = data->sessionHandle;

    const CK_RV rv = cryptoki->C_CloseSession(session);
    if (rv == CKR_SESSION_HANDLE_INVALID)
    {
        ShowWarning(this, "The current session's handle is invalid. This means the session no more exists.\n"
                          "It will be removed");
    }
    else if (rv != CKR_OK)
    {
        const wxString question = "Error " + ReturnCodeText(rv) +
                                  " occured while closing the current session.\n"
                                  "Do you want to remove this session from the lists?";
        if (!CurrentPrompts().AskYesNo(this, question, "Warning", wxICON_EXCLAMATION))
            return;
    }

    currentSessionChoice->Delete(currentSessionChoice->GetSelection());
    KeepCurrentSessionShown();

    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = sessionTree->GetFirstChild(sessionRoot, cookie); node.IsOk();
         node = sessionTree->GetNextChild(sessionRoot, cookie))
    {
        const CSessionsListItemData* nodeData = SessionNodeData(sessionTree, node);
        if (nodeData && nodeData->sessionHandle == session)
        {
            sessionTree->Delete(node);
            break;
        }
    }
    UpdateStatusCounts();
}

void MyFrame::RefreshSessions()
{
    if (!RequireModule())
        return;
    wxMutexLocker lock(sessionTreeLock);
    wxBusyCursor busy;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = sessionTree->GetFirstChild(sessionRoot, cookie); node.IsOk();
         node = sessionTree->GetNextChild(sessionRoot, cookie))
    {
        const CSessionsListItemData* data = SessionNodeData(sessionTree, node);
        if (!data)
            continue;
        sessionTree->DeleteChildren(node);
        FillSessionInfo(data->sessionHandle, node);
    }
    ShowPage(PAGE_SESSIONS);
}

// ---- Login, logout and PINs --------------------------------------------------

namespace {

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

void MyFrame::OnLogin(wxCommandEvent&)
{
    if (!RequireModule() || !RequireOpenedSession())
        return;
    ShowPage(PAGE_SESSIONS);
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;

    const CK_USER_TYPE userType = SelectedUserType(sessionsPage->userTypeChoice);
    const EmptyPinFieldsOnReturn emptied{sessionsPage->pinText};
    SecureBytes pin;
    if (!ReadPinField(this, sessionsPage->pinText, sessionsPage->pinIsHexCheck->IsChecked(), pin))
        return;
    CK_RV rv;
    {
        wxBusyCursor busy;
        rv = cryptoki->C_Login(data->sessionHandle, userType, PinPointer(pin), PinLength(pin));
    }
    if (rv != CKR_OK)
        ShowError(this, "Error " + ReturnCodeText(rv) + " while loggin in on the current session");
}

void MyFrame::OnLogout(wxCommandEvent&)
{
    if (!RequireModule())
        return;
    wxMutexLocker lock(sessionTreeLock);
    if (!RequireOpenedSession())
        return;
    ShowPage(PAGE_SESSIONS);
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;
    const CK_RV rv = cryptoki->C_Logout(data->sessionHandle);
    if (rv != CKR_OK)
        ShowError(this, "Error " + ReturnCodeText(rv) + " while loggin out from the current session");
}

void MyFrame::OnChangePin(wxCommandEvent&)
{
    if (!RequireModule() || !RequireOpenedSession())
        return;
    ShowPage(PAGE_SESSIONS);
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;

    const EmptyPinFieldsOnReturn emptied{sessionsPage->oldPinText, sessionsPage->newPinText};
    SecureBytes oldPin;
    SecureBytes newPin;
    if (!ReadPinField(this, sessionsPage->oldPinText, false, oldPin) ||
        !ReadPinField(this, sessionsPage->newPinText, false, newPin))
        return;
    CK_RV rv;
    {
        wxBusyCursor busy;
        rv = cryptoki->C_SetPIN(data->sessionHandle, PinPointer(oldPin), PinLength(oldPin), PinPointer(newPin),
                                PinLength(newPin));
    }
    if (rv != CKR_OK)
        ShowError(this, "Error " + ReturnCodeText(rv) + " while changing PIN");
}

void MyFrame::OnInitPin(wxCommandEvent&)
{
    if (!RequireModule() || !RequireOpenedSession())
        return;
    ShowPage(PAGE_SESSIONS);
    const CSessionsListItemData* data = RequireSelectedSession();
    if (!data)
        return;

    const EmptyPinFieldsOnReturn emptied{sessionsPage->initPinText};
    SecureBytes pin;
    if (!ReadPinField(this, sessionsPage->initPinText, false, pin))
        return;
    CK_RV rv;
    {
        wxBusyCursor busy;
        rv = cryptoki->C_InitPIN(data->sessionHandle, PinPointer(pin), PinLength(pin));
    }
    if (rv != CKR_OK)
        ShowError(this, "Error " + ReturnCodeText(rv) + " while initializing user PIN");
}
