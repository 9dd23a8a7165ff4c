/*
 * Builds the token initialization form, one row each for slot ID, SO PIN and label. The input
 * controls are public members that SlotCommands::OnInitializeToken reads when the button is
 * pressed; the page itself checks nothing.
 */
#include "slots/TokensPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

TokensPage::TokensPage(wxWindow* parent) : ScrolledPage(parent)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Token Initialization :");
    auto* grid = NewPageGrid(3, 3);
    const int flags = wxALIGN_CENTER_VERTICAL;

    grid->Add(new wxStaticText(this, wxID_ANY, "Slot ID :"), 0, flags);
    slotIdText = new wxTextCtrl(this, wxID_ANY);
    grid->Add(slotIdText, 1, wxEXPAND | flags);
    // An empty text fills the third cell of this row; without it the "So PIN :" label would move
    // up into it and shift all later controls.
    grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, flags);

    grid->Add(new wxStaticText(this, wxID_ANY, "So PIN :"), 0, flags);
    soPinText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    grid->Add(soPinText, 1, wxEXPAND | flags);
    soPinIsHexCheck = new wxCheckBox(this, wxID_ANY, "SO PIN value is hex");
    grid->Add(soPinIsHexCheck, 0, flags);

    grid->Add(new wxStaticText(this, wxID_ANY, "Token Label :"), 0, flags);
    tokenLabelText = new wxTextCtrl(this, wxID_ANY);
    grid->Add(tokenLabelText, 1, wxEXPAND | flags);
    // SlotCommands::Connect binds the command by this ID, so both places must use the same one.
    initializeTokenButton = new wxButton(this, ID_INITIALIZE_TOKEN, "Initialize Token");
    grid->Add(initializeTokenButton, 0, flags);

    box->Add(grid, 0, wxEXPAND | wxALL, 5);
    top->Add(box, 0, wxEXPAND | wxALL, 5);
    SetSizer(top);
    Layout();
}
