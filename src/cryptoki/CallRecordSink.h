// A log target that takes the call layer's records directly. The toolkit's
// general log path does work per record (extra-data lookups, copies) that
// costs as much as a cheap module call; a target that implements this
// interface receives the record text as if logged at verbose level instead.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

    // A record of the call layer made on the GUI thread at `second`. Records
    // come one per module call and its end, each between two calls of the
    // module, where handing each one on would cool the module's caches; they
    // wait in a burst instead (all of one second, a few hundred at most) and
    // reach WriteStagedCallRecordUtf8 together, in order. The sink settles the burst
    // before it takes any other record and before anything reads its records.
    void StageCallRecordUtf8(std::string_view text, time_t second);
    // Hands the burst on (nothing when it is empty).
    void SettleCallRecords();
    // A record made at `second` among others made together elsewhere (a group
    // of calls run on the module's thread), handed on as a burst's record;
    // the burst is settled before the first of them.
    void WriteCallRecordAtUtf8(time_t second, std::string_view text) { WriteStagedCallRecordUtf8(second, text); }

protected:
    // One record of a burst, made at `second`; by default handed to WriteCallRecordUtf8.
    virtual void WriteStagedCallRecordUtf8(time_t second, std::string_view text);

private:
    const wxLog* target;
    std::string burst;
    std::vector<uint32_t> burstEnds;
    time_t burstSecond = 0;
};
