// The log window's view of the transcript: draws only the lines in sight, so its
// cost does not grow with the transcript. Follows the tail while the last line is
// visible; selects lines with the mouse (Shift extends) and the keyboard; copies
// them with Ctrl+C, all with Ctrl+A; draws failed calls in red and can show
// those alone. LogFindBar is the small find bar under it.
#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <cstddef>
#include <string>
#include <string_view>

class LogStore;
class wxButton;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;

class LogView : public wxWindow
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    LogView(wxWindow* parent, const LogStore& store);

    // Takes in the lines written since the last call (or their removal after the
    // store was cleared); keeps the last line in sight when it was in sight.
    void Sync();
    // Forgets the rows, the position and the selection (after the store was cleared).
    void Reset();

    // Rows are the lines shown: all lines, or only those of failed calls.
    void SetFailuresOnly(bool on);
    bool FailuresOnly() const { return failuresOnly; }
    size_t RowCount() const { return rowCount; }
    size_t LineOfRow(size_t row) const;
    // The row's text as drawn (tabs expanded) and its colour.
    wxString RowText(size_t row) const;
    wxColour RowColour(size_t row) const;
    // The colour the view is drawn on: its own when one was set, otherwise the
    // theme's list background.
    wxColour Background() const;

    size_t FirstVisibleRow() const { return firstRow; }
    // Rows that fit whole in the window (at least one).
    size_t VisibleRows() const;
    bool LastRowVisible() const;
    int HorizontalOffset() const { return xOffset; }
    void ScrollToRow(size_t row);

    // Selection: the rows between an anchor and a caret, both included.
    bool HasSelection() const { return caretLine != npos; }
    size_t CaretRow() const;
    void SelectRows(size_t anchorRow, size_t caretRow);
    void SelectAll();
    void ClearSelection();
    // The selected rows, each followed by a line break.
    wxString SelectedText() const;
    // Puts the selected rows on the clipboard; false when nothing is selected or
    // the clipboard cannot be opened.
    bool CopySelection();

    // Selects the next (or previous) row holding text, going round the end;
    // false when no row holds it.
    bool Find(const wxString& text, bool matchCase, bool forward);

    int RowHeight() const { return rowHeight; }

private:
    size_t RowOfLine(size_t line) const;
    bool IsLineSelected(size_t line) const;
    void UpdateScrollbars();
    // Scroll bars and drawing after new lines: at once, or when the last drawing
    // is far enough behind, so that a stream of records costs a bounded number
    // of drawings a second.
    void ShowNewLines();
    void ScrollRows(long delta);
    void ScrollColumnIntoView(size_t line, size_t byteOffset);
    void EnsureRowVisible(size_t row, bool centre);
    void MoveCaret(size_t row, bool extend);
    size_t RowAt(int y) const;
    int ContentWidth() const;

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnScroll(wxScrollWinEvent& event);
    void OnWheel(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    const LogStore& store;
    bool failuresOnly = false;
    size_t rowCount = 0;
    size_t knownLines = 0;
    size_t firstRow = 0;
    size_t shownRows = 1;   // rows that fitted when the scroll bars were last set
    int xOffset = 0;
    size_t anchorLine = npos;
    size_t caretLine = npos;
    bool dragging = false;

    wxStopWatch sinceDrawn;
    wxTimer redrawTimer;

    wxFont font;
    int rowHeight = 16;
    double charWidth = 8;
    // The failed calls' colour on a light background.
    const wxColour kFailureRed{0xD0, 0x00, 0x00};
};

class LogFindBar : public wxPanel
{
public:
    LogFindBar(wxWindow* parent, LogView* view);

    // Shows the bar and puts the cursor in its field.
    void Open();
    void Close();
    // Searches for the field's text; false when it is not found (the bar says so).
    bool FindNext(bool forward);

    wxTextCtrl* Field() const { return field; }
    wxCheckBox* MatchCase() const { return matchCase; }
    wxButton* NextButton() const { return next; }
    wxButton* PreviousButton() const { return previous; }
    wxString Result() const;

private:
    LogView* view;
    wxTextCtrl* field;
    wxButton* next;
    wxButton* previous;
    wxCheckBox* matchCase;
    wxStaticText* result;
};
