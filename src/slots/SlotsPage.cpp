/*
 * Builds the page's controls and stacks them in one vertical sizer, a framed slot tree above a row
 * of buttons, without binding any handlers.
 */
#include "slots/SlotsPage.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>

#include "common/Ids.h"
#include "common/PageLayout.h"

SlotsPage::SlotsPage(wxWindow* parent) : ScrolledPage(parent)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    slotsBox = new wxStaticBoxSizer(wxVERTICAL, this, "Slots List :");
    // Without wxTR_HIDE_ROOT the root stays visible; its text reports the slot count or a listing
    // error.
    slotTree = new wxTreeCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_ROW_LINES | wxSUNKEN_BORDER);
    slotsBox->Add(slotTree, 1, wxEXPAND | wxALL, 5);
    top->Add(slotsBox, 1, wxEXPAND | wxALL, 5);

    openRoSessionButton = new wxButton(this, ID_OPEN_RO_SESSION, "Open Ro Session");
    openRwSessionButton = new wxButton(this, ID_OPEN_RW_SESSION, "Open RW Session");
    closeAllSessionsButton = new wxButton(this, ID_CLOSE_ALL_SESSIONS, "Close All Sessions");
    refreshListButton = new wxButton(this, ID_REFRESH_SLOTS, "Refresh List");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    AddRightAlignedRow(buttons, {openRoSessionButton, openRwSessionButton, closeAllSessionsButton,
                                 refreshListButton});
    // Proportion 0 leaves all spare height to the tree; wxTOP is omitted because the box above
    // already has a 5-pixel bottom border.
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    // The page now owns top and its nested sizers.
    SetSizer(top);
    Layout();
}
