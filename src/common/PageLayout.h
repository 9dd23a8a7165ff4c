// Building blocks shared by the operation pages of the main window: grids, result
// fields, read-only choices, right-aligned button rows and named rows whose
// visibility a page switches.
#pragma once

#include <initializer_list>
#include <map>
#include <vector>
#include <p11-kit/pkcs11.h>
#include <wx/clntdata.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/string.h>
#include <wx/textctrl.h>

class wxWindow;
class wxSizer;
class wxFlexGridSizer;
class wxTextCtrl;
class wxComboBox;
class wxStaticText;

// Base of the operation pages: a panel that scrolls vertically when its
// controls need more height than the window gives, so that every control stays
// reachable at the window's starting size whatever rows are shown.
class ScrolledPage : public wxScrolled<wxPanel>
{
public:
    explicit ScrolledPage(wxWindow* parent);

    // A page the notebook does not show gets idle time only for its trees
    // (a tree selects its root at idle time once nothing is selected, and its
    // page's handlers follow that selection): each turn of the event loop
    // would otherwise visit every control of all thirteen pages. The rest
    // catches up the first turn the page is shown.
    bool SendIdleEvents(wxIdleEvent& event) override;

private:
    std::vector<wxWindow*> trees;
    size_t childrenSeen = static_cast<size_t>(-1);
};

// Data of an entry of a fixed choice list: the PKCS#11 value the entry stands for.
class CUlongClientData : public wxClientData
{
public:
    explicit CUlongClientData(CK_ULONG v) : value(v) {}
    CK_ULONG value;
};

// Value carried by the selected entry of a choice filled with CUlongClientData.
// False when no entry is selected or the entry carries no data.
bool GetSelectedValue(const wxComboBox* choice, CK_ULONG& value);

// Style of every multi-line text field of the pages. Long lines wrap at any
// character: the fields hold mostly hexadecimal text, one long word that
// wrapping at word boundaries (or at words where it can, as the toolkit's
// default does) would leave on one line cut at the field's right edge, or break
// at the blanks between groups of digits. Wrapping at any character breaks
// hexadecimal anywhere and fills every line.
constexpr long kMultiLineStyle = wxTE_MULTILINE | wxTE_CHARWRAP;

// Grid with 5-pixel column gaps and the given row gap; its second column stretches.
wxFlexGridSizer* NewPageGrid(int rows, int cols, int rowGap = 5);

// Read-only text field whose background colour is set explicitly to the colour
// it has when created, so that it keeps that colour as a result field.
wxTextCtrl* NewResultField(wxWindow* parent, long extraStyle = 0);

// Read-only combo box created with one placeholder entry, which is removed again:
// the choice starts empty.
wxComboBox* NewChoice(wxWindow* parent, wxWindowID id, const wxString& placeholder);

// Sizes a choice to fit the entries it holds.
void FitChoiceToEntries(wxComboBox* choice);

// Adds the windows to a horizontal row, pushed to the right by a stretching spacer.
void AddRightAlignedRow(wxSizer* row, std::initializer_list<wxWindow*> buttons, int border = 5);

// Rows of a page that can be shown or hidden, each named by its label and made of
// every window it holds (label, fields, or a group's box and its controls).
class PageRows
{
public:
    void Add(const wxString& name, std::vector<wxWindow*> windows);
    void Show(const wxString& name, bool show);
    // True when every window of the row is shown.
    bool IsShown(const wxString& name) const;
    // True when every window of the row is hidden.
    bool IsHidden(const wxString& name) const;
    bool Has(const wxString& name) const { return rows.count(name) != 0; }
    std::vector<wxString> Names() const;

private:
    std::map<wxString, std::vector<wxWindow*>> rows;
};

// Lays a page out again after rows were shown or hidden, and repaints it.
void RelayoutPage(wxWindow* page);
