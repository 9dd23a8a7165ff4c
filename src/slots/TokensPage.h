// "Tokens Management" page: the token initialization box.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxCheckBox;
class wxButton;

class TokensPage : public ScrolledPage
{
public:
    explicit TokensPage(wxWindow* parent);

    wxTextCtrl* slotIdText;          // "Slot ID :"
    wxTextCtrl* soPinText;           // "So PIN :" (password)
    wxCheckBox* soPinIsHexCheck;     // "SO PIN value is hex"
    wxTextCtrl* tokenLabelText;      // "Token Label :"
    wxButton* initializeTokenButton; // "Initialize Token"
};
