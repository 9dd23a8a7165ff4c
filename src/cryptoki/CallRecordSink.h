// A log target that takes the call layer's records directly. The toolkit's
// general log path does work per record (extra-data lookups, copies) that
// costs as much as a cheap module call; a target that implements this
// interface receives the record text as if logged at verbose level instead.
#pragma once

#include <wx/string.h>

#include <string_view>

class wxLog;

class CallRecordSink
{
public:
    // target: the log target that this sink is (registered while it lives).
    explicit CallRecordSink(wxLog* target);
    virtual ~CallRecordSink();
    CallRecordSink(const CallRecordSink&) = delete;
    CallRecordSink& operator=(const CallRecordSink&) = delete;

    // One verbose record, with the same result as logging it at wxLOG_Info.
    virtual void WriteCallRecord(const wxString& text) = 0;
    // The same record given as UTF-8, as the call layer builds it; by default
    // decoded and handed to WriteCallRecord.
    virtual void WriteCallRecordUtf8(std::string_view text);

    // The sink that the log target is, or null (a lookup among the few live
    // sinks, cheaper than a cast across the class hierarchy).
    static CallRecordSink* For(const wxLog* target);

private:
    const wxLog* target;
};
