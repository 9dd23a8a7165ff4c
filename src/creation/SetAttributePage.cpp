/*
 * Builds the form for changing one attribute of an object and swaps its value field to suit the
 * attribute chosen. The constructor lays out three alternative value rows in one grid, fills the
 * attribute choice from a constant table and leaves the row visible that fits the first entry.
 * From then on each selection runs OnAttributeTypeSelected, which asks AttributeInputFor for the
 * kind of input and shows the matching row. The button is created here, but no handler is bound to
 * it.
 */
#include "creation/SetAttributePage.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Ids.h"

// Keys for the row registry, not visible text. The three labels on the page all read "Attribute
// Value :", so the keys need a suffix to stay distinct.
const char SetAttributePage::kBoolRow[] = "Attribute Value : TRUE/FALSE";
const char SetAttributePage::kTextRow[] = "Attribute Value : text";
const char SetAttributePage::kHexRow[] = "Attribute Value : hexadecimal";

namespace {

struct AttributeEntry
{
    const char* name;
    CK_ATTRIBUTE_TYPE type;
};

// The order here is the order in the choice. The constructor preselects the first entry and shows
// the text row for it, so a different first entry may need a different starting row.
const AttributeEntry kAttributes[] = {
    {"CKA_LABEL", CKA_LABEL},
    {"CKA_APPLICATION", CKA_APPLICATION},
    {"CKA_VALUE", CKA_VALUE},
    {"CKA_OBJECT_ID", CKA_OBJECT_ID},
    {"CKA_ISSUER", CKA_ISSUER},
    {"CKA_SERIAL_NUMBER", CKA_SERIAL_NUMBER},
    {"CKA_TRUSTED", CKA_TRUSTED},
    {"CKA_ALWAYS_AUTHENTICATE", CKA_ALWAYS_AUTHENTICATE},
    {"CKA_SUBJECT", CKA_SUBJECT},
    {"CKA_ID", CKA_ID},
    {"CKA_SENSITIVE", CKA_SENSITIVE},
    {"CKA_ENCRYPT", CKA_ENCRYPT},
    {"CKA_DECRYPT", CKA_DECRYPT},
    {"CKA_WRAP", CKA_WRAP},
    {"CKA_UNWRAP", CKA_UNWRAP},
    {"CKA_SIGN", CKA_SIGN},
    {"CKA_SIGN_RECOVER", CKA_SIGN_RECOVER},
    {"CKA_VERIFY", CKA_VERIFY},
    {"CKA_VERIFY_RECOVER", CKA_VERIFY_RECOVER},
    {"CKA_DERIVE", CKA_DERIVE},
    {"CKA_START_DATE", CKA_START_DATE},
    {"CKA_END_DATE", CKA_END_DATE},
    {"CKA_MODULUS", CKA_MODULUS},
    {"CKA_PUBLIC_EXPONENT", CKA_PUBLIC_EXPONENT},
    {"CKA_PRIVATE_EXPONENT", CKA_PRIVATE_EXPONENT},
    {"CKA_PRIME_1", CKA_PRIME_1},
    {"CKA_PRIME_2", CKA_PRIME_2},
    {"CKA_EXPONENT_1", CKA_EXPONENT_1},
    {"CKA_EXPONENT_2", CKA_EXPONENT_2},
    {"CKA_COEFFICIENT", CKA_COEFFICIENT},
    {"CKA_PRIME", CKA_PRIME},
    {"CKA_SUBPRIME", CKA_SUBPRIME},
    {"CKA_BASE", CKA_BASE},
    {"CKA_EXTRACTABLE", CKA_EXTRACTABLE},
};

} // namespace

// Attributes not named in the tests fall through to hexadecimal, for example CKA_MODULUS or a type
// absent from kAttributes.
AttributeInput AttributeInputFor(CK_ATTRIBUTE_TYPE type)
{
    if (type == CKA_LABEL || type == CKA_APPLICATION)
        return AttributeInput::Text;
    // PKCS#11 numbers CKA_SENSITIVE to CKA_DERIVE without gaps, 0x103 to 0x10C, so the range test
    // covers ten attributes; CKA_VERIFY, 0x10A, falls inside.
    if (type == CKA_TRUSTED || (type >= CKA_SENSITIVE && type <= CKA_DERIVE) || type == CKA_EXTRACTABLE)
        return AttributeInput::Boolean;
    return AttributeInput::Hex;
}

