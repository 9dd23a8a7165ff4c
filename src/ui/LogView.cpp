/*
 * Draws a scrolling, selectable view of the log store and, below, a find bar that drives its
 * search. The view works in rows: in the full view a row is a line of the store, in the failures
 * view it is an index into the list of failed lines. The selection is held as line numbers, so it
 * survives a change between the two. Sync takes in what the store has gained, and rowCount is the
 * bound up to which the other methods read. Scrolling methods may set firstRow or xOffset too far,
 * since UpdateScrollbars brings both back into range. Find moves the selection to the hit and
 * scrolls to it.
 */
#include "ui/LogView.h"

#include "common/Contrast.h"
#include "ui/LogStore.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {
constexpr size_t tabWidth = 8;
constexpr int margin = 3;
// Least time between two drawings caused by new lines.
constexpr long redrawInterval = 50;

// Decodes one UTF-8 code point at text[i], advancing i; anything malformed
// gives U+FFFD for one byte.
wchar_t NextCodePoint(std::string_view text, size_t& i)
{
    // The caller guarantees i < text.size(). Each path below advances i by at least one, which the
    // callers' loops need in order to end.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
    {
        ++i;
        return static_cast<wchar_t>(c);
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A continuation byte in first place, or a sequence cut off by the end of the text, is refused
    // before any byte past the end is read.
    if (length == 1 || i + length > text.size())
    {
        ++i;
        return 0xFFFD;
    }
    // The shift leaves the payload bits of the lead byte. For E2 82 AC, length is 3 and the mask
    // 0x0F: 2, then 0x82, then 0x20AC, the euro sign.
    wxUint32 value = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
    {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
        {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh as a possible start of its own.
            ++i;
            return 0xFFFD;
        }
        value = (value << 6) | (b & 0x3F);
    }
    i += length;
    return static_cast<wchar_t>(value);
}

// The character cells [first, first + count) of a line: tabs become blanks up to
// the next multiple of 8, other control characters U+FFFD.
wxString Cells(std::string_view text, size_t first, size_t count)
{
    wxString cells;
    size_t column = 0;
    // npos means up to the end of the line and is not added to first, as the sum would wrap: 5 +
    // npos is 4.
    const size_t end = count == std::string_view::npos ? count : first + count;
    // Decoding starts at the line's first byte even when first is large, because the column of a
    // character depends on the tabs and multi-byte sequences before it.
    for (size_t i = 0; i < text.size() && column < end;)
    {
        wchar_t c = NextCodePoint(text, i);
        size_t width = 1;
        if (c == '\t')
        {
            // A tab at column 5 is 3 cells wide and ends at column 8; at column 8 it takes the
            // full 8.
            width = tabWidth - column % tabWidth;
            c = ' ';
        }
        else if (c < 0x20 || c == 0x7F)
        {
            c = 0xFFFD;
        }
        // Cells are tested one at a time, so a tab cut by the window's edge gives just its visible
        // part: from column 5 with first at 6, two blanks.
        for (size_t k = 0; k < width; ++k, ++column)
            if (column >= first && column < end)
                cells += c;
    }
    return cells;
}

// The column at which the character at a byte offset starts, with the same tab rule as Cells so
// that both agree on positions. For "a\tb" and offset 2, the letter makes 1, the tab advances to
// 8, and 8 is returned.
size_t ColumnOfByte(std::string_view text, size_t offset)
{
    size_t column = 0;
    for (size_t i = 0; i < text.size() && i < offset;)
    {
        const wchar_t c = NextCodePoint(text, i);
        column = c == '\t' ? (column / tabWidth + 1) * tabWidth : column + 1;
    }
    return column;
}
} // namespace

