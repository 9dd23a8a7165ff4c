// "Digest Operation" page.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxComboBox;
class wxCheckBox;
class wxButton;

class DigestPage : public ScrolledPage
{
public:
    explicit DigestPage(wxWindow* parent);

    wxTextCtrl* inputText;        // "Input Data :"
    wxCheckBox* digestAsTextCheck;// "Digest data as text ( it will be converted from UNICODE to UTF8)"
    wxComboBox* mechanismChoice;  // "Mechanism :", filled for the current session
    wxButton* performButton;      // "Perform"
    wxTextCtrl* digestResult;     // "Digest Value :" (read-only)
};
