/*
 * Builds the session page's controls in one pass and stacks them top to bottom: the session list,
 * the current-session row, then the login, PIN change and PIN initialization boxes. Nothing here
 * reacts to input. The buttons and the current-session choice carry fixed identifiers through
 * which command handlers can be bound, while the tree, the text fields, the user type and the hex
 * flag use wxID_ANY and are reached through the page's public pointers.
 */
#include "sessions/SessionsPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

SessionsPage::SessionsPage(wxWindow* parent) : ScrolledPage(parent)
{
    const int center = wxALIGN_CENTER_VERTICAL;
    auto* top = new wxBoxSizer(wxVERTICAL);

    // The static box is created before the controls it frames because they are its siblings,
    // children of the page; the boxes below keep the same order.
    auto* sessionsBox = new wxStaticBoxSizer(wxVERTICAL, this, "Sessions List");
    sessionTree = new wxTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_ROW_LINES | wxSUNKEN_BORDER |
                                     wxTR_HIDE_ROOT);
    // The session buttons stand in a column beside the tree.
    auto* treeRow = new wxBoxSizer(wxHORIZONTAL);
    treeRow->Add(sessionTree, 1, wxEXPAND | wxALL, 5);
    sessionsBox->Add(treeRow, 1, wxEXPAND);
    // The only item of the page's column with a nonzero proportion, so spare height goes to the
    // session tree and the other rows keep their own height.
    top->Add(sessionsBox, 1, wxEXPAND | wxALL, 5);

    // The current session's entry ("Session 0x... on Slot N") gets the whole width.
    auto* currentRow = new wxBoxSizer(wxHORIZONTAL);
    currentRow->Add(new wxStaticText(this, wxID_ANY, "Current Session : "), 0, center | wxALL, 5);
    currentSessionChoice = NewChoice(this, ID_CURRENT_SESSION, "NO SESSIONS OPENED");
    currentRow->Add(currentSessionChoice, 1, center | wxALL, 5);
    // These buttons are created after the choice though they stand above it; Tab follows creation
    // order, so it goes from the tree to the choice and then to Close.
    auto* sessionButtons = new wxBoxSizer(wxVERTICAL);
    closeSessionButton = new wxButton(this, ID_CLOSE_SESSION, "Close");
    sessionButtons->Add(closeSessionButton, 0, wxEXPAND | wxALL, 3);
    logoutButton = new wxButton(this, ID_LOGOUT, "Logout");
    sessionButtons->Add(logoutButton, 0, wxEXPAND | wxALL, 3);
    refreshListButton = new wxButton(this, ID_REFRESH_SESSIONS, "Refresh List");
    sessionButtons->Add(refreshListButton, 0, wxEXPAND | wxALL, 3);
    treeRow->Add(sessionButtons, 0, wxTOP | wxRIGHT, 2);
    top->Add(currentRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    // PIN, user type, hex flag and Login on one row.
    auto* authBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Authentication :");
    authBox->Add(new wxStaticText(this, wxID_ANY, "PIN :"), 0, center | wxALL, 5);
    pinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    authBox->Add(pinText, 1, center | wxALL, 5);
    // The position in this list is not the PKCS #11 value: CKU_USER is entry 0 but has the value
    // 1, and CKU_SO is entry 1 but has the value 0. Code that reads the selection must map it.
    const wxString userTypes[] = {"CKU_USER", "CKU_SO", "CKU_CONTEXT_SPECIFIC"};
    userTypeChoice = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    WXSIZEOF(userTypes), userTypes, wxCB_READONLY);
    // The choice is read-only and starts with an empty value, so without this no user type would
    // be selected.
    userTypeChoice->SetSelection(0);
    authBox->Add(userTypeChoice, 0, center | wxALL, 5);
    pinIsHexCheck = new wxCheckBox(this, wxID_ANY, "PIN value in hex");
    authBox->Add(pinIsHexCheck, 0, center | wxALL, 5);
    loginButton = new wxButton(this, ID_LOGIN, "Login");
    authBox->Add(loginButton, 0, center | wxALL, 5);
    top->Add(authBox, 0, wxEXPAND | wxALL, 5);

    auto* changeBox = new wxStaticBoxSizer(wxVERTICAL, this, "Modification of the PIN");
    auto* changeGrid = NewPageGrid(2, 3, 2);
    changeGrid->Add(new wxStaticText(this, wxID_ANY, "Old PIN :"), 0, center);
    oldPinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    changeGrid->Add(oldPinText, 1, wxEXPAND | center);
    // An empty label fills the third cell of the first row, so that "New PIN :" starts the second;
    // removing it would shift the later cells.
    changeGrid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, center);
    changeGrid->Add(new wxStaticText(this, wxID_ANY, "New PIN :"), 0, center);
    newPinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    changeGrid->Add(newPinText, 1, wxEXPAND | center);
    changePinButton = new wxButton(this, ID_CHANGE_PIN, "Change PIN");
    changeGrid->Add(changePinButton, 0, center);
    changeBox->Add(changeGrid, 0, wxEXPAND | wxALL, 5);
    top->Add(changeBox, 0, wxEXPAND | wxALL, 5);

    auto* initBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Initializing normal user PIN");
    initBox->Add(new wxStaticText(this, wxID_ANY, "New PIN : "), 0, center | wxALL, 5);
    initPinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    initBox->Add(initPinText, 1, center | wxALL, 5);
    initPinButton = new wxButton(this, ID_INIT_PIN, "Init PIN");
    initBox->Add(initPinButton, 0, center | wxALL, 5);
    top->Add(initBox, 0, wxEXPAND | wxALL, 5);

    // The page takes ownership of the whole sizer tree here, which is why the local sizer pointers
    // are never deleted.
    SetSizer(top);
    Layout();
}