SetAttributePage::SetAttributePage(wxWindow* parent) : ScrolledPage(parent)
{
    const int center = wxALIGN_CENTER_VERTICAL;
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = NewPageGrid(6, 2);

    grid->Add(new wxStaticText(this, wxID_ANY, "Object Handle (hex) :"), 0, center);
    handleText = new wxTextCtrl(this, wxID_ANY);
    grid->Add(handleText, 1, wxEXPAND | center);

    grid->Add(new wxStaticText(this, wxID_ANY, "Attribute Type :"), 0, center);
    attributeTypeChoice = NewChoice(this, ID_ATTRIBUTE_TYPE, "No ATTRIBUTES");
    grid->Add(attributeTypeChoice, 0, center);

    boolValueLabel = new wxStaticText(this, wxID_ANY, "Attribute Value :");
    grid->Add(boolValueLabel, 0, center);
    const wxString booleans[] = {"TRUE", "FALSE"};
    boolValueChoice = new wxComboBox(this, ID_ATTRIBUTE_BOOL_VALUE, wxEmptyString, wxDefaultPosition,
                                     wxDefaultSize, WXSIZEOF(booleans), booleans, wxCB_READONLY);
    // A read-only choice starts with nothing selected, so TRUE is preselected to give it a value
    // from the start.
    boolValueChoice->SetSelection(0);
    grid->Add(boolValueChoice, 0, center);

    textValueLabel = new wxStaticText(this, wxID_ANY, "Attribute Value :");
    grid->Add(textValueLabel, 0, center);
    textValue = new wxTextCtrl(this, wxID_ANY);
    grid->Add(textValue, 1, wxEXPAND | center);

    // The line breaks make the label as tall as the multi-line field beside it.
    hexValueLabel = new wxStaticText(this, wxID_ANY, "\nAttribute Value :\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    grid->Add(hexValueLabel, 0);
    hexValue = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              kMultiLineStyle);
    grid->Add(hexValue, 1, wxEXPAND);
    // Row indexes count from 0: handle, type, TRUE/FALSE, text, then hexadecimal at 4. Inserting a
    // row above it means changing this number, or the extra height goes to the wrong row.
    grid->AddGrowableRow(4);

    // An empty label fills the first column, which pushes the button into the second, under the
    // fields.
    grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, center);
    setButton = new wxButton(this, ID_SET_ATTRIBUTE_VALUE, "Set Attribute Value");
    grid->Add(setButton, 0, center);

    top->Add(grid, 1, wxEXPAND | wxALL, 5);

    for (const AttributeEntry& entry : kAttributes)
        attributeTypeChoice->Append(entry.name, new CUlongClientData(entry.type));
    FitChoiceToEntries(attributeTypeChoice);
    // SetSelection sends no wxEVT_COMBOBOX, so the handler does not run for this first choice. The
    // rows are therefore hidden by hand below, leaving the text row that CKA_LABEL calls for.
    attributeTypeChoice->SetSelection(0);

    rows.Add(kBoolRow, {boolValueLabel, boolValueChoice});
    rows.Add(kTextRow, {textValueLabel, textValue});
    rows.Add(kHexRow, {hexValueLabel, hexValue});
    rows.Show(kBoolRow, false);
    rows.Show(kHexRow, false);

    // Bound by control ID, so a selection in the TRUE/FALSE choice, which has an ID of its own,
    // does not reach this handler.
    Bind(wxEVT_COMBOBOX, &SetAttributePage::OnAttributeTypeSelected, this, ID_ATTRIBUTE_TYPE);

    SetSizer(top);
    Layout();
}

void SetAttributePage::OnAttributeTypeSelected(wxCommandEvent&)
{
    CK_ULONG type = 0;
    // Without a selected value the rows stay as they were.
    if (!GetSelectedValue(attributeTypeChoice, type))
        return;
    const AttributeInput input = AttributeInputFor(type);
    // All three rows are set from the same value, so exactly one is visible afterwards whichever
    // was shown before.
    rows.Show(kTextRow, input == AttributeInput::Text);
    rows.Show(kBoolRow, input == AttributeInput::Boolean);
    rows.Show(kHexRow, input == AttributeInput::Hex);
    RelayoutPage(this);
}
