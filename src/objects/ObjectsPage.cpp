/*
 * Builds the object browser's page in one pass: a filter row, the object tree, a value editor and
 * two button rows, stacked in one titled box. No event is bound here; the controls that start an
 * action carry IDs for handlers to bind to, and the public pointers give access to the rest. The
 * controls are children of the page, which destroys them, while the nested sizers only place them.
 */
#include "objects/ObjectsPage.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

ObjectsPage::ObjectsPage(wxWindow* parent) : ScrolledPage(parent)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* objectsBox = new wxStaticBoxSizer(wxVERTICAL, this, "Objects List :");

    auto* filterRow = new wxBoxSizer(wxHORIZONTAL);
    filterRow->Add(new wxStaticText(this, wxID_ANY, "Filter :"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    filterText = new wxTextCtrl(this, ID_OBJECT_FILTER);
    filterText->SetHint("label, ID, attribute, value...");
    filterText->SetToolTip("Shows only the objects whose node or attribute lines contain this text (case is ignored)");
    filterRow->Add(filterText, 1, wxALIGN_CENTER_VERTICAL);
    // Proportion 0 keeps this row at its natural height; the tree below has proportion 1 and takes
    // the spare height.
    objectsBox->Add(filterRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    // With the root hidden, the first visible level needs wxTR_LINES_AT_ROOT to get its lines and
    // expand buttons. wxTR_EDIT_LABELS lets the user edit a node's text in place, which raises
    // label edit events.
    objectTree = new wxTreeCtrl(this, ID_OBJECT_TREE, wxDefaultPosition, wxDefaultSize,
                                wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_ROW_LINES | wxSUNKEN_BORDER |
                                    wxTR_HIDE_ROOT | wxTR_EDIT_LABELS);
    objectsBox->Add(objectTree, 1, wxEXPAND | wxALL, 5);

    auto* valueBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Value :");
    valueText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               kMultiLineStyle | wxTE_READONLY | wxTE_PROCESS_ENTER);
    valueBox->Add(valueText, 1, wxEXPAND | wxALL, 5);
    updateButton = new wxButton(this, ID_UPDATE_ATTRIBUTE_VALUE, "Update");
    updateButton->Disable();
    valueBox->Add(updateButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    objectsBox->Add(valueBox, 0, wxEXPAND | wxALL, 5);

    deleteAllButton = new wxButton(this, ID_DELETE_ALL_OBJECTS, "Delete All");
    deleteButton = new wxButton(this, ID_DELETE_OBJECT, "Delete");
    findSessionObjectsButton = new wxButton(this, ID_FIND_SESSION_OBJECTS, "Find Session Objects");
    findTokenObjectsButton = new wxButton(this, ID_FIND_TOKEN_OBJECTS, "Find Token Objects");
    findAllObjectsButton = new wxButton(this, ID_FIND_ALL_OBJECTS, "Find All Objects");
    // Two rows: the five buttons side by side are wider than the window.
    auto* deleteButtons = new wxBoxSizer(wxHORIZONTAL);
    AddRightAlignedRow(deleteButtons, {deleteAllButton, deleteButton}, 2);
    auto* findButtons = new wxBoxSizer(wxHORIZONTAL);
    AddRightAlignedRow(findButtons, {findSessionObjectsButton, findTokenObjectsButton, findAllObjectsButton}, 2);
    // The top border here and the bottom border on the next row make the two rows read as one
    // block.
    objectsBox->Add(deleteButtons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 3);
    objectsBox->Add(findButtons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 3);

    top->Add(objectsBox, 1, wxEXPAND | wxALL, 5);
    // The page takes ownership of the whole sizer tree here, so this comes after everything has
    // been added.
    SetSizer(top);
    Layout();
}