LogView::LogView(wxWindow* parent, const LogStore& store_)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
               wxVSCROLL | wxHSCROLL | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE | wxBORDER_THEME),
      store(store_)
{
    // wxAutoBufferedPaintDC requires this style; the background is then painted in OnPaint and not
    // erased beforehand.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    font = wxFont(wxFontInfo(wxNORMAL_FONT->GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
    // The window draws with this font: set on it, the paint device takes it
    // without asking the theme on every paint.
    SetFont(font);
    {
        wxClientDC dc(this);
        dc.SetFont(font);
        // A hundred characters are measured to get the fraction of a pixel. If they take 753
        // pixels, charWidth is 7.53; rounded to 8, it would be 94 pixels off at column 200.
        const wxString sample(wxUniChar('0'), 100);
        const wxSize size = dc.GetTextExtent(sample);
        charWidth = std::max(1.0, size.x / 100.0);
        // Two pixels are added so that text, drawn at y + 1, has one free above and below. Both
        // sizes are at least 1 because they are used as divisors.
        rowHeight = std::max(1, size.y + 2);
    }
    shownRows = VisibleRows();
    redrawTimer.SetOwner(this);
    // Runs at the end of the wait begun in ShowNewLines and shows all lines synced in the meantime
    // at once.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        UpdateScrollbars();
        Refresh();
    });

    Bind(wxEVT_PAINT, &LogView::OnPaint, this);
    Bind(wxEVT_SIZE, &LogView::OnSize, this);
    for (const wxEventTypeTag<wxScrollWinEvent>& type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                             wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                             wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        Bind(type, &LogView::OnScroll, this);
    Bind(wxEVT_MOUSEWHEEL, &LogView::OnWheel, this);
    Bind(wxEVT_LEFT_DOWN, &LogView::OnLeftDown, this);
    // The second press of a quick pair arrives as a double click; handled as a plain press, it
    // still sets the caret and starts a drag.
    Bind(wxEVT_LEFT_DCLICK, &LogView::OnLeftDown, this);
    Bind(wxEVT_MOTION, &LogView::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &LogView::OnLeftUp, this);
    // wxWidgets expects a window that captures the mouse to handle this event. The capture is
    // already gone here, so there is nothing to release.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { dragging = false; });
    Bind(wxEVT_KEY_DOWN, &LogView::OnKeyDown, this);
    // The selection's colours depend on the focus, so gaining or losing it calls for a repaint.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) { Refresh(); event.Skip(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) { Refresh(); event.Skip(); });
}

// Requires row < rowCount: in the failures view the list is indexed without a check.
size_t LogView::LineOfRow(size_t row) const
{
    return failuresOnly ? store.FailureLines()[row] : row;
}

size_t LogView::RowOfLine(size_t line) const
{
    if (!failuresOnly)
        return std::min(line, rowCount ? rowCount - 1 : 0);
    const auto& lines = store.FailureLines();
    const size_t row = static_cast<size_t>(std::lower_bound(lines.begin(), lines.begin() + rowCount, line) -
                                           lines.begin());
    return std::min(row, rowCount ? rowCount - 1 : 0);
}

wxString LogView::RowText(size_t row) const
{
    return row < rowCount ? Cells(store.Line(LineOfRow(row)), 0, std::string_view::npos) : wxString();
}

wxColour LogView::RowColour(size_t row) const
{
    // The focused selection comes first: a failed line in it takes the highlight's text colour,
    // not red.
    if (row < rowCount && IsLineSelected(LineOfRow(row)) && HasFocus())
        return wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    if (row < rowCount && store.IsFailure(LineOfRow(row)))
    {
        // Red, darkened or lightened until it reads on the row's background
        // (the unfocused selection's or the view's) in light and dark themes.
        const bool selected = row < rowCount && IsLineSelected(LineOfRow(row));
        return ReadableOn(kFailureRed, selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW) : Background());
    }
    return wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
}

wxColour LogView::Background() const
{
    return UseBgCol() ? GetBackgroundColour() : wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
}

// Counts whole rows only, and at least one: 205 pixels at a row height of 20 give 10. OnPaint
// still draws the row cut off at the bottom.
size_t LogView::VisibleRows() const
{
    return static_cast<size_t>(std::max(1, GetClientSize().y / rowHeight));
}

bool LogView::LastRowVisible() const
{
    return firstRow + VisibleRows() >= rowCount;
}

