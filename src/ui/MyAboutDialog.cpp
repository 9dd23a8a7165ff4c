/*
 * Builds a modal box whose text is filled in after construction: a caller makes the dialog, calls
 * SetAboutText() to set the text and size the window, then runs it.
 */
#include "ui/MyAboutDialog.h"

#include "common/Version.h"
#include "ui/Resources.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

MyAboutDialog::MyAboutDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticBitmap(this, wxID_ANY, ResourceBundle("VantrelLogo")), 0, wxALIGN_CENTER | wxALL, 10);
    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    aboutText = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    column->Add(aboutText, 1, wxEXPAND | wxALL, 10);
    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    column->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_CENTER | wxALL, 10);
    SetSizer(column);
    // Bound without an id, so a press of any button inside reaches OnAnyButton, which ends the
    // modal loop with 0 instead of wxID_OK.
    Bind(wxEVT_BUTTON, &MyAboutDialog::OnAnyButton, this);
    Layout();
    Centre(wxBOTH);
}

wxString MyAboutDialog::AboutText()
{
    return "\nKeystead v" KEYSTEAD_VERSION "\n\nA Tool to manipulate Pkcs#11 cryptoki modules";
}

void MyAboutDialog::SetAboutText(const wxString& text)
{
    // The label goes first: the sizer takes the minimum size from the new text, and Fit() then
    // brings the window to it.
    aboutText->SetLabel(text);
    GetSizer()->SetSizeHints(this);
    Fit();
    Layout();
}

wxString MyAboutDialog::GetAboutText() const
{
    return aboutText->GetLabel();
}

void MyAboutDialog::OnAnyButton(wxCommandEvent&)
{
    EndModal(0);
}
