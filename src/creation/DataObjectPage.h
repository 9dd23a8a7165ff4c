// "Data Objects Import" page.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxCheckBox;
class wxButton;

class DataObjectPage : public ScrolledPage
{
public:
    explicit DataObjectPage(wxWindow* parent);

    wxTextCtrl* labelText;        // "Label:"
    wxTextCtrl* applicationText;  // "Application: "
    wxTextCtrl* objectIdText;     // "Object ID: "
    wxTextCtrl* valueText;        // "Value: "
    wxCheckBox* isPrivateCheck;   // "Is Private"
    wxCheckBox* isModifiableCheck;// "Is Modifiable"
    wxCheckBox* inTokenCheck;     // "In Token"
    wxButton* createButton;       // "Create"
    wxTextCtrl* handleText;       // "Data Object Handle :"
};