int LogView::ContentWidth() const
{
    return 2 * margin + static_cast<int>(std::ceil(static_cast<double>(store.MaxColumns()) * charWidth));
}

void LogView::Reset()
{
    rowCount = 0;
    knownLines = 0;
    firstRow = 0;
    xOffset = 0;
    // Both ends of the selection are set and cleared together, which lets other methods test
    // caretLine alone.
    anchorLine = caretLine = npos;
    UpdateScrollbars();
    Sync();
    Refresh();
}

void LogView::Sync()
{
    const size_t lines = store.LineCount();
    // Fewer lines than before means that the store was cleared. Reset sets knownLines to 0 before
    // it calls Sync again, so this branch is not taken a second time.
    if (lines < knownLines)
    {
        Reset();
        return;
    }
    knownLines = lines;
    const size_t rows = failuresOnly ? store.FailureLines().size() : lines;
    // In the failures view, new lines without a failure change nothing on screen. An empty store
    // goes on, so that a cleared view is redrawn.
    if (rows == rowCount && lines != 0)
        return;
    // Must be asked before rowCount changes. With 10 rows visible, firstRow 90 and 100 rows, the
    // end is in sight; at 103 rows firstRow becomes 93. A view scrolled up stays where it is.
    const bool atTail = LastRowVisible();
    rowCount = rows;
    if (caretLine != npos && caretLine >= lines)
        anchorLine = caretLine = npos;
    if (atTail)
        firstRow = rowCount > VisibleRows() ? rowCount - VisibleRows() : 0;
    ShowNewLines();
}

// Limits how often new lines cause drawing. A running timer will show these lines as well;
// otherwise they are drawn at once if the last paint is 50 ms old, and if it is 20 ms old the
// timer is set to the remaining 30.
void LogView::ShowNewLines()
{
    if (redrawTimer.IsRunning())
        return;
    const long elapsed = sinceDrawn.Time();
    if (elapsed >= redrawInterval)
    {
        UpdateScrollbars();
        Refresh();
    }
    else
    {
        redrawTimer.StartOnce(static_cast<int>(redrawInterval - elapsed));
    }
}

void LogView::SetFailuresOnly(bool on)
{
    if (on == failuresOnly)
        return;
    // The tail test and the line to keep are read before the mode changes, since LineOfRow and
    // rowCount still speak of the old rows. The caret's line is kept in sight, or the top line if
    // there is no selection.
    const bool atTail = LastRowVisible();
    const size_t keepLine = caretLine != npos ? caretLine : (rowCount ? LineOfRow(firstRow) : 0);
    failuresOnly = on;
    rowCount = failuresOnly ? store.FailureLines().size() : store.LineCount();
    knownLines = store.LineCount();
    firstRow = 0;
    if (atTail)
        firstRow = rowCount > VisibleRows() ? rowCount - VisibleRows() : 0;
    else if (rowCount)
        EnsureRowVisible(RowOfLine(keepLine), true);
    UpdateScrollbars();
    Refresh();
}

void LogView::UpdateScrollbars()
{
    const size_t visible = VisibleRows();
    // Remembered for OnSize, which needs the number of rows that fitted before the new size.
    shownRows = visible;
    const size_t maxFirst = rowCount > visible ? rowCount - visible : 0;
    // Pulls back a firstRow set past the end: with 100 rows and 20 visible, at most 80.
    firstRow = std::min(firstRow, maxFirst);
    const int range = static_cast<int>(std::min<size_t>(rowCount, 0x7FFFFFFF));
    SetScrollbar(wxVERTICAL, static_cast<int>(std::min<size_t>(firstRow, 0x7FFFFFFF)),
                 static_cast<int>(visible), range);
    const int width = GetClientSize().x;
    const int content = ContentWidth();
    // The outer max comes last, so content narrower than the window gives 0 and not a negative
    // offset.
    xOffset = std::max(0, std::min(xOffset, content - width));
    SetScrollbar(wxHORIZONTAL, xOffset, std::max(1, width), content);
}

void LogView::ScrollToRow(size_t row)
{
    firstRow = row;
    UpdateScrollbars();
    Refresh();
}

