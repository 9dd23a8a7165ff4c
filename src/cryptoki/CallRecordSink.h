// A log target that takes the call layer's records directly. The toolkit's
// general log path does work per record (extra-data lookups, copies) that
// costs as much as a cheap module call; a target that implements this
// interface receives the record text as if logged at verbose level instead.
#pragma once

#include <wx/string.h>

class CallRecordSink
{
public:
    virtual ~CallRecordSink() = default;
    // One verbose record, with the same result as logging it at wxLOG_Info.
    virtual void WriteCallRecord(const wxString& text) = 0;
};
