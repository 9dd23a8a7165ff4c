// The log window: the toolkit's log frame, hidden at start, that receives every
// verbose record. Closing it only hides it, so the transcript survives.
#pragma once

#include "cryptoki/CallRecordSink.h"

#include <wx/log.h>
#include <wx/string.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

class wxTextCtrl;

class MyLogWindow : public wxLogWindow, public CallRecordSink
{
public:
    explicit MyLogWindow(wxWindow* parent);
    ~MyLogWindow() override;

    // The transcript as shown, records not yet handed to the text control included.
    wxString GetTranscript();
    // Hands the buffered records to the text control now.
    void Flush() override;
    // A record of the call layer, stamped and kept exactly like a verbose record.
    void WriteCallRecord(const wxString& text) override;

protected:
    bool OnFrameClose(wxFrame* frame) override;
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    wxTextCtrl* TextControl();
    // Room for at least `bytes` more bytes at the end of the waiting text; the
    // caller writes there and hands the end of what it wrote to Commit.
    char* Reserve(size_t bytes);
    void Commit(const char* end);
    void Append(const char* bytes, size_t length);
    void AppendUtf8(const wxString& text);
    void AppendStamp(time_t second);

    struct Chunk
    {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
        size_t used = 0;
    };

    wxWindow* owner;
    // Records waiting to be handed to the text control, as UTF-8 in chunks of
    // bounded size, so that a long transcript never has to be moved as it grows.
    std::vector<Chunk> pending;
    time_t stampSecond = -1;
    std::string stamp;     // "%X: " of stampSecond, UTF-8
    wxTextCtrl* text = nullptr;
};
