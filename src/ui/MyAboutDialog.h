// The "About" box: logo, product name and version, one line on the tool's purpose.
#pragma once

#include <wx/dialog.h>

class wxStaticText;

class MyAboutDialog : public wxDialog
{
public:
    MyAboutDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = wxDEFAULT_DIALOG_STYLE);

    // Sets the text and fits the dialog around it.
    void SetAboutText(const wxString& text);
    wxString GetAboutText() const;

    static wxString AboutText();

private:
    void OnAnyButton(wxCommandEvent& event);

    wxStaticText* aboutText;
};