void LogView::ScrollRows(long delta)
{
    if (delta < 0)
        firstRow -= std::min(firstRow, static_cast<size_t>(-delta));
    else
        firstRow += static_cast<size_t>(delta);
    UpdateScrollbars();
    Refresh();
}

// A row already in full view leaves the view unmoved. Otherwise centre puts it about mid-window,
// and without centre the view moves just far enough: row 30 with 10 visible gives firstRow 21.
// Repainting is left to the caller.
void LogView::EnsureRowVisible(size_t row, bool centre)
{
    const size_t visible = VisibleRows();
    if (row >= firstRow && row < firstRow + visible)
        return;
    if (centre)
        firstRow = row > visible / 2 ? row - visible / 2 : 0;
    else if (row < firstRow)
        firstRow = row;
    else
        firstRow = row + 1 - visible;
    UpdateScrollbars();
}

void LogView::ScrollColumnIntoView(size_t line, size_t byteOffset)
{
    const int width = GetClientSize().x;
    const int x = margin + static_cast<int>(ColumnOfByte(store.Line(line), byteOffset) * charWidth);
    // Scrolls only if the position lies left of the view or has less than 8 cells of room to its
    // right; it then lands a third of the way in, with text before it in sight.
    if (x < xOffset || x + 8 * charWidth > xOffset + width)
        xOffset = std::max(0, x - width / 3);
    UpdateScrollbars();
}

size_t LogView::CaretRow() const
{
    return caretLine == npos ? npos : RowOfLine(caretLine);
}

bool LogView::IsLineSelected(size_t line) const
{
    return caretLine != npos && line >= std::min(anchorLine, caretLine) && line <= std::max(anchorLine, caretLine);
}

void LogView::SelectRows(size_t anchorRow, size_t caretRow)
{
    if (rowCount == 0)
        return;
    anchorLine = LineOfRow(std::min(anchorRow, rowCount - 1));
    caretLine = LineOfRow(std::min(caretRow, rowCount - 1));
    Refresh();
}

void LogView::SelectAll()
{
    if (rowCount == 0)
        return;
    anchorLine = LineOfRow(0);
    caretLine = LineOfRow(rowCount - 1);
    Refresh();
}

void LogView::ClearSelection()
{
    anchorLine = caretLine = npos;
    Refresh();
}

// Joins the stored bytes, not the drawn cells, so tabs stay tabs. Each line gets a line break, the
// last one too. In the failures view only the failed lines between the two ends are taken.
wxString LogView::SelectedText() const
{
    if (caretLine == npos || rowCount == 0)
        return wxString();
    const size_t first = std::min(anchorLine, caretLine), last = std::max(anchorLine, caretLine);
    std::string text;
    const auto add = [&](size_t line) {
        const std::string_view bytes = store.Line(line);
        text.append(bytes.data(), bytes.size());
        text += '\n';
    };
    if (failuresOnly)
    {
        const auto& lines = store.FailureLines();
        for (auto it = std::lower_bound(lines.begin(), lines.begin() + rowCount, first);
             it != lines.begin() + rowCount && *it <= last; ++it)
            add(*it);
    }
    else
    {
        for (size_t line = first; line <= last && line < rowCount; ++line)
            add(line);
    }
    return wxString::FromUTF8(text.data(), text.size());
}

bool LogView::CopySelection()
{
    if (!HasSelection())
        return false;
    wxClipboardLocker lock;
    if (!lock)
        return false;
    // The clipboard takes ownership of the data object, and the locker closes the clipboard on
    // return.
    return wxTheClipboard->SetData(new wxTextDataObject(SelectedText()));
}

