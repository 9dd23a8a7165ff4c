#include "sessions/SessionsPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "ui/Ids.h"
#include "ui/PageLayout.h"

SessionsPage::SessionsPage(wxWindow* parent) : ScrolledPage(parent)
{
    const int center = wxALIGN_CENTER_VERTICAL;
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* sessionsBox = new wxStaticBoxSizer(wxVERTICAL, this, "Sessions List");
    sessionTree = new wxTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_ROW_LINES | wxSUNKEN_BORDER |
                                     wxTR_HIDE_ROOT);
    sessionsBox->Add(sessionTree, 1, wxEXPAND | wxALL, 5);
    top->Add(sessionsBox, 1, wxEXPAND | wxALL, 5);

    // The current session's entry ("Session 0x... on Slot N") gets the whole
    // width; its buttons follow on the next row.
    auto* currentRow = new wxBoxSizer(wxHORIZONTAL);
    currentRow->Add(new wxStaticText(this, wxID_ANY, "Current Session : "), 0, center | wxALL, 5);
    currentSessionChoice = NewChoice(this, ID_CURRENT_SESSION, "NO SESSIONS OPENED");
    currentRow->Add(currentSessionChoice, 1, center | wxALL, 5);
    auto* sessionButtons = new wxBoxSizer(wxHORIZONTAL);
    closeSessionButton = new wxButton(this, ID_CLOSE_SESSION, "Close");
    logoutButton = new wxButton(this, ID_LOGOUT, "Logout");
    refreshListButton = new wxButton(this, ID_REFRESH_SESSIONS, "Refresh List");
    AddRightAlignedRow(sessionButtons, {closeSessionButton, logoutButton, refreshListButton}, 2);
    top->Add(currentRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    top->Add(sessionButtons, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    // PIN, user type, hex flag and Login on one row.
    auto* authBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Authentication :");
    authBox->Add(new wxStaticText(this, wxID_ANY, "PIN :"), 0, center | wxALL, 5);
    pinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    authBox->Add(pinText, 1, center | wxALL, 5);
    const wxString userTypes[] = {"CKU_USER", "CKU_SO", "CKU_CONTEXT_SPECIFIC"};
    userTypeChoice = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    WXSIZEOF(userTypes), userTypes, wxCB_READONLY);
    userTypeChoice->SetSelection(0);
    authBox->Add(userTypeChoice, 0, center | wxALL, 5);
    pinIsHexCheck = new wxCheckBox(this, wxID_ANY, "PIN value in hex");
    authBox->Add(pinIsHexCheck, 0, center | wxALL, 5);
    loginButton = new wxButton(this, ID_LOGIN, "Login");
    authBox->Add(loginButton, 0, center | wxALL, 5);
    top->Add(authBox, 0, wxEXPAND | wxALL, 5);

    // Old and new PIN side by side.
    auto* changeBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Modification of the PIN");
    changeBox->Add(new wxStaticText(this, wxID_ANY, "Old PIN :"), 0, center | wxALL, 5);
    oldPinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    changeBox->Add(oldPinText, 1, center | wxALL, 5);
    changeBox->Add(new wxStaticText(this, wxID_ANY, "New PIN :"), 0, center | wxALL, 5);
    newPinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    changeBox->Add(newPinText, 1, center | wxALL, 5);
    changePinButton = new wxButton(this, ID_CHANGE_PIN, "Change PIN");
    changeBox->Add(changePinButton, 0, center | wxALL, 5);
    top->Add(changeBox, 0, wxEXPAND | wxALL, 5);

    auto* initBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Initializing normal user PIN");
    initBox->Add(new wxStaticText(this, wxID_ANY, "New PIN : "), 0, center | wxALL, 5);
    initPinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    initBox->Add(initPinText, 1, center | wxALL, 5);
    initPinButton = new wxButton(this, ID_INIT_PIN, "Init PIN");
    initBox->Add(initPinButton, 0, center | wxALL, 5);
    top->Add(initBox, 0, wxEXPAND | wxALL, 5);

    SetSizer(top);
    Layout();
}
