// The call statistics window: one row per module function called since the
// module was loaded (or since Reset), with its calls, failures, most frequent
// failure code, total, mean and longest time. Clicking a column's header sorts
// by it (again: the other way); the table follows the figures while shown.
// Closing the window only hides it.
#pragma once

#include "cryptoki/CallStatistics.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <vector>

class wxListCtrl;
class wxListEvent;
class wxButton;

class CallStatisticsWindow : public wxFrame
{
public:
    CallStatisticsWindow(wxWindow* parent, CallStatistics& statistics);

    // Shows the window, brought up to date and in front.
    void Present();
    // Reads the figures again and redraws the table.
    void Refresh();

    // The commands of its buttons and headers.
    void ResetFigures();
    void SaveAsCsv();
    void SortBy(StatisticsColumn column);

    wxListCtrl* Table() const { return table; }
    wxButton* ResetButton() const { return resetButton; }
    wxButton* SaveButton() const { return saveButton; }
    StatisticsColumn SortColumn() const { return sortColumn; }
    bool SortAscending() const { return ascending; }
    // The rows as shown, in order.
    const std::vector<CallFunctionFigures>& Rows() const { return rows; }

    // How often the table follows the figures while shown.
    static constexpr int kRefreshMs = 500;

private:
    void OnColumnClick(wxListEvent& event);
    void ShowSortMark();

    CallStatistics& statistics;
    wxListCtrl* table = nullptr;
    wxButton* resetButton = nullptr;
    wxButton* saveButton = nullptr;
    wxTimer timer;
    std::vector<CallFunctionFigures> rows;
    StatisticsColumn sortColumn = StatisticsColumn::Total;
    bool ascending = false;
};