bool LogView::Find(const wxString& text, bool matchCase, bool forward)
{
    std::string needle = text.utf8_string();
    // The store searches within lines, which hold no line breaks, and asks for a needle without
    // any.
    needle.erase(std::remove(needle.begin(), needle.end(), '\n'), needle.end());
    if (needle.empty() || rowCount == 0)
        return false;
    // Without a selection the search starts at the top of the view (forward) or
    // at the end.
    size_t fromRow = CaretRow();
    if (fromRow == npos && forward && firstRow > 0)
        fromRow = firstRow - 1;
    size_t line = npos;
    if (!failuresOnly)
    {
        line = store.Find(needle, matchCase, fromRow == npos ? LogStore::npos : LineOfRow(fromRow), forward);
    }
    else
    {
        // Goes round all rows and ends on the starting one. From row 2 of 5, forward tries 3, 4,
        // 0, 1, 2 and backward 1, 0, 4, 3, 2; the inner remainder turns k = 5 into 0.
        for (size_t k = 1; k <= rowCount && line == npos; ++k)
        {
            size_t row;
            if (fromRow == npos)
                row = forward ? k - 1 : rowCount - k;
            else
                row = forward ? (fromRow + k) % rowCount : (fromRow + rowCount - k % rowCount) % rowCount;
            if (store.FindInLine(LineOfRow(row), needle, matchCase) != LogStore::npos)
                line = LineOfRow(row);
        }
    }
    if (line == npos)
        return false;
    anchorLine = caretLine = line;
    EnsureRowVisible(RowOfLine(line), true);
    ScrollColumnIntoView(line, store.FindInLine(line, needle, matchCase));
    Refresh();
    return true;
}

size_t LogView::RowAt(int y) const
{
    // A y above the window is handled apart because integer division rounds towards zero: -5 / 20
    // would give the top row, not the one above it.
    const long row = static_cast<long>(firstRow) + (y < 0 ? -1 : y / rowHeight);
    if (row < 0)
        return 0;
    return std::min(static_cast<size_t>(row), rowCount ? rowCount - 1 : 0);
}

void LogView::MoveCaret(size_t row, bool extend)
{
    if (rowCount == 0)
        return;
    row = std::min(row, rowCount - 1);
    const size_t line = LineOfRow(row);
    // A plain move collapses the selection to one line; extending leaves the anchor and moves only
    // the caret.
    if (!extend || caretLine == npos)
        anchorLine = line;
    caretLine = line;
    EnsureRowVisible(row, false);
    Refresh();
}

void LogView::OnPaint(wxPaintEvent&)
{
    // ShowNewLines measures from here, so a paint for any reason delays the next drawing for new
    // lines.
    sinceDrawn.Start();
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(Background()));
    dc.Clear();
    dc.SetFont(font);
    const wxSize size = GetClientSize();
    // Only the cells in view are built, however long the line. With charWidth 8 and xOffset 100,
    // firstColumn is 12 and x is -1, so the first cell is partly cut; the two extra columns cover
    // the cut cells at both edges.
    const size_t firstColumn = static_cast<size_t>(std::max(0, xOffset - margin) / charWidth);
    const size_t columns = static_cast<size_t>(size.x / charWidth) + 2;
    const int x = margin + static_cast<int>(std::lround(firstColumn * charWidth)) - xOffset;
    const wxColour highlight =
        wxSystemSettings::GetColour(HasFocus() ? wxSYS_COLOUR_HIGHLIGHT : wxSYS_COLOUR_BTNSHADOW);
    // Text goes straight to the graphics context where the device has one:
    // the device's own DrawText measures every text again to track the area
    // drawn, as costly as drawing it.
    wxGraphicsContext* const gc = dc.GetGraphicsContext();
    wxColour fontColour;
    int y = 0;
    for (size_t row = firstRow; row < rowCount && y < size.y; ++row, y += rowHeight)
    {
        const size_t line = LineOfRow(row);
        if (IsLineSelected(line))
        {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(highlight));
            dc.DrawRectangle(0, y, size.x, rowHeight);
        }
        const wxColour colour = RowColour(row);
        const wxString cells = Cells(store.Line(line), firstColumn, columns);
        if (cells.empty())
            continue;
        if (gc)
        {
            // The context's font carries the colour, so it is set again only when a row's colour
            // differs from the last one drawn.
            if (!fontColour.IsOk() || colour != fontColour)
            {
                gc->SetFont(font, colour);
                fontColour = colour;
            }
            gc->DrawText(cells, x, y + 1);
        }
        else
        {
            dc.SetTextForeground(colour);
            dc.DrawText(cells, x, y + 1);
        }
    }
}

