// The log window: the toolkit's log frame, hidden at start, that receives every
// verbose record. Closing it only hides it, so the transcript survives. The
// records are kept once in a LogStore and drawn by a LogView, which shows only
// the lines in sight; the frame's own text control stays hidden and empty.
#pragma once

#include "cryptoki/CallRecordSink.h"
#include "ui/LogStore.h"

#include <wx/log.h>
#include <wx/string.h>

#include <ctime>
#include <string>

class LogFindBar;
class LogView;
class wxButton;
class wxCommandEvent;
class wxKeyEvent;

class MyLogWindow : public wxLogWindow, public CallRecordSink
{
public:
    explicit MyLogWindow(wxWindow* parent);
    ~MyLogWindow() override;

    // The whole transcript, as Save As writes it.
    wxString GetTranscript();
    // Brings the view up to date with the records written since (done on idle).
    void Flush() override;
    // A record of the call layer, stamped and kept exactly like a verbose record.
    void WriteCallRecord(const wxString& text) override;
    void WriteCallRecordUtf8(std::string_view text) override;

    // The records kept, those of the call layer's last burst included.
    const LogStore& Store()
    {
        SettleCallRecords();
        return store;
    }
    LogView* View() const { return view; }
    LogFindBar* FindBar() const { return findBar; }
    // The button that opens the call statistics.
    wxButton* StatisticsButton() const { return statisticsButton; }

    // The commands of the frame's "&Log" menu and keys.
    void SaveAs();
    void Clear();
    void ShowFailuresOnly(bool on);

protected:
    bool OnFrameClose(wxFrame* frame) override;
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;
    void WriteStagedCallRecordUtf8(time_t second, std::string_view text) override;

private:
    const std::string& Stamp(time_t second);
    void OnCharHook(wxKeyEvent& event);

    wxWindow* owner;
    LogStore store;
    LogView* view = nullptr;
    LogFindBar* findBar = nullptr;
    wxButton* statisticsButton = nullptr;
    int failuresOnlyId = wxID_ANY;
    time_t stampSecond = -1;
    std::string stamp;     // "%X: " of stampSecond, UTF-8
    std::string prefix;
};
