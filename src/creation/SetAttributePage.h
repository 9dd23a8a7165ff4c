// "Set Object Attributes" page. The attribute-type choice decides which of the three
// value rows is shown: one-line text, TRUE/FALSE or multi-line hexadecimal.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTextCtrl;
class wxComboBox;
class wxButton;
class wxStaticText;
class wxCommandEvent;

// How the value of an attribute is entered on the page.
enum class AttributeInput
{
    Text,    // one-line text field
    Boolean, // TRUE/FALSE choice
    Hex      // multi-line hexadecimal field
};

AttributeInput AttributeInputFor(CK_ATTRIBUTE_TYPE type);

class SetAttributePage : public ScrolledPage
{
public:
    explicit SetAttributePage(wxWindow* parent);

    wxTextCtrl* handleText;          // "Object Handle (hex) :"
    wxComboBox* attributeTypeChoice; // entries carry their CK_ATTRIBUTE_TYPE (CUlongClientData)
    wxStaticText* boolValueLabel;
    wxComboBox* boolValueChoice;     // "TRUE", "FALSE"
    wxStaticText* textValueLabel;
    wxTextCtrl* textValue;           // one-line value
    wxStaticText* hexValueLabel;
    wxTextCtrl* hexValue;            // multi-line hexadecimal value
    wxButton* setButton;             // "Set Attribute Value"

    // Row names of the three value rows.
    static const char kBoolRow[];
    static const char kTextRow[];
    static const char kHexRow[];
    PageRows rows;

    void OnAttributeTypeSelected(wxCommandEvent& event);
};