void LogView::OnSize(wxSizeEvent& event)
{
    // Keep the tail in sight when it was, whatever the new height.
    const bool atTail = rowCount > 0 && firstRow + shownRows >= rowCount;
    if (atTail)
        firstRow = rowCount > VisibleRows() ? rowCount - VisibleRows() : 0;
    UpdateScrollbars();
    Refresh();
    event.Skip();
}

void LogView::OnScroll(wxScrollWinEvent& event)
{
    const bool vertical = event.GetOrientation() == wxVERTICAL;
    const wxEventType type = event.GetEventType();
    // Vertical positions are counted in rows, horizontal ones in pixels, the units given to
    // SetScrollbar; a thumb position can therefore be used as it comes.
    const long page = vertical ? static_cast<long>(VisibleRows()) : GetClientSize().x * 9 / 10;
    const long step = vertical ? 1 : static_cast<long>(charWidth * 4);
    long position = vertical ? static_cast<long>(firstRow) : xOffset;
    if (type == wxEVT_SCROLLWIN_TOP)
        position = 0;
    else if (type == wxEVT_SCROLLWIN_BOTTOM)
        position = vertical ? static_cast<long>(rowCount) : ContentWidth();
    else if (type == wxEVT_SCROLLWIN_LINEUP)
        position -= step;
    else if (type == wxEVT_SCROLLWIN_LINEDOWN)
        position += step;
    else if (type == wxEVT_SCROLLWIN_PAGEUP)
        position -= page;
    else if (type == wxEVT_SCROLLWIN_PAGEDOWN)
        position += page;
    else
        position = event.GetPosition();
    position = std::max(0L, position);
    if (vertical)
        firstRow = static_cast<size_t>(position);
    else
        xOffset = static_cast<int>(position);
    UpdateScrollbars();
    Refresh();
}

void LogView::OnWheel(wxMouseEvent& event)
{
    const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
    const int notches = event.GetWheelRotation() / delta;
    if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL || event.ShiftDown())
    {
        xOffset = std::max(0, xOffset + static_cast<int>(notches * 8 * charWidth));
        UpdateScrollbars();
        Refresh();
        return;
    }
    // Turning the wheel up gives a positive rotation but lowers firstRow, hence the sign: two
    // notches of 3 lines are -6 rows.
    ScrollRows(-static_cast<long>(notches) * std::max(1, event.GetLinesPerAction()));
}

void LogView::OnLeftDown(wxMouseEvent& event)
{
    SetFocus();
    if (rowCount == 0)
        return;
    MoveCaret(RowAt(event.GetY()), event.ShiftDown());
    dragging = true;
    // With the mouse captured, motion outside the window still arrives, which OnMotion needs to
    // scroll during a drag.
    if (!HasCapture())
        CaptureMouse();
}

void LogView::OnMotion(wxMouseEvent& event)
{
    if (!dragging || !event.LeftIsDown() || rowCount == 0)
        return;
    // Scrolls one row per motion event beyond the edge. This comes before RowAt, which reads the
    // changed firstRow.
    if (event.GetY() < 0)
        ScrollRows(-1);
    else if (event.GetY() >= GetClientSize().y)
        ScrollRows(1);
    MoveCaret(RowAt(event.GetY()), true);
}

void LogView::OnLeftUp(wxMouseEvent&)
{
    dragging = false;
    if (HasCapture())
        ReleaseMouse();
}

