// "Session Management" page: session tree, current session, login and PIN boxes.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTreeCtrl;
class wxComboBox;
class wxTextCtrl;
class wxCheckBox;
class wxButton;

class SessionsPage : public ScrolledPage
{
public:
    explicit SessionsPage(wxWindow* parent);

    wxTreeCtrl* sessionTree;          // "Sessions List"; hidden root added by the main window
    wxComboBox* currentSessionChoice; // "Current Session : "; entries own their session data
    wxButton* closeSessionButton;     // "Close"
    wxButton* logoutButton;           // "Logout"
    wxButton* refreshListButton;      // "Refresh List"

    // "Authentication :"
    wxTextCtrl* pinText;              // "PIN :" (password)
    wxComboBox* userTypeChoice;       // CKU_USER, CKU_SO, CKU_CONTEXT_SPECIFIC
    wxCheckBox* pinIsHexCheck;        // "PIN value in hex"
    wxButton* loginButton;            // "Login"

    // "Modification of the PIN"
    wxTextCtrl* oldPinText;           // "Old PIN :"
    wxTextCtrl* newPinText;           // "New PIN :"
    wxButton* changePinButton;        // "Change PIN"

    // "Initializing normal user PIN"
    wxTextCtrl* initPinText;          // "New PIN : "
    wxButton* initPinButton;          // "Init PIN"
};
