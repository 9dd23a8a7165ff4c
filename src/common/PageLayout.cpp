/*
 * Builds the sizers, fields and choices that pages are assembled from, and switches named groups
 * of a page's windows on and off. A page registers its rows with PageRows, calls Show as its state
 * changes and then RelayoutPage, because showing or hiding a window does not move its neighbours.
 * PageRows keeps plain pointers and owns no window, so the windows must outlive any use of their
 * row.
 */
#include "common/PageLayout.h"

#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/window.h>

bool GetSelectedValue(const wxComboBox* choice, CK_ULONG& value)
{
    const int sel = choice->GetSelection();
    if (sel == wxNOT_FOUND)
        return false;
    const auto* data = dynamic_cast<CUlongClientData*>(choice->GetClientObject(sel));
    if (!data)
        return false;
    // Written only on success: after either false return above, the caller's variable keeps what
    // it held.
    value = data->value;
    return true;
}

wxFlexGridSizer* NewPageGrid(int rows, int cols, int rowGap)
{
    auto* grid = new wxFlexGridSizer(rows, cols, rowGap, 5);
    grid->AddGrowableCol(1);
    return grid;
}

wxTextCtrl* NewResultField(wxWindow* parent, long extraStyle)
{
    auto* field = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_READONLY | extraStyle);
    field->SetBackgroundColour(field->GetBackgroundColour());
    return field;
}

wxComboBox* NewChoice(wxWindow* parent, wxWindowID id, const wxString& placeholder)
{
    const wxString placeholders[] = {placeholder};
    auto* choice = new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  1, placeholders, wxCB_READONLY);
    choice->Clear();
    return choice;
}

void FitChoiceToEntries(wxComboBox* choice)
{
    // The best size is cached; without dropping it, the next line could size the control for
    // entries it no longer holds.
    choice->InvalidateBestSize();
    choice->SetInitialSize(wxDefaultSize);
}

void AddRightAlignedRow(wxSizer* row, std::initializer_list<wxWindow*> buttons, int border)
{
    // Added first, the spacer takes all the free width; the buttons have proportion 0 and keep
    // their own.
    row->AddStretchSpacer(1);
    for (wxWindow* button : buttons)
        row->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, border);
}

void PageRows::Add(const wxString& name, std::vector<wxWindow*> windows)
{
    // A name added twice keeps only the later list; windows found only in the earlier one are no
    // longer switched by Show.
    rows[name] = std::move(windows);
}

void PageRows::Show(const wxString& name, bool show)
{
    // Looked up with find, since operator[] would create an empty row that Has and Names then
    // report.
    auto it = rows.find(name);
    if (it == rows.end())
        return;
    for (wxWindow* window : it->second)
        window->Show(show);
}

// Not the opposite of IsHidden: a row with one window shown and one hidden gives false from both,
// as does an unknown or empty row. Each window's own flag is asked, so a row can count as shown
// while its page is not.
bool PageRows::IsShown(const wxString& name) const
{
    auto it = rows.find(name);
    if (it == rows.end() || it->second.empty())
        return false;
    for (const wxWindow* window : it->second)
        if (!window->IsShown())
            return false;
    return true;
}

bool PageRows::IsHidden(const wxString& name) const
{
    auto it = rows.find(name);
    if (it == rows.end() || it->second.empty())
        return false;
    for (const wxWindow* window : it->second)
        if (window->IsShown())
            return false;
    return true;
}

std::vector<wxString> PageRows::Names() const
{
    // Names come in the map's sorted order, not the order in which rows were added.
    std::vector<wxString> names;
    for (const auto& row : rows)
        names.push_back(row.first);
    return names;
}

ScrolledPage::ScrolledPage(wxWindow* parent)
    : wxScrolled<wxPanel>(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxTAB_TRAVERSAL)
{
    // A horizontal rate of 0 turns sideways scrolling off; vertical scrolling moves in steps of 10
    // pixels.
    SetScrollRate(0, 10);
}

bool ScrolledPage::SendIdleEvents(wxIdleEvent& event)
{
    if (IsShown())
        return wxScrolled<wxPanel>::SendIdleEvents(event);
    // The trees are children of the page itself; they are looked for again
    // whenever the page's children change.
    const wxWindowList& children = GetChildren();
    // childrenSeen starts at the largest size_t, which no real count reaches, so the first call
    // here fills the list.
    if (children.size() != childrenSeen)
    {
        trees.clear();
        for (wxWindow* child : children)
            if (dynamic_cast<wxTreeCtrl*>(child))
                trees.push_back(child);
        childrenSeen = children.size();
    }
    bool more = false;
    // The call stands before the ||: the other way round, once one tree asked for more idle time
    // the trees after it would be skipped.
    for (wxWindow* tree : trees)
        more = tree->SendIdleEvents(event) || more;
    return more;
}

void RelayoutPage(wxWindow* page)
{
    // The scrolled height follows the rows now shown.
    page->FitInside();
    page->Layout();
    page->Refresh();
}
