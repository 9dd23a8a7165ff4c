/*
 * Shows the call statistics as a sortable table that can be reset or saved as CSV. Data takes one
 * path: Refresh takes a snapshot, sorts it into rows and writes the changed cells to the table,
 * and the CSV is made from those same rows. The timer, the buttons and the header clicks all end
 * in Refresh. The sort column and direction are kept between refreshes, so each new snapshot comes
 * out in the order the user chose.
 */
#include "ui/CallStatisticsWindow.h"

#include "common/FileWrite.h"
#include "common/Prompts.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>

namespace
{
// Count serves as the number of columns, so its enumerators must run from 0 without gaps; a column
// added there without a width below would get width 0.
constexpr int kColumns = static_cast<int>(StatisticsColumn::Count);
// Column widths that fit the window at the main window's starting width (661);
// the function and failure names are the widest texts.
const int kWidths[kColumns] = {150, 45, 55, 160, 78, 78, 78};
} // namespace

// The statistics are held by reference and must outlive the window. The timer names this window as
// its owner, which is why its events reach the handler bound below.
CallStatisticsWindow::CallStatisticsWindow(wxWindow* parent, CallStatistics& statistics_)
    : wxFrame(parent, wxID_ANY, "Call Statistics", wxDefaultPosition, wxSize(661, 420),
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT),
      statistics(statistics_), timer(this)
{
    auto* panel = new wxPanel(this);
    table = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    for (int c = 0; c < kColumns; ++c)
    {
        const auto column = static_cast<StatisticsColumn>(c);
        const bool number = column != StatisticsColumn::Function && column != StatisticsColumn::MostFrequentFailure;
        table->AppendColumn(StatisticsColumnTitle(column), number ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT,
                            FromDIP(kWidths[c]));
    }
    resetButton = new wxButton(panel, wxID_ANY, "Reset");
    saveButton = new wxButton(panel, wxID_ANY, "Save as CSV...");

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(resetButton, 0, wxRIGHT, 6);
    buttons->Add(saveButton);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(table, 1, wxEXPAND | wxALL, 6);
    sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    panel->SetSizer(sizer);

    table->Bind(wxEVT_LIST_COL_CLICK, &CallStatisticsWindow::OnColumnClick, this);
    resetButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ResetFigures(); });
    saveButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SaveAsCsv(); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Refresh(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // A close that can't be vetoed is passed on so that the default handling destroys the
        // window; any other close only hides it, keeping the sort order and the rows.
        if (!event.CanVeto())
        {
            event.Skip();
            return;
        }
        Hide();
    });
    // The figures are read only while someone looks at them.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
        {
            Refresh();
            timer.Start(kRefreshMs);
        }
        else
            timer.Stop();
        event.Skip();
    });
    // Puts the mark on the initial sort column before any header has been clicked.
    ShowSortMark();
}

void CallStatisticsWindow::Present()
{
    // Over the main window when it opens, where the user looks.
    if (!IsShown())
        CentreOnParent();
    Show();
    Raise();
    // Showing a window that is already visible sends no show event, so the figures are brought up
    // to date here as well.
    Refresh();
}

// Hides wxWindow::Refresh rather than overriding it, as the parameters differ: a call through a
// wxWindow pointer repaints and reads no figures.
void CallStatisticsWindow::Refresh()
{
    rows = statistics.Snapshot();
    SortStatistics(rows, sortColumn, ascending);
    // Rows are rewritten in place so that the selection and the scroll position
    // stay while the figures change.
    const long count = static_cast<long>(rows.size());
    // Surplus rows go from the end, so the indexes of the remaining ones don't move; after a reset
    // to no rows this empties the table.
    while (table->GetItemCount() > count)
        table->DeleteItem(table->GetItemCount() - 1);
    for (long r = 0; r < count; ++r)
    {
        // Rows are visited in order, so r is at most the item count and a new row always lands at
        // the end.
        if (r >= table->GetItemCount())
            table->InsertItem(r, wxString());
        for (int c = 0; c < kColumns; ++c)
        {
            const wxString text = StatisticsCellText(rows[static_cast<size_t>(r)], static_cast<StatisticsColumn>(c));
            // Runs for every cell twice a second while shown; skipping equal texts avoids needless
            // redrawing.
            if (table->GetItemText(r, c) != text)
                table->SetItem(r, c, text);
        }
    }
}

void CallStatisticsWindow::ResetFigures()
{
    statistics.Reset();
    Refresh();
}

void CallStatisticsWindow::SaveAsCsv()
{
    FileRequest request;
    request.message = "Save the call statistics";
    request.defaultFile = "call-statistics.csv";
    request.wildcard = "CSV files (*.csv)|*.csv";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    wxString path;
    if (!CurrentPrompts().ChooseFile(this, request, path) || path.empty())
        return;
    // The file holds what the table shows, in its order.
    Refresh();
    // The timer may have changed the rows while the file dialog was open; this uses the ones just
    // refreshed.
    const std::string csv = StatisticsCsv(rows);
    if (!WriteWholeFile(path, csv.data(), csv.size()))
        ShowError(this, "Can't save the call statistics to the file '" + path + "'.");
}

void CallStatisticsWindow::SortBy(StatisticsColumn column)
{
    // From the initial Total, largest first, a click on Total turns to smallest first, a click on
    // Function then sorts from A, and going back to Total starts at the largest again.
    if (column == sortColumn)
        ascending = !ascending;
    else
    {
        sortColumn = column;
        // Names read best from A, figures from the largest.
        ascending = column == StatisticsColumn::Function || column == StatisticsColumn::MostFrequentFailure;
    }
    ShowSortMark();
    Refresh();
}

void CallStatisticsWindow::OnColumnClick(wxListEvent& event)
{
    const int column = event.GetColumn();
    // A click on the header beyond the last column reports -1, which must not become a
    // StatisticsColumn.
    if (column >= 0 && column < kColumns)
        SortBy(static_cast<StatisticsColumn>(column));
}

void CallStatisticsWindow::ShowSortMark()
{
    table->ShowSortIndicator(static_cast<int>(sortColumn), ascending);
}
