// "Slots Management" page: the slot tree and the session buttons under it.
#pragma once

#include <wx/panel.h>

#include "common/PageLayout.h"

class wxTreeCtrl;
class wxButton;
class wxStaticBoxSizer;

class SlotsPage : public ScrolledPage
{
public:
    explicit SlotsPage(wxWindow* parent);

    wxStaticBoxSizer* slotsBox;   // "Slots List :"
    wxTreeCtrl* slotTree;         // roots and images are added by the main window
    wxButton* openRoSessionButton;
    wxButton* openRwSessionButton;
    wxButton* closeAllSessionsButton;
    wxButton* refreshListButton;
};
