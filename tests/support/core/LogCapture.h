// A log target for one test: records the text of every log record exactly (no
// time stamps), with verbose records enabled; the previous target, verbose mode
// and log level come back when it goes out of scope.
#pragma once

#include <wx/log.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <vector>

class LogCapture : public wxLog
{
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Texts of the records at verbose (info) level, in order.
    std::vector<wxString> Records() const;
    // The records joined as a transcript, one record per line.
    wxString Transcript() const;
    void Clear();

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    mutable wxMutex m_lock;
    std::vector<wxString> m_records;
    wxLog* m_previous;
    bool m_previousVerbose;
    wxLogLevel m_previousLevel;
};

// Reference texts of the log formats, written with printf so that tests do not
// share code with the layer they check: "0x%p" (16 upper-case digits),
// "0x%.8X" and "%d" of a 64-bit value.
wxString PointerText(const void* pointer);
wxString HexText(unsigned long value);
wxString DecText(unsigned long value);
