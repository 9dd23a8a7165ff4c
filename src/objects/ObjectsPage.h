// "Objects Management" page: object tree, attribute value editor and object buttons.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTreeCtrl;
class wxTextCtrl;
class wxButton;

class ObjectsPage : public ScrolledPage
{
public:
    explicit ObjectsPage(wxWindow* parent);

    wxTextCtrl* filterText;           // "Filter :": keeps the objects that contain its text
    wxTreeCtrl* objectTree;           // hidden root added by the main window
    wxTextCtrl* valueText;            // "Value :": multi-line, read-only, reports Enter
    wxButton* updateButton;           // "Update", disabled until a value can be edited
    wxButton* deleteAllButton;        // "Delete All"
    wxButton* deleteButton;           // "Delete"
    wxButton* findSessionObjectsButton;
    wxButton* findTokenObjectsButton;
    wxButton* findAllObjectsButton;
};