void LogView::OnKeyDown(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const bool control = event.ControlDown();
    const bool shift = event.ShiftDown();
    if (control && (key == 'A' || key == 'a'))
    {
        SelectAll();
        return;
    }
    if (control && (key == 'C' || key == 'c' || key == WXK_INSERT))
    {
        CopySelection();
        return;
    }
    const long page = static_cast<long>(VisibleRows());
    long move = 0;
    bool toTop = false, toEnd = false;
    switch (key)
    {
    case WXK_UP: case WXK_NUMPAD_UP: move = -1; break;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: move = 1; break;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: move = -page; break;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: move = page; break;
    case WXK_HOME: case WXK_NUMPAD_HOME: toTop = true; break;
    case WXK_END: case WXK_NUMPAD_END: toEnd = true; break;
    case WXK_LEFT: case WXK_NUMPAD_LEFT:
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT:
    {
        const int step = static_cast<int>(8 * charWidth);
        xOffset = std::max(0, xOffset + (key == WXK_LEFT || key == WXK_NUMPAD_LEFT ? -step : step));
        UpdateScrollbars();
        Refresh();
        return;
    }
    case WXK_ESCAPE:
        // Escape is used up only while there is a selection to clear; otherwise it is passed on.
        if (HasSelection())
        {
            ClearSelection();
            return;
        }
        event.Skip();
        return;
    default:
        event.Skip();
        return;
    }
    if (rowCount == 0)
        return;
    if (!HasSelection() && !shift)
    {
        // Without a selection the keys scroll the view.
        if (toTop)
            firstRow = 0;
        else if (toEnd)
            firstRow = rowCount;
        ScrollRows(move);
        return;
    }
    // Shift without a selection counts from the top row; MoveCaret then starts the selection at
    // the target row.
    const size_t caret = HasSelection() ? CaretRow() : firstRow;
    size_t row;
    if (toTop)
        row = 0;
    else if (toEnd)
        row = rowCount - 1;
    else if (move < 0)
        row = caret - std::min(caret, static_cast<size_t>(-move));
    else
        row = std::min(rowCount - 1, caret + static_cast<size_t>(move));
    MoveCaret(row, shift);
}

LogFindBar::LogFindBar(wxWindow* parent, LogView* view_) : wxPanel(parent, wxID_ANY), view(view_)
{
    // wxTE_PROCESS_ENTER is needed for the field to send wxEVT_TEXT_ENTER, bound below.
    field = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(180, -1), wxTE_PROCESS_ENTER);
    next = new wxButton(this, wxID_ANY, "&Next", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    previous = new wxButton(this, wxID_ANY, "&Previous", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    matchCase = new wxCheckBox(this, wxID_ANY, "&Match case");
    result = new wxStaticText(this, wxID_ANY, wxString());
    auto* close = new wxButton(this, wxID_ANY, "Close", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "Find:"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(next, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
    row->Add(previous, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(matchCase, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(result, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->AddStretchSpacer();
    row->Add(close, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
    SetSizer(row);

    next->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FindNext(true); });
    previous->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FindNext(false); });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    // The command event carries no modifier keys, so Shift is asked from the keyboard: Enter
    // searches forward, Shift+Enter backward.
    field->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { FindNext(!wxGetKeyState(WXK_SHIFT)); });
    field->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        // An earlier "Not found" no longer applies once the text has changed.
        result->SetLabel(wxString());
        event.Skip();
    });
    // This event reaches the focused control first and then its parents, so Escape closes the bar
    // from any of its controls.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            Close();
        else
            event.Skip();
    });
}

void LogFindBar::Open()
{
    if (!IsShown())
    {
        Show();
        // A sizer gives hidden windows no room, so the parent is laid out again whenever the bar
        // appears or goes.
        GetParent()->Layout();
    }
    field->SetFocus();
    // Selected text lets typing replace the last search, while Enter repeats it.
    field->SelectAll();
}

void LogFindBar::Close()
{
    if (IsShown())
    {
        Hide();
        GetParent()->Layout();
    }
    view->SetFocus();
}

bool LogFindBar::FindNext(bool forward)
{
    const bool found = view->Find(field->GetValue(), matchCase->GetValue(), forward);
    // An empty field makes Find return false too, but nothing was searched, so the label stays
    // blank. Layout then fits the row to the label's new width.
    result->SetLabel(found || field->IsEmpty() ? wxString() : wxString("Not found"));
    Layout();
    return found;
}

wxString LogFindBar::Result() const
{
    return result->GetLabel();
}
